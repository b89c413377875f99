// The composer: a growing text area, "/" playbook commands with a chip, dictation, send and stop.
import { ArrowUp, Mic, MicOff, Slash, Square, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Chip, IconButton, Spinner, cn } from "../../components/ui";
import { chipPlaceholder, menuQuery, menuSections, withMenuPrefix, withoutCommandWord, type Command } from "./commands";
import { useDictation } from "./dictation";
import type { PickedMeeting } from "./MeetingPicker";

export interface ChipValue {
  command: Command;
  meeting: PickedMeeting | null;
}

export interface ComposerProps {
  text: string;
  onText: (text: string) => void;
  chip: ChipValue | null;
  onChip: (chip: ChipValue | null) => void;
  /** A meeting playbook chosen where no meeting is set: ask for one first. */
  onNeedMeeting: (command: Command) => void;
  commands: { commands: Command[]; recentIds: string[] } | null;
  commandsLoading: boolean;
  scope: "meeting" | "global";
  streaming: boolean;
  onSubmit: () => void;
  onStop: () => void;
  /** The composer's note under the field (a check that failed), with an optional action. */
  note?: ReactNode;
  placeholder?: string;
  label?: string;
  autoFocus?: boolean;
  /** One row (the dock at rest): the field and its buttons side by side. */
  compact?: boolean;
  onFocus?: () => void;
  onMenuOpenChange?: (open: boolean) => void;
  textareaRef?: React.RefObject<HTMLTextAreaElement | null>;
}

export function Composer(props: ComposerProps) {
  const { text, onText, chip, onChip, commands, scope, streaming, onSubmit, onStop, compact } = props;
  const ownRef = useRef<HTMLTextAreaElement | null>(null);
  const ref = props.textareaRef ?? ownRef;
  const [caret, setCaret] = useState(0);
  const [menuClosedFor, setMenuClosedFor] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const textRef = useRef(text);
  textRef.current = text;
  const dictation = useDictation(
    useCallback(() => textRef.current, []),
    onText,
  );

  const query = menuQuery(text, caret);
  const menuOpen = query !== null && menuClosedFor !== text && commands !== null;
  const sections = useMemo(
    () => (menuOpen && commands ? menuSections(commands.commands, commands.recentIds, query ?? "", scope) : []),
    [menuOpen, commands, query, scope],
  );
  const flat = useMemo(() => sections.flatMap((s) => s.commands), [sections]);
  const onMenuOpenChange = props.onMenuOpenChange;
  useEffect(() => onMenuOpenChange?.(menuOpen), [menuOpen, onMenuOpenChange]);

  // The field grows with its text up to 128 pixels, then scrolls.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, compact ? 40 : 128)}px`;
  }, [text, ref, compact]);

  const choose = (command: Command) => {
    const rest = withoutCommandWord(text);
    onText(rest);
    setCaret(0);
    if (command.scope === "meeting" && scope === "global") props.onNeedMeeting(command);
    else onChip({ command, meeting: null });
    requestAnimationFrame(() => ref.current?.focus());
  };

  const canSend = !streaming && (text.trim() !== "" || chip !== null);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (menuOpen && flat.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setHighlight((h) => (e.key === "ArrowDown" ? (h + 1) % flat.length : (h - 1 + flat.length) % flat.length));
        return;
      }
      if (e.key === "Enter" && !e.shiftKey) {
        e.preventDefault();
        choose(flat[Math.min(highlight, flat.length - 1)]);
        return;
      }
    }
    if (menuOpen && e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setMenuClosedFor(text);
      return;
    }
    if (e.key === "Backspace" && text === "" && chip) {
      onChip(null);
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      // While streaming, the owner still checks a playbook chip and refuses to send.
      if (text.trim() !== "" || chip !== null) {
        dictation.cancel();
        onSubmit();
      }
    }
  };

  const placeholder = dictation.listening && text === "" ? "Listening…" : chip ? chipPlaceholder(chip.command) : props.placeholder ?? "Ask Tev anything";
  let index = -1;

  return (
    <div className="relative">
      {menuOpen && (
        <div
          className="absolute inset-x-0 bottom-full z-30 mb-2 max-h-72 overflow-auto rounded-xl border border-line bg-panel p-1 shadow-pop"
          role="listbox"
          id="ask-command-menu"
          aria-label="Playbooks"
        >
          {props.commandsLoading ? (
            <p className="m-0 flex items-center gap-2 p-2 text-[13px] text-muted">
              <Spinner /> Loading playbooks…
            </p>
          ) : flat.length === 0 ? (
            <p className="m-0 p-2 text-[13px] text-muted">No playbooks match “/{query}”.</p>
          ) : (
            sections.map((s) => (
              <div key={s.heading ?? "all"} role="group" aria-label={s.heading ?? "Playbooks"}>
                {s.heading && <p className="m-0 px-2 pb-1 pt-2 text-xs font-medium text-muted">{s.heading}</p>}
                {s.commands.map((c) => {
                  index += 1;
                  const i = index;
                  return (
                    <div
                      key={c.id}
                      role="option"
                      id={`ask-command-${c.id}`}
                      aria-selected={i === highlight}
                      className={cn("flex cursor-default items-center gap-2 rounded-md px-2 py-1.5", i === highlight && "bg-hover")}
                      onMouseEnter={() => setHighlight(i)}
                      onMouseDown={(e) => {
                        e.preventDefault();
                        choose(c);
                      }}
                    >
                      <span className="font-mono text-[13px] text-accent">/{c.slug}</span>
                      <span className="min-w-0 flex-1 truncate text-sm">{c.name}</span>
                      {c.scope === "meeting" && scope === "global" && <span className="text-xs text-muted">One meeting</span>}
                    </div>
                  );
                })}
              </div>
            ))
          )}
        </div>
      )}
      <div className={cn("rounded-2xl border border-line-strong bg-panel shadow-sm transition-colors focus-within:border-ring", props.compact && "flex h-14 items-center")}>
        {chip && !props.compact && (
          <div className="flex flex-wrap items-center gap-1.5 px-3 pt-2.5">
            <Chip tone="accent">
              /{chip.command.slug}
              {chip.meeting ? ` · ${chip.meeting.title}` : ""}
              <button type="button" aria-label="Remove playbook" className="-mr-1 inline-flex rounded-full hover:opacity-70" onClick={() => onChip(null)}>
                <X aria-hidden="true" />
              </button>
            </Chip>
            <span className="truncate text-xs text-muted">{chip.command.name}</span>
          </div>
        )}
        <textarea
          ref={ref}
          rows={1}
          value={text}
          aria-label={props.label ?? "Ask Tev"}
          placeholder={placeholder}
          autoFocus={props.autoFocus}
          onFocus={props.onFocus}
          aria-expanded={menuOpen}
          aria-controls={menuOpen ? "ask-command-menu" : undefined}
          aria-activedescendant={menuOpen && flat[highlight] ? `ask-command-${flat[highlight].id}` : undefined}
          className={cn(
            "block max-h-32 w-full resize-none border-0 bg-transparent px-3.5 text-sm text-fg placeholder:text-faint focus:outline-none",
            props.compact ? "min-w-0 flex-1 py-2" : "min-h-11 pb-1 pt-3",
          )}
          onChange={(e) => {
            dictation.cancel();
            onText(e.target.value);
            setCaret(e.target.selectionStart ?? 0);
            setHighlight(0);
          }}
          onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
          onKeyDown={onKeyDown}
        />
        <div className={cn("flex items-center gap-1 px-2", !props.compact && "pb-2")}>
          <IconButton
            label="Playbooks"
            icon={<Slash />}
            onClick={() => {
              const next = withMenuPrefix(text);
              onText(next);
              setMenuClosedFor(null);
              const end = next.search(/\s/) < 0 ? next.length : next.search(/\s/);
              setCaret(end);
              requestAnimationFrame(() => {
                ref.current?.focus();
                ref.current?.setSelectionRange(end, end);
              });
            }}
          />
          {dictation.supported && (
            <IconButton
              label={dictation.listening ? "Stop dictating" : "Dictate"}
              icon={dictation.listening ? <MicOff /> : <Mic />}
              className={cn(dictation.listening && "text-danger")}
              onClick={() => (dictation.listening ? dictation.stop() : dictation.start())}
            />
          )}
          {!props.compact && <div className="flex-1" />}
          {streaming ? (
            <IconButton label="Stop" icon={<Square className="fill-current" />} className="bg-fg text-bg hover:bg-fg hover:text-bg hover:opacity-90" onClick={onStop} />
          ) : (
            <IconButton
              label="Send"
              icon={<ArrowUp />}
              disabled={!canSend}
              className="bg-fg text-bg hover:bg-fg hover:text-bg hover:opacity-90"
              onClick={() => {
                dictation.cancel();
                onSubmit();
              }}
            />
          )}
        </div>
      </div>
      {(dictation.error || props.note) && (
        <div className="mt-1.5 px-1 text-[13px]" role="alert">
          {dictation.error && <p className="m-0 text-danger">{dictation.error}</p>}
          {props.note}
        </div>
      )}
    </div>
  );
}
