import { Link } from "@tanstack/react-router";
import { BookOpen, CalendarClock, Sparkles } from "lucide-react";
import { RightPanel, RightPanelToggle } from "../../shell/RightPanel";
import { Page, PageHeader } from "../../components/ui";
import { UploadAudioButton } from "../import/ImportDialog";
import { isDesktop } from "../../lib/desktop";
import { RecordingCard } from "../recorder/RecordingCard";
import { IntroBanner, SampleNote } from "./Banner";
import { MeetingList } from "./MeetingList";

const NEWS = [
  { to: "/ask", icon: Sparkles, title: "Tev Intelligence", text: "One answer from all your meetings, with sources." },
  { to: "/playbooks", icon: BookOpen, title: "Playbooks", text: "Your best prompts, run as one-word “/” commands." },
  { to: "/tasks", icon: CalendarClock, title: "Tasks", text: "Tev does your recurring work and delivers the result." },
] as const;

export function HomeScreen() {
  const desktop = isDesktop();
  return (
    <Page>
      <PageHeader title="All conversations" actions={
          <>
            <UploadAudioButton />
            <RightPanelToggle id="home" title="What’s new" />
          </>
        } />
      <MeetingList
        withRecaps
        texts={{ noun: "conversations", emptyTitle: "No conversations yet", emptyText: "Record with the Tev app and your conversations show up here." }}
        header={
          <>
          {desktop && <RecordingCard />}
          <IntroBanner
            lead="Every conversation,"
            accent="remembered"
            text="Record or upload a conversation. Tev writes the notes and to‑dos, and answers what you ask later."
            sample={
              <SampleNote
                title="Design sync · 32 min"
                lines={["Ship the new onboarding on Monday", "Priya shares final illustrations", "Open question: pricing page copy"]}
              />
            }
          />
          </>
        }
      />
      <RightPanel id="home" title="What’s new">
        <h2 className="m-0 mb-3 text-[13px] font-semibold">What’s new</h2>
        <div className="grid gap-2">
          {NEWS.map((n) => (
            <Link
              key={n.to}
              to={n.to}
              className="block rounded-[12px] border border-line bg-panel p-3 transition-colors duration-150 hover:border-line-strong hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring"
            >
              <span className="mb-1 flex items-center gap-2 text-sm font-medium">
                <n.icon className="size-4 text-accent" aria-hidden="true" />
                {n.title}
              </span>
              <span className="block text-xs text-muted">{n.text}</span>
            </Link>
          ))}
        </div>
      </RightPanel>
    </Page>
  );
}
