// The date filter: a popover with a one-month calendar in range mode.
import { addDays, addMonths, differenceInCalendarDays, endOfMonth, format, isSameDay, isSameMonth, startOfMonth, startOfWeek } from "date-fns";
import { ChevronLeft, ChevronRight, SlidersHorizontal, X } from "lucide-react";
import { useState } from "react";
import { Button, Chip, IconButton, Popover, cn } from "../../components/ui";
import { shortDay } from "../../lib/dates";

export interface DateRange {
  from: Date;
  to: Date | null;
}

export function filterCount(range: DateRange | null): number {
  return range ? 1 : 0;
}

/** "Dec 3" or "Dec 3 – Dec 9". */
export function rangeLabel(range: DateRange): string {
  const to = range.to ?? range.from;
  const [a, b] = to < range.from ? [to, range.from] : [range.from, to];
  return isSameDay(a, b) ? shortDay(a) : `${shortDay(a)} – ${shortDay(b)}`;
}

export function filterButtonName(count: number): string {
  return count === 0 ? "Sort and filter" : `Sort and filter, ${count} ${count === 1 ? "filter" : "filters"} on`;
}

function status(start: Date | null, end: Date | null): string {
  if (!start) return "Click a start day, then an end day.";
  if (!end) return "Now click the end day — or Apply for just this day.";
  if (isSameDay(start, end)) return "One day selected.";
  return rangeLabel({ from: start, to: end });
}

export function DateFilterButton({ value, onChange }: { value: DateRange | null; onChange: (range: DateRange | null) => void }) {
  const [open, setOpen] = useState(false);
  const [start, setStart] = useState<Date | null>(value?.from ?? null);
  const [end, setEnd] = useState<Date | null>(value?.to ?? null);
  const [month, setMonth] = useState(() => startOfMonth(value?.from ?? new Date()));
  const count = filterCount(value);

  const onOpenChange = (o: boolean) => {
    setOpen(o);
    if (o) {
      setStart(value?.from ?? null);
      setEnd(value?.to ?? null);
      setMonth(startOfMonth(value?.from ?? new Date()));
    }
  };
  const pick = (day: Date) => {
    if (!start || end) {
      setStart(day);
      setEnd(null);
    } else if (day < start) {
      setEnd(start);
      setStart(day);
    } else setEnd(day);
  };
  const first = startOfWeek(startOfMonth(month));
  const weeks = Math.ceil((differenceInCalendarDays(endOfMonth(month), first) + 1) / 7);
  const days = Array.from({ length: weeks * 7 }, (_, i) => addDays(first, i));
  const lo = start && end ? (start < end ? start : end) : start;
  const hi = start && end ? (start < end ? end : start) : start;
  const weekdays = Array.from({ length: 7 }, (_, i) => format(addDays(first, i), "EEEEEE"));

  return (
    <Popover
      open={open}
      onOpenChange={onOpenChange}
      align="end"
      label="Sort and filter"
      className="w-[292px]"
      // Focus starts on the chosen start day (or today), where the keyboard picks days: on the
      // month arrows it would also open their tooltip over the calendar.
      onOpenAutoFocus={(e) => {
        const day = format(value?.from ?? new Date(), "yyyy-MM-dd");
        const target = (e.target as HTMLElement | null)?.querySelector<HTMLElement>(`[data-day="${day}"]`);
        if (target) {
          e.preventDefault();
          target.focus();
        }
      }}
      trigger={
        <Button aria-label={filterButtonName(count)} size="sm">
          <SlidersHorizontal />
          {count > 0 && <span className="rounded-full bg-fg px-1.5 text-[11px] leading-4 text-bg">{count}</span>}
        </Button>
      }
    >
      <div className="mb-2 flex items-center justify-between">
        <IconButton size="sm" label="Previous month" icon={<ChevronLeft />} onClick={() => setMonth(addMonths(month, -1))} />
        <span className="text-sm font-medium">{format(month, "MMMM yyyy")}</span>
        <IconButton size="sm" label="Next month" icon={<ChevronRight />} onClick={() => setMonth(addMonths(month, 1))} />
      </div>
      <div role="grid" aria-label={format(month, "MMMM yyyy")} className="grid grid-cols-7 gap-y-0.5 text-center">
        {weekdays.map((w) => (
          <span key={w} className="pb-1 text-[11px] text-faint">
            {w}
          </span>
        ))}
        {days.map((d) => {
          const inMonth = isSameMonth(d, month);
          const edge = (lo && isSameDay(d, lo)) || (hi && isSameDay(d, hi));
          const inside = lo && hi && d > lo && d < hi;
          return (
            <button
              key={d.toISOString()}
              type="button"
              data-day={format(d, "yyyy-MM-dd")}
              aria-label={format(d, "EEEE, MMMM d, yyyy")}
              aria-pressed={!!edge || !!inside}
              onClick={() => pick(d)}
              className={cn(
                "mx-auto flex size-8 items-center justify-center rounded-md text-[13px] transition-colors duration-100 hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring",
                !inMonth && "text-faint",
                inside && "rounded-none bg-accent-soft text-fg",
                edge && "bg-fg text-bg hover:bg-fg",
              )}
            >
              {d.getDate()}
            </button>
          );
        })}
      </div>
      <p role="status" aria-live="polite" className="mt-2 mb-0 min-h-5 text-xs text-muted">
        {status(start, end)}
      </p>
      <div className="mt-3 flex justify-between">
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            setStart(null);
            setEnd(null);
            onChange(null);
            setOpen(false);
          }}
        >
          Clear dates
        </Button>
        <Button
          size="sm"
          variant="primary"
          disabled={!start}
          onClick={() => {
            if (start) onChange({ from: start, to: end });
            setOpen(false);
          }}
        >
          Apply
        </Button>
      </div>
    </Popover>
  );
}

/** The active filter as a chip with its remove button and "Clear". */
export function DateFilterChip({ value, onClear }: { value: DateRange; onClear: () => void }) {
  return (
    <div className="mb-3 flex items-center gap-2">
      <Chip tone="accent" className="h-6 pr-0.5 text-xs">
        {rangeLabel(value)}
        <button
          type="button"
          aria-label="Remove the date filter"
          onClick={onClear}
          className="inline-flex size-5 items-center justify-center rounded-full hover:bg-accent/15"
        >
          <X className="size-3" />
        </button>
      </Chip>
      <Button size="sm" variant="ghost" onClick={onClear}>
        Clear
      </Button>
    </div>
  );
}
