import { Placeholder } from "../../components/Placeholder";

export function IntegrationsCallbackScreen({ search: _search }: { search: { toolkit?: string; error?: string } }) {
  return <Placeholder title="Connecting your app" />;
}
