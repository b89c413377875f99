import { Placeholder } from "../../components/Placeholder";

/** "/record" (desktop mode only). */
export function RecordScreen() {
  return <Placeholder title="New Note" />;
}
