import { Placeholder } from "../../components/Placeholder";

export function AllMeetingsScreen() {
  return <Placeholder title="All meetings" />;
}
