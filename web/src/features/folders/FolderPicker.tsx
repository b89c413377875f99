import { Check, Folder, FolderPlus, Search } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Skeleton, cn } from "../../components/ui";
import { pickerChoices, type PickerChoice } from "./picker";
import type { FolderTree } from "./tree";

/** A search field over the folder list; Arrow keys move, Enter chooses. */
export function FolderPicker({
  tree,
  rootLabel,
  currentId,
  blocked,
  allowCreate,
  onChoose,
  onCreate,
  loading,
  autoFocus = true,
}: {
  tree: FolderTree;
  rootLabel: string;
  /** The chosen folder (null: the root choice; undefined: none marked). */
  currentId?: string | null;
  blocked?: ReadonlySet<string>;
  allowCreate?: boolean;
  onChoose: (folderId: string | null) => void;
  onCreate?: (name: string) => void;
  loading?: boolean;
  autoFocus?: boolean;
}) {
  const [text, setText] = useState("");
  const [active, setActive] = useState(0);
  const listId = useId();
  const listRef = useRef<HTMLDivElement>(null);
  const choices = useMemo(() => pickerChoices(tree, text, !!allowCreate), [tree, text, allowCreate]);
  const enabled = (c: PickerChoice) => c.kind !== "folder" || !blocked?.has(c.node.folder.id);

  useEffect(() => setActive(0), [text]);
  useEffect(() => {
    listRef.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [active]);

  const choose = (c: PickerChoice) => {
    if (!enabled(c)) return;
    if (c.kind === "root") onChoose(null);
    else if (c.kind === "folder") onChoose(c.node.folder.id);
    else onCreate?.(c.name);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setActive((i) => Math.min(choices.length - 1, i + 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setActive((i) => Math.max(0, i - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const c = choices[active];
      if (c) choose(c);
    }
  };

  return (
    <div className="grid gap-2">
      <div className="relative">
        <Search className="pointer-events-none absolute left-2.5 top-1/2 size-4 -translate-y-1/2 text-faint" aria-hidden="true" />
        <input
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={choices[active] ? `${listId}-${active}` : undefined}
          autoFocus={autoFocus}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={allowCreate ? "Search or create a folder" : "Search folders"}
          aria-label={allowCreate ? "Search or create a folder" : "Search folders"}
          className="h-8 w-full rounded-[var(--radius-control)] border border-line-strong bg-panel pl-8 pr-2.5 text-sm text-fg placeholder:text-faint focus-visible:border-ring focus-visible:outline-none"
        />
      </div>
      <div ref={listRef} id={listId} role="listbox" aria-label="Folders" className="max-h-64 overflow-y-auto">
        {loading ? (
          <div className="grid gap-1 p-1">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} className="h-7" />
            ))}
          </div>
        ) : choices.length === 0 ? (
          <p className="px-2 py-3 text-sm text-muted">No matching folders.</p>
        ) : (
          choices.map((c, i) => {
            const ok = enabled(c);
            const selected = c.kind === "root" ? currentId === null : c.kind === "folder" ? currentId === c.node.folder.id : false;
            const label = c.kind === "root" ? rootLabel : c.kind === "create" ? `Create “${c.name}”` : c.node.folder.name;
            return (
              <div
                key={c.kind === "folder" ? c.node.folder.id : c.kind}
                id={`${listId}-${i}`}
                data-index={i}
                role="option"
                aria-selected={i === active}
                aria-disabled={!ok || undefined}
                aria-label={label}
                onMouseMove={() => setActive(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(c)}
                className={cn(
                  "flex h-8 cursor-default items-center gap-2 rounded-md px-2 text-sm",
                  i === active && ok && "bg-hover",
                  !ok && "opacity-40",
                )}
                style={c.kind === "folder" && text.trim() === "" ? { paddingLeft: 8 + (c.node.level - 1) * 14 } : undefined}
              >
                {c.kind === "create" ? (
                  <FolderPlus className="size-4 text-accent" aria-hidden="true" />
                ) : (
                  <Folder className="size-4 text-muted" aria-hidden="true" />
                )}
                <span className={cn("min-w-0 flex-1 truncate", c.kind === "create" && "text-accent")}>{label}</span>
                {c.kind === "folder" && c.parentPath && <span className="max-w-[45%] truncate text-xs text-faint">{c.parentPath}</span>}
                {selected && <Check className="size-4 text-fg" aria-hidden="true" />}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
