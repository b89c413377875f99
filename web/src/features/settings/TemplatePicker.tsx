// The template picker: "Auto Detect" first, then the active templates grouped as in the templates
// list. Used to choose the default template and to choose the template of a rewrite.
import { Check } from "lucide-react";
import { Chip, cn } from "../../components/ui";
import type { SummaryTemplate } from "../../lib/api/readers";
import { personId } from "../../lib/api/tokens";
import { useAuth } from "../../lib/auth/AuthProvider";
import { groupTemplates } from "./templates";

/** "Auto Detect" first, then the templates grouped as in the templates list. */
export function TemplatePicker({
  templates,
  currentId,
  defaultId,
  includeShared,
  onPick,
  busy,
}: {
  templates: readonly SummaryTemplate[];
  /** The chosen template (null: "Auto Detect"). */
  currentId: string | null;
  /** The person's default template, when it differs from the chosen one's meaning (the rewrite). */
  defaultId?: string | null;
  includeShared: boolean;
  onPick: (template: SummaryTemplate | null) => void;
  busy?: boolean;
}) {
  const { user, accessToken } = useAuth();
  const groups = groupTemplates(
    templates.filter((t) => t.isActive),
    personId(user, accessToken()),
    includeShared,
  ).filter((g) => g.templates.length > 0);
  const markDefault = (key: string, chosen: boolean) => (defaultId === undefined ? chosen : key === (defaultId ?? "auto"));
  const option = (key: string, name: string, line: string | null, chosen: boolean, pick: () => void) => (
    <li key={key}>
      <button
        type="button"
        disabled={busy}
        onClick={pick}
        aria-pressed={chosen}
        className={cn(
          "flex w-full items-center gap-2 rounded-[8px] px-2.5 py-2 text-left hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring disabled:opacity-60",
          chosen && "bg-accent-soft",
        )}
      >
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm">{name}</span>
          {line && <span className="block truncate text-xs text-muted">{line}</span>}
        </span>
        {defaultId !== undefined && chosen && <Check className="size-4 shrink-0 text-accent" aria-hidden="true" />}
        {markDefault(key, chosen) && (
          <Chip tone="accent">
            {defaultId === undefined && <Check />} Default
          </Chip>
        )}
      </button>
    </li>
  );
  return (
    <div className="grid max-h-[50vh] gap-2 overflow-auto">
      <ul className="m-0 list-none p-0">{option("auto", "Auto Detect", "Tev picks the best template for each recording", currentId === null, () => onPick(null))}</ul>
      {groups.map((g) => (
        <section key={g.label} aria-label={g.label}>
          <div className="px-2.5 pb-1 text-xs font-medium text-faint">{g.label}</div>
          <ul className="m-0 list-none p-0">
            {g.templates.map((t) => option(t.id, t.name, t.description, t.id === currentId, () => onPick(t)))}
          </ul>
        </section>
      ))}
    </div>
  );
}
