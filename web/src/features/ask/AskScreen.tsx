import { Placeholder } from "../../components/Placeholder";

/** "/ask": its search parameters arrive unvalidated; the screen reads what it needs. */
export function AskScreen({ search: _search }: { search: Record<string, unknown> }) {
  return <Placeholder title="Ask Tev" />;
}
