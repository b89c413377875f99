import { Placeholder } from "../../components/Placeholder";

/** "/settings/recording" (desktop mode). */
export function RecordingSettingsScreen() {
  return <Placeholder title="Recording" />;
}
