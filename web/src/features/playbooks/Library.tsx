// "/playbooks": Discover and My playbooks, with search, categories and a list or grid.
import { Link, useNavigate } from "@tanstack/react-router";
import { BookOpen, LayoutGrid, List, Plus, Search } from "lucide-react";
import { useMemo, useState } from "react";
import { messageOr } from "../../lib/api/errors";
import type { Playbook } from "../../lib/api/readers";
import { Button, Chip, EmptyState, ErrorState, Input, Kbd, Page, PageHeader, SectionHeading, SegmentedControl, SkeletonRows, Tab, TabList, Tabs, cn } from "../../components/ui";
import { IntroBanner } from "../meetings/Banner";
import { usePlaybookList } from "./queries";
import { CATEGORY_LABELS, CATEGORY_ORDER, discoverSections, matchesSearch, usageCount, type Category } from "./rules";

export interface PlaybooksSearch {
  tab?: "discover" | "mine";
  category?: string;
  q?: string;
  layout?: "list" | "grid";
}

export function Badges({ p }: { p: Playbook }) {
  return (
    <>
      {p.saved && p.source !== "own" && <Chip tone="accent">Saved</Chip>}
      {p.shareToken && <Chip tone="success">Shared by link</Chip>}
      {!p.isActive && <Chip tone="warning">Inactive</Chip>}
    </>
  );
}

function PlaybookItem({ p, grid }: { p: Playbook; grid: boolean }) {
  const uses = usageCount(p.usageCount);
  return (
    <Link
      to="/playbooks/$playbookId"
      params={{ playbookId: p.id }}
      className={cn(
        "group flex min-w-0 rounded-[var(--radius-card)] text-fg no-underline transition-colors hover:bg-hover focus-visible:outline-2 focus-visible:outline-ring",
        grid ? "h-full flex-col gap-1.5 border border-line bg-panel p-3" : "items-center gap-3 px-3 py-2",
      )}
    >
      <span className={cn("min-w-0", !grid && "flex-1")}>
        <span className="flex items-center gap-2">
          <span className="truncate text-sm font-medium">{p.name}</span>
          <Badges p={p} />
        </span>
        <span className={cn("block text-[13px] text-muted", grid ? "line-clamp-2" : "truncate")}>{p.description || p.prompt}</span>
      </span>
      <span className={cn("flex shrink-0 items-center gap-3 text-xs text-muted", grid && "mt-auto")}>
        <span className="font-mono">/{p.slug}</span>
        {uses && <span aria-label={`${uses} uses`}>{uses} uses</span>}
      </span>
    </Link>
  );
}

function Section({ heading, items, grid }: { heading: string; items: Playbook[]; grid: boolean }) {
  return (
    <section aria-label={heading}>
      <SectionHeading className="px-0">{heading}</SectionHeading>
      <ul className={cn("m-0 list-none p-0", grid ? "grid grid-cols-[repeat(auto-fill,minmax(240px,1fr))] gap-3" : "grid gap-0.5")}>
        {items.map((p) => (
          <li key={p.id}>
            <PlaybookItem p={p} grid={grid} />
          </li>
        ))}
      </ul>
    </section>
  );
}

/** A static picture of running a playbook: "/" in Ask Tev lists the saved prompts. */
function SampleCommand() {
  const rows = [
    { slug: "follow-up", name: "Follow-up email" },
    { slug: "risks", name: "Risks and blockers" },
    { slug: "brief", name: "One-page brief" },
  ];
  return (
    <div className="rotate-[1.5deg] rounded-xl border border-line bg-bg p-2 shadow-pop">
      <div className="mb-1.5 rounded-md border border-line-strong bg-panel px-2 py-1.5 text-[13px]">
        <span className="font-mono text-accent">/</span>
        <span className="ml-0.5 inline-block h-3.5 w-px translate-y-0.5 bg-fg" />
      </div>
      <ul className="m-0 grid gap-0.5 p-0 text-xs">
        {rows.map((r, i) => (
          <li key={r.slug} className={cn("flex list-none items-center gap-2 rounded-md px-2 py-1", i === 0 && "bg-hover")}>
            <span className="font-mono text-muted">/{r.slug}</span>
            <span className="truncate text-fg">{r.name}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function PlaybooksScreen({ search }: { search: PlaybooksSearch }) {
  const navigate = useNavigate();
  const tab = search.tab ?? "discover";
  const layout = search.layout ?? "list";
  const category = tab === "discover" && CATEGORY_ORDER.includes(search.category as Category) ? (search.category as Category) : null;
  const [q, setQ] = useState(search.q ?? "");
  const list = usePlaybookList({ view: tab === "mine" ? "mine" : "discover" });
  const setSearch = (changes: Partial<PlaybooksSearch>) =>
    void navigate({ to: "/playbooks", search: { ...search, ...changes } as never, replace: true });

  const filtered = useMemo(() => (list.data ?? []).filter((p) => matchesSearch(p, q) && (!category || p.category === category)), [list.data, q, category]);
  const sections = useMemo(() => {
    if (tab === "mine") {
      return [
        { key: "own", heading: "Created by you", playbooks: filtered.filter((p) => p.source === "own") },
        { key: "saved", heading: "Saved from Tev", playbooks: filtered.filter((p) => p.source !== "own") },
      ].filter((s) => s.playbooks.length > 0);
    }
    return discoverSections(filtered);
  }, [filtered, tab]);

  return (
    <Page wide>
      <PageHeader
        title="Playbooks"
        subtitle="Saved prompts you run again and again, with / in Ask Tev."
        actions={
          <Button variant="primary" asChild>
            <Link to="/playbooks/new">
              <Plus aria-hidden="true" /> Create playbook
            </Link>
          </Button>
        }
      />
      <IntroBanner
        lead="Your best prompts,"
        accent="one word away"
        text={
          <>
            Save the prompts you use most and run them in Ask Tev by typing <Kbd>/</Kbd>.
          </>
        }
        sample={<SampleCommand />}
      />
      <Tabs value={tab} onValueChange={(v) => setSearch({ tab: v as "discover" | "mine", category: undefined })}>
        <TabList label="Playbooks">
          <Tab value="discover">Discover</Tab>
          <Tab value="mine">My playbooks</Tab>
        </TabList>
      </Tabs>
      <div className="mt-3 flex flex-wrap items-center gap-2">
        <div className="min-w-56 flex-1">
          <Input leading={<Search />} aria-label="Search playbooks" placeholder="Search playbooks" value={q} onChange={(e) => setQ(e.target.value)} />
        </div>
        <SegmentedControl
          label="Layout"
          value={layout}
          onChange={(v) => setSearch({ layout: v })}
          segments={[
            { value: "list", label: <List aria-hidden="true" />, name: "Show as a list" },
            { value: "grid", label: <LayoutGrid aria-hidden="true" />, name: "Show as a grid" },
          ]}
        />
      </div>
      {tab === "discover" && (
        <div className="mt-3 flex flex-wrap gap-1.5" role="group" aria-label="Categories">
          <Button size="sm" variant={category ? "ghost" : "secondary"} aria-pressed={!category} onClick={() => setSearch({ category: undefined })}>
            All
          </Button>
          {CATEGORY_ORDER.map((c) => (
            <Button key={c} size="sm" variant={category === c ? "secondary" : "ghost"} aria-pressed={category === c} onClick={() => setSearch({ category: c })}>
              {CATEGORY_LABELS[c]}
            </Button>
          ))}
        </div>
      )}
      <div className="mt-2">
        {list.isPending ? (
          <SkeletonRows rows={8} label="Loading playbooks" />
        ) : list.isError ? (
          <ErrorState title="Could not load playbooks" text={messageOr(list.error, "Check your connection and try again.")} onRetry={() => void list.refetch()} />
        ) : (list.data ?? []).length === 0 ? (
          tab === "mine" ? (
            <EmptyState
              icon={<BookOpen />}
              title="No playbooks yet"
              text="Create your own, or save one from Discover. They show up here, ready to run with / in Ask Tev."
              action={<Button onClick={() => setSearch({ tab: "discover" })}>Browse Discover</Button>}
            />
          ) : (
            <EmptyState icon={<BookOpen />} title="Nothing to discover yet" text="Tev’s playbooks will show up here." />
          )
        ) : sections.length === 0 ? (
          <EmptyState icon={<Search />} title="No playbooks match" text="Try other words, or another category." />
        ) : (
          sections.map((s) => <Section key={s.key} heading={s.heading} items={s.playbooks} grid={layout === "grid"} />)
        )}
      </div>
    </Page>
  );
}
