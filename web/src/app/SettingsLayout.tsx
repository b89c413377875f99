// The settings pages' own sidebar: the settings navigation with its filter, and a resize handle.
import { Link, Outlet, useRouterState } from "@tanstack/react-router";
import { Search } from "lucide-react";
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { Input, cn } from "../components/ui";
import { isDesktop } from "../lib/desktop";
import { clampSidebarWidth, resizedSidebarWidth, shellLayoutStore, SIDEBAR_DEFAULT } from "../lib/storage";
import { useStore } from "../shell/hooks";
import { filterSettings, SETTINGS_GROUPS } from "./settingsNav";
import { updateLayout } from "../shell/shellLayout";

/** The width after a key on the resize handle, or null when the key does nothing. */
export function keyedWidth(width: number, key: string, shift: boolean): number | null {
  const step = shift ? 40 : 10;
  if (key === "ArrowLeft") return clampSidebarWidth(width - step);
  if (key === "ArrowRight") return clampSidebarWidth(width + step);
  return null;
}

export function SettingsLayout() {
  const stored = useStore(shellLayoutStore).sidebarWidth;
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const [filter, setFilter] = useState("");
  const drag = useRef<{ startX: number; startWidth: number; moved: boolean } | null>(null);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const width = dragWidth ?? stored;
  const groups = filterSettings(SETTINGS_GROUPS, filter, isDesktop());

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { startX: e.clientX, startWidth: width, moved: false };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.startX;
    if (dx !== 0) d.moved = true;
    setDragWidth(clampSidebarWidth(d.startWidth + dx));
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moved && dragWidth !== null) updateLayout({ sidebarWidth: resizedSidebarWidth(dragWidth) });
    setDragWidth(null);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = keyedWidth(width, e.key, e.shiftKey);
    if (next === null) return;
    e.preventDefault();
    updateLayout({ sidebarWidth: next });
  };

  return (
    <div className="flex min-h-full">
      <aside aria-label="Settings" className="relative shrink-0 border-r border-line bg-bg" style={{ width }}>
        <div className="sticky top-0 px-3 py-4">
          <h2 className="m-0 px-2 pb-3 text-base font-semibold">Settings</h2>
          <Input
            leading={<Search />}
            placeholder="Search settings"
            aria-label="Search settings"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          <nav aria-label="Settings pages" className="mt-3 grid gap-3">
            {groups.length === 0 && <p className="px-2 text-sm text-muted">No settings match.</p>}
            {groups.map((g) => (
              <div key={g.label} role="group" aria-label={g.label}>
                <div className="px-2 pb-1 text-xs font-medium text-faint">{g.label}</div>
                {g.entries.map((e) => {
                  const active = pathname === e.path || pathname.startsWith(e.path + "/");
                  return (
                    <Link
                      key={e.path}
                      to={e.path}
                      aria-current={active ? "page" : undefined}
                      className={cn(
                        "flex h-8 items-center rounded-[var(--radius-control)] px-2 text-sm text-fg/85 hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring",
                        active && "bg-hover font-medium text-fg",
                      )}
                    >
                      {e.label}
                    </Link>
                  );
                })}
              </div>
            ))}
          </nav>
        </div>
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize sidebar"
          aria-valuenow={width}
          aria-valuemin={220}
          aria-valuemax={420}
          tabIndex={0}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onKeyDown={onKeyDown}
          onDoubleClick={() => updateLayout({ sidebarWidth: SIDEBAR_DEFAULT })}
          className="absolute inset-y-0 -right-1 z-10 w-2 cursor-col-resize touch-none after:absolute after:inset-y-0 after:left-[3px] after:w-0.5 after:bg-transparent after:transition-colors hover:after:bg-line-strong focus-visible:outline-none focus-visible:after:bg-ring"
        />
      </aside>
      <div className="min-w-0 flex-1">
        <Outlet />
      </div>
    </div>
  );
}
