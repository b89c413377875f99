import { Placeholder } from "../../components/Placeholder";
import { ImportQueueList, UploadAudioButton } from "../import/ImportDialog";

export function HomeScreen() {
  return (
    <Placeholder title="All conversations">
      <ImportQueueList />
      <UploadAudioButton />
    </Placeholder>
  );
}
