// The navigation rail: search, the product's places, the folder tree and the settings entry.
import { Link, useRouterState } from "@tanstack/react-router";
import { BookOpen, CalendarClock, Home, ListChecks, PanelLeftClose, Search, Settings, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import { IconButton, Kbd, cn } from "../components/ui";
import { searchDialog } from "./shellLayout";

export interface AgentBadge {
  running: boolean;
  waiting: number;
}

const NAV = [
  { to: "/", label: "Home", icon: Home, also: ["/folders", "/meetings", "/recaps", "/search"] },
  { to: "/ask", label: "Ask Tev", icon: Sparkles, also: [] },
  { to: "/todos", label: "To-dos", icon: ListChecks, also: [] },
  { to: "/tasks", label: "Tasks", icon: CalendarClock, also: [] },
  { to: "/playbooks", label: "Playbooks", icon: BookOpen, also: [] },
] as const;

/** Whether a navigation item is the current place. */
export function navActive(item: { to: string; also: readonly string[] }, pathname: string): boolean {
  if (item.to === "/") return pathname === "/" || item.also.some((p) => pathname === p || pathname.startsWith(p + "/"));
  return pathname === item.to || pathname.startsWith(item.to + "/");
}

/** The spoken and shown count of agent tasks waiting on the person. */
export function waitingLabel(count: number): string {
  return count > 99 ? "99+" : String(count);
}

const rowClass =
  "group flex h-8 items-center gap-2.5 rounded-[var(--radius-control)] px-2.5 text-sm text-fg/85 transition-colors duration-150 hover:bg-hover hover:text-fg focus-visible:outline-2 focus-visible:outline-ring [&_svg]:size-4 [&_svg]:text-muted";
const activeClass = "bg-hover font-medium text-fg [&_svg]:text-fg";

export function NavigationRail({
  onCollapse,
  collapseLabel,
  agents,
  folders,
  footer,
}: {
  onCollapse: () => void;
  collapseLabel: string;
  agents: AgentBadge;
  folders?: ReactNode;
  footer?: ReactNode;
}) {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  return (
    <div className="flex h-full w-[260px] flex-col border-r border-line bg-sunken">
      <div className="flex h-12 shrink-0 items-center gap-2 px-3">
        <Link to="/" className="flex items-center gap-2 rounded-md px-1 text-[15px] font-semibold tracking-tight text-fg">
          <span aria-hidden="true" className="flex size-6 items-center justify-center rounded-md bg-fg text-[12px] font-bold text-bg">
            T
          </span>
          Tev
        </Link>
        <div className="ml-auto">
          <IconButton label={collapseLabel} shortcut={<Kbd>Ctrl B</Kbd>} icon={<PanelLeftClose />} onClick={onCollapse} />
        </div>
      </div>
      <div className="px-3 pb-2">
        <button
          type="button"
          onClick={() => searchDialog.set(true)}
          className="flex h-8 w-full items-center gap-2 rounded-[var(--radius-control)] border border-line bg-panel px-2.5 text-sm text-muted transition-colors duration-150 hover:border-line-strong hover:text-fg focus-visible:outline-2 focus-visible:outline-ring"
        >
          <Search className="size-4" aria-hidden="true" />
          <span className="flex-1 text-left">Search</span>
          <Kbd>Ctrl K</Kbd>
        </button>
      </div>
      <nav aria-label="Main" className="grid gap-0.5 px-3">
        {NAV.map((item) => {
          const active = navActive(item, pathname);
          const Icon = item.icon;
          return (
            <Link key={item.to} to={item.to} aria-current={active ? "page" : undefined} className={cn(rowClass, active && activeClass)}>
              <Icon aria-hidden="true" />
              <span className="flex-1">
                {item.label}
                {item.to === "/todos" && agents.running && <span className="sr-only">, Tev is working</span>}
                {item.to === "/todos" && agents.waiting > 0 && <span className="sr-only"> {waitingLabel(agents.waiting)} waiting on you</span>}
              </span>
              {item.to === "/todos" && agents.running && (
                <span aria-hidden="true" className="size-2 rounded-full bg-accent animate-[tev-pulse_1.6s_ease-in-out_infinite]" />
              )}
              {item.to === "/todos" && agents.waiting > 0 && (
                <span aria-hidden="true" className="rounded-full bg-accent px-1.5 text-[11px] font-semibold leading-[18px] text-accent-fg">
                  {waitingLabel(agents.waiting)}
                </span>
              )}
            </Link>
          );
        })}
      </nav>
      <div className="mt-3 min-h-0 flex-1 overflow-y-auto px-3">{folders}</div>
      <div className="shrink-0 border-t border-line px-3 pb-6 pt-2">
        {footer}
        <Link
          to="/settings/general"
          aria-current={pathname.startsWith("/settings") ? "page" : undefined}
          className={cn(rowClass, pathname.startsWith("/settings") && activeClass)}
        >
          <Settings aria-hidden="true" />
          Settings
        </Link>
      </div>
    </div>
  );
}
