import { Placeholder } from "../../components/Placeholder";

export function SharedMeetingScreen({ token: _token }: { token: string }) {
  return <Placeholder title="Shared notes" />;
}
