import { Placeholder } from "../../components/Placeholder";

export function RecapScreen({ day: _day }: { day: string }) {
  return <Placeholder title="Daily recap" />;
}
