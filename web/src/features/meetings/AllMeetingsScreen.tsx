import { Page, PageHeader } from "../../components/ui";
import { UploadAudioButton } from "../import/ImportDialog";
import { MeetingList } from "./MeetingList";

export function AllMeetingsScreen() {
  return (
    <Page>
      <PageHeader title="All meetings" actions={<UploadAudioButton />} />
      <MeetingList texts={{ noun: "meetings", emptyTitle: "No meetings yet", emptyText: "Record with the Tev app and your meetings show up here." }} />
    </Page>
  );
}
