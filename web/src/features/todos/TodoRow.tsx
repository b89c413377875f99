// A to-do row, shared by the to-do screen and a meeting's page.
import { useNavigate, Link } from "@tanstack/react-router";
import { BookText, CalendarPlus, Check, CircleDashed, Mail, MessageSquare, MoreHorizontal, Sparkles, SquareKanban, Telescope, Workflow } from "lucide-react";
import type { ComponentType } from "react";
import { Button, IconButton, Menu, MenuItem, cn } from "../../components/ui";
import type { ActionItem } from "../../lib/api/readers";
import { askPrompt, dueText, todoKind, type TodoKind } from "./todos";

const KIND_ICONS: Record<TodoKind, ComponentType<{ className?: string }>> = {
  email: Mail,
  calendar: CalendarPlus,
  messages: MessageSquare,
  tracker: SquareKanban,
  docs: BookText,
  research: Telescope,
  plans: Workflow,
  other: CircleDashed,
};

/**
 * One to-do: its kind, description, due line, assignee and (on the to-do screen) its meeting, with
 * "Mark done" / "Mark not done" and, while open, its actions or "Ask Tev".
 */
export function TodoRow({
  item,
  now,
  meetingTitle,
  showMeeting = true,
  onToggle,
}: {
  item: ActionItem;
  now: Date;
  meetingTitle: string | null;
  /** The meeting page leaves out the link to the meeting it shows. */
  showMeeting?: boolean;
  onToggle: () => void;
}) {
  const navigate = useNavigate();
  const Icon = KIND_ICONS[todoKind(item)];
  const done = item.status === "done";
  const due = dueText(item, now);
  const overdue = due?.startsWith("Was due");
  const [first, ...rest] = item.actions;
  const ask = (search: Record<string, unknown>) => void navigate({ to: "/ask", search });
  return (
    <li className="group flex list-none items-start gap-3 rounded-[var(--radius-control)] px-3 py-2.5 transition-colors duration-150 hover:bg-hover">
      <button
        type="button"
        aria-label={done ? "Mark not done" : "Mark done"}
        onClick={onToggle}
        className={cn(
          "mt-0.5 inline-flex size-[18px] shrink-0 items-center justify-center rounded-full border transition-colors duration-150 focus-visible:outline-2 focus-visible:outline-ring",
          done ? "border-success bg-success text-white dark:text-bg" : "border-line-strong hover:border-fg",
        )}
      >
        {done && <Check className="size-3" />}
      </button>
      <Icon className="mt-0.5 size-4 shrink-0 text-muted" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <p className={cn("m-0 text-sm", done && "text-muted line-through")}>{item.description}</p>
        <p className="m-0 mt-0.5 flex flex-wrap items-center gap-x-1 text-xs text-muted">
          {[
            due ? (
              <span key="due" className={cn(overdue && "text-danger")}>
                {due}
              </span>
            ) : null,
            item.assignee ? <span key="who">{item.assignee}</span> : null,
            showMeeting && item.meetingId ? (
              <Link key="m" to="/meetings/$meetingId" params={{ meetingId: item.meetingId }} className="hover:text-fg hover:underline">
                {meetingTitle ?? "Open the conversation"}
              </Link>
            ) : null,
          ]
            .filter(Boolean)
            .flatMap((el, i) => (i === 0 ? [el] : [<span key={`dot${i}`}>·</span>, el]))}
        </p>
      </div>
      {!done && (
        <div className="flex shrink-0 items-center gap-1">
          {first ? (
            <>
              <Button size="sm" onClick={() => ask({ q: first.prompt, send: true })}>
                {first.label}
              </Button>
              {rest.length > 0 && (
                <Menu trigger={<IconButton size="sm" label={`More for: ${item.description}`} icon={<MoreHorizontal />} />} label={`More for: ${item.description}`}>
                  {rest.map((a, i) => (
                    <MenuItem key={i} onSelect={() => ask({ q: a.prompt, send: true })}>
                      {a.label}
                    </MenuItem>
                  ))}
                </Menu>
              )}
            </>
          ) : (
            <Button size="sm" variant="ghost" onClick={() => ask(askPrompt(item))}>
              <Sparkles />
              Ask Tev
            </Button>
          )}
        </div>
      )}
    </li>
  );
}
