// The mind map (drawn by the mind-map view from the summary) and the structured maps (drawn by
// the graph view from the service's visuals), with their exports. Loaded only when a map shows.
import { useQueryClient } from "@tanstack/react-query";
import { Background, Handle, Position, ReactFlow, ReactFlowProvider, useReactFlow, type Edge, type Node, type NodeProps, type Rect } from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { Download, Maximize } from "lucide-react";
import { toSvg } from "html-to-image";
import { Markmap } from "markmap-view";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { useSettings } from "../../../shell/settings";
import { Button, Chip, Dialog, EmptyState, ErrorState, Menu, MenuItem, SegmentedControl, Spinner } from "../../../components/ui";
import { messageOr } from "../../../lib/api/errors";
import type { Visual } from "../../../lib/api/readers";
import { saveBlob } from "../../../lib/desktop";
import { queryKeys } from "../../../lib/query";
import { initials, hashedColor } from "../transcript";
import { useApi, useVisuals } from "../useMeeting";
import { buildMindmap, mindmapFileName, nodeColor, visualFileName, type MapNode } from "./mindmap";
import {
  hiddenIds,
  layoutVisual,
  linkSides,
  NODE_HEIGHT,
  NODE_WIDTH,
  VISUAL_TEMPLATES,
  visualEdges,
  visualTime,
  type VisualNode,
  type VisualTemplate,
} from "./visualLayout";
import { loadedFontCss } from "./pictureFonts";
import { pictureFrame, withBackground } from "./visualExport";

function pageBackground(): string {
  return getComputedStyle(document.documentElement).getPropertyValue("--bg").trim() || "#ffffff";
}

function useDark(): boolean {
  const { settings } = useSettings();
  return settings.theme === "dark" || (settings.theme === "system" && window.matchMedia("(prefers-color-scheme: dark)").matches);
}

async function svgToPng(svgText: string, width: number, height: number): Promise<Blob> {
  // A data address, not a blob one: the web view marks a canvas unreadable once it has drawn an
  // SVG that holds HTML (foreignObject, as both maps' nodes do) from a blob address.
  const img = new Image();
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error("image"));
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgText)}`;
  });
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(width * 2);
  canvas.height = Math.ceil(height * 2);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas");
  ctx.scale(2, 2);
  ctx.drawImage(img, 0, 0, width, height);
  return await new Promise<Blob>((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("png"))), "image/png"));
}

// --- Mind map ---------------------------------------------------------------------------------

export function MindMapCanvas({ root, preview, onReady }: { root: MapNode; preview?: boolean; onReady?(svg: SVGSVGElement | null, mm: Markmap | null): void }) {
  const svgRef = useRef<SVGSVGElement>(null);
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const mm = Markmap.create(
      svg,
      {
        duration: preview ? 0 : 320,
        maxWidth: preview ? 180 : 280,
        paddingX: preview ? 8 : 12,
        zoom: !preview,
        pan: !preview,
        maxInitialScale: 1.25,
        autoFit: true,
        color: (node) => nodeColor(node as unknown as MapNode),
      },
      root,
    );
    // The zoom measures the map by its drawn box. Its own measure reads the SVG's relative width,
    // which throws once the map is hidden (a tab or panel closed) or taken off the page while a fit
    // is still moving it.
    mm.zoom.extent(function (this: SVGElement) {
      const { width, height } = this.getBoundingClientRect();
      return [
        [0, 0],
        [width, height],
      ];
    });
    onReady?.(svg, mm);
    const observer = new ResizeObserver(() => {
      // A hidden map has no size to fit to; it is fitted again when it shows.
      const { width, height } = svg.getBoundingClientRect();
      if (width > 0 && height > 0) void mm.fit();
    });
    observer.observe(svg);
    return () => {
      observer.disconnect();
      onReady?.(null, null);
      mm.svg.interrupt();
      mm.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [root, preview]);
  // The map's text follows the page's colours, light or dark.
  const colours = { "--markmap-text-color": "var(--fg)", "--markmap-code-bg": "var(--sunken)", "--markmap-a-color": "var(--accent)" } as React.CSSProperties;
  return <svg ref={svgRef} style={colours} className={preview ? "pointer-events-none h-44 w-full" : "h-full w-full"} role="img" aria-label="Mind map" />;
}

/**
 * The map's inline style for a file of its own: its colour and font, and every style variable the
 * map uses, resolved. The page's variables (`var(--fg)`) mean nothing outside the page, so each is
 * written as the value it has now (light or dark).
 */
export function standaloneStyle(svg: SVGSVGElement): string {
  const computed = getComputedStyle(svg);
  const names = new Set<string>(svg.outerHTML.match(/--markmap-[a-z-]+/g) ?? []);
  for (let i = 0; i < svg.style.length; i++) if (svg.style[i].startsWith("--")) names.add(svg.style[i]);
  const parts = [`color:${computed.color}`, `font-family:${computed.fontFamily}`];
  for (const name of [...names].sort()) {
    const value = computed.getPropertyValue(name).trim();
    if (value !== "" && !value.includes("var(")) parts.push(`${name}:${value}`);
  }
  return parts.join(";");
}

/** The drawn mind map as a standalone SVG document (with a 32 px margin and the page's background). */
function mindmapSvg(svg: SVGSVGElement): { text: string; width: number; height: number } {
  const g = svg.querySelector("g");
  if (!g) throw new Error("The mind map has not been drawn yet.");
  const box = (g as SVGGElement).getBBox();
  const margin = 32;
  const width = box.width + margin * 2;
  const height = box.height + margin * 2;
  const clone = svg.cloneNode(true) as SVGSVGElement;
  clone.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  clone.setAttribute("width", String(width));
  clone.setAttribute("height", String(height));
  clone.setAttribute("viewBox", `${box.x - margin} ${box.y - margin} ${width} ${height}`);
  const inner = clone.querySelector("g");
  inner?.removeAttribute("transform");
  const rect = document.createElementNS("http://www.w3.org/2000/svg", "rect");
  rect.setAttribute("x", String(box.x - margin));
  rect.setAttribute("y", String(box.y - margin));
  rect.setAttribute("width", String(width));
  rect.setAttribute("height", String(height));
  rect.setAttribute("fill", pageBackground());
  clone.insertBefore(rect, clone.firstChild);
  clone.setAttribute("style", standaloneStyle(svg));
  return { text: new XMLSerializer().serializeToString(clone), width, height };
}

export function MindMapPreview({ source, onExpand }: { source: string; onExpand(): void }) {
  const root = useMemo(() => {
    try {
      return buildMindmap(source);
    } catch {
      return undefined;
    }
  }, [source]);
  if (root === undefined) return <p className="text-[13px] text-muted">Couldn't build this map. Try another summary version or regenerate.</p>;
  if (root === null) return <p className="text-[13px] text-muted">No mind map yet. Generate or regenerate a summary to create one.</p>;
  return (
    <div className="grid gap-2">
      <div className="overflow-hidden rounded-[10px] border border-line bg-panel">
        <MindMapCanvas root={root} preview />
      </div>
      <Button size="sm" onClick={onExpand}>
        <Maximize />
        Expand Mind Map
      </Button>
    </div>
  );
}

// --- Visual maps ------------------------------------------------------------------------------

// A link leaves and enters a node on the sides that face each other (see `linkSides`).
const SIDES = [
  ["left", Position.Left],
  ["right", Position.Right],
  ["top", Position.Top],
  ["bottom", Position.Bottom],
] as const;

type VisualNodeData = { node: VisualNode; collapsed: boolean; hasChildren: boolean; onToggle(): void };

function VisualNodeCard({ data }: NodeProps<Node<VisualNodeData>>) {
  const { node, collapsed, hasChildren, onToggle } = data;
  const [detail, setDetail] = useState(false);
  const time = visualTime(node.startMs);
  const emphasis = node.kind === "decision" ? "border-fg border-2" : node.kind === "question" && node.status === "open" ? "border-accent border-dashed border-2" : "border-line";
  return (
    <div className={`rounded-[12px] border bg-panel p-2.5 text-fg shadow-sm ${emphasis}`} style={{ width: NODE_WIDTH, minHeight: NODE_HEIGHT }}>
      {SIDES.map(([side, position]) => (
        <Handle key={`t-${side}`} id={`t-${side}`} type="target" position={position} className="!opacity-0" isConnectable={false} />
      ))}
      <div className="flex items-start gap-2">
        {node.speaker && (
          <span aria-hidden="true" className="inline-flex size-5 shrink-0 items-center justify-center rounded-full text-[9px] font-semibold text-white" style={{ background: hashedColor(node.speaker) }}>
            {initials(node.speaker)}
          </span>
        )}
        <p className="m-0 flex-1 text-[13px] font-medium leading-snug">{node.label}</p>
      </div>
      <div className="mt-1.5 flex flex-wrap items-center gap-1.5 text-[11px] text-muted">
        {node.status && <Chip tone={node.status === "open" ? "warning" : "success"}>{node.status}</Chip>}
        {time && <span className="tabular-nums">{time}</span>}
        {node.detail && (
          <button type="button" className="nodrag underline-offset-2 hover:underline" onClick={() => setDetail(!detail)}>
            {detail ? "Hide detail" : "Show detail"}
          </button>
        )}
        {hasChildren && (
          <button type="button" className="nodrag ml-auto underline-offset-2 hover:underline" onClick={onToggle}>
            {collapsed ? "Expand branch" : "Collapse branch"}
          </button>
        )}
      </div>
      {detail && node.detail && <p className="m-0 mt-1.5 text-[12px] text-muted">{node.detail}</p>}
      {SIDES.map(([side, position]) => (
        <Handle key={`s-${side}`} id={`s-${side}`} type="source" position={position} className="!opacity-0" isConnectable={false} />
      ))}
    </div>
  );
}

const nodeTypes = { visual: VisualNodeCard };

// The graph view reads a bare number as pixels: the map's margin is a share of the view, a tenth
// on each side, so a fitted map never touches the view's edges.
const FIT_MARGIN = "10%";

const MAP_NOT_DRAWN = "The map has not been drawn yet.";

/** Makes the picture of the map as drawn now, as SVG or PNG. */
type MapPicture = (kind: "png" | "svg") => Promise<Blob>;

/**
 * The drawn map as an SVG document: a copy of the graph view's nodes and links (each with its
 * styles resolved and the page's loaded fonts inlined, so the file stands on its own in light or
 * dark), framed by the nodes' bounds and on the page's background. The view's buttons are
 * controls, not part of the map, and stay out of the picture.
 */
async function visualSvg(viewport: HTMLElement, bounds: Rect): Promise<{ text: string; width: number; height: number }> {
  const frame = pictureFrame(bounds);
  if (!frame) throw new Error(MAP_NOT_DRAWN);
  const { width, height, viewport: v } = frame;
  const url = await toSvg(viewport, {
    width,
    height,
    fontEmbedCSS: await loadedFontCss(),
    style: { transform: `translate(${v.x}px, ${v.y}px) scale(${v.zoom})`, transformOrigin: "0 0" },
    filter: (el) => !(el instanceof HTMLButtonElement),
  });
  const text = decodeURIComponent(url.slice(url.indexOf(",") + 1));
  return { text: withBackground(text, pageBackground()), width, height };
}

function VisualCanvas({
  visual,
  collapsed,
  onToggle,
  pictureRef,
}: {
  visual: Visual;
  collapsed: Set<string>;
  onToggle(id: string): void;
  pictureRef: React.RefObject<MapPicture | null>;
}) {
  const dark = useDark();
  const flow = useReactFlow();
  const container = useRef<HTMLDivElement>(null);
  const layout = useMemo(() => layoutVisual(visual.template, visual.nodes), [visual]);
  const hidden = useMemo(() => hiddenIds(visual.nodes, collapsed), [visual.nodes, collapsed]);
  const nodes: Node<VisualNodeData>[] = visual.nodes
    .filter((n) => !hidden.has(n.id))
    .map((n) => ({
      id: n.id,
      type: "visual",
      position: layout.get(n.id)!,
      draggable: false,
      connectable: false,
      data: { node: n, collapsed: collapsed.has(n.id), hasChildren: visual.nodes.some((c) => c.parentId === n.id), onToggle: () => onToggle(n.id) },
    }));
  const edges: Edge[] = visualEdges(visual)
    .filter((e) => !hidden.has(e.source) && !hidden.has(e.target))
    .map((e) => {
      const sides = linkSides(layout.get(e.source)!, layout.get(e.target)!);
      return { id: e.id, source: e.source, target: e.target, sourceHandle: `s-${sides.source}`, targetHandle: `t-${sides.target}`, label: e.label ?? undefined };
    });
  useEffect(() => {
    const t = setTimeout(() => void flow.fitView({ padding: FIT_MARGIN, duration: 250 }), 30);
    return () => clearTimeout(t);
  }, [visual.template, visual.updatedAt, flow]);
  useEffect(() => {
    pictureRef.current = async (kind) => {
      const viewport = container.current?.querySelector<HTMLElement>(".react-flow__viewport");
      const drawn = flow.getNodes().filter((n) => (flow.getInternalNode(n.id)?.measured.width ?? 0) > 0);
      if (!viewport || drawn.length === 0) throw new Error(MAP_NOT_DRAWN);
      const svg = await visualSvg(viewport, flow.getNodesBounds(drawn));
      return kind === "svg" ? new Blob([svg.text], { type: "image/svg+xml;charset=utf-8" }) : svgToPng(svg.text, svg.width, svg.height);
    };
    return () => {
      pictureRef.current = null;
    };
  }, [flow, pictureRef]);
  return (
    <ReactFlow
      ref={container}
      nodes={nodes}
      edges={edges}
      nodeTypes={nodeTypes}
      nodesDraggable={false}
      nodesConnectable={false}
      minZoom={0.2}
      maxZoom={1.5}
      fitView
      fitViewOptions={{ padding: FIT_MARGIN }}
      forceColorMode={dark ? "dark" : "light"}
      proOptions={{ hideAttribution: true }}
    >
      <Background gap={24} size={1} />
    </ReactFlow>
  );
}

const LOADING = ["Reading the transcript…", "Finding the shape of the conversation…", "Laying out the map…", "Almost there…"];

/**
 * The maps being generated, one entry per template: each tile keeps its own state, so switching
 * tiles while one generates shows the other tile as it is, and the generation goes on meanwhile.
 * Every request is cancelled when the maps go away.
 */
function useVisualGenerations(meetingId: string) {
  const api = useApi();
  const qc = useQueryClient();
  const [pending, setPending] = useState<ReadonlySet<VisualTemplate>>(new Set());
  const running = useRef(new Map<VisualTemplate, AbortController>());
  useEffect(() => {
    const all = running.current;
    return () => {
      for (const controller of all.values()) controller.abort();
      all.clear();
    };
  }, []);
  const start = async (template: VisualTemplate, regenerate: boolean) => {
    if (running.current.has(template)) return;
    const controller = new AbortController();
    running.current.set(template, controller);
    setPending((s) => new Set(s).add(template));
    try {
      const v = await api.meetings.makeVisual(meetingId, template, regenerate, controller.signal);
      qc.setQueryData<Visual[]>(queryKeys.meetings.visuals(meetingId), (list) => [...(list ?? []).filter((x) => x.template !== v.template), v]);
    } catch (e) {
      if (!controller.signal.aborted && !(e instanceof DOMException && e.name === "AbortError")) toast.error("Could not build this map. Please try again.");
    } finally {
      if (running.current.get(template) === controller) running.current.delete(template);
      if (!controller.signal.aborted) {
        setPending((s) => {
          const next = new Set(s);
          next.delete(template);
          return next;
        });
      }
    }
  };
  return { pending, start };
}

function GeneratingMap() {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setStep((s) => (s + 1) % LOADING.length), 3200);
    return () => clearInterval(timer);
  }, []);
  return (
    <div role="status" className="flex h-full flex-col items-center justify-center gap-2 text-center">
      <Spinner />
      <p className="m-0 text-sm font-medium">{LOADING[step]}</p>
      <p className="m-0 max-w-sm text-[13px] text-muted">This can take up to half a minute — switch tiles any time, it won't trap you here.</p>
    </div>
  );
}

function VisualPanel({
  meetingId,
  title,
  template,
  generating,
  onGenerate,
}: {
  meetingId: string;
  title: string;
  template: VisualTemplate;
  generating: boolean;
  onGenerate(regenerate: boolean): void;
}) {
  const visuals = useVisuals(meetingId, true);
  const info = VISUAL_TEMPLATES.find((t) => t.id === template)!;
  const visual = visuals.data?.find((v) => v.template === template) ?? null;
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const picture = useRef<MapPicture | null>(null);

  const exportAs = async (kind: "png" | "svg") => {
    try {
      if (!picture.current) throw new Error(MAP_NOT_DRAWN);
      const blob = await picture.current(kind);
      await saveBlob(blob, visualFileName(title, info.label, kind));
    } catch (e) {
      toast.error(e instanceof Error && e.message === MAP_NOT_DRAWN ? e.message : "Could not export this map. Please try again.");
    }
  };

  if (generating) return <GeneratingMap />;
  // Until the visuals are read nobody knows whether this map exists: "Generate" would offer to
  // make one that may already be there.
  if (visuals.isPending) {
    return (
      <div role="status" aria-label="Loading the map" className="flex h-full items-center justify-center">
        <Spinner />
      </div>
    );
  }
  if (visuals.isError && visuals.data === undefined) {
    return <ErrorState title={messageOr(visuals.error, "Could not load the maps.")} onRetry={() => void visuals.refetch()} />;
  }
  if (!visual) {
    return (
      <EmptyState
        title={info.label}
        text={info.description}
        action={
          <Button variant="primary" onClick={() => onGenerate(false)}>
            Generate
          </Button>
        }
      />
    );
  }
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 pb-2">
        <span className="flex-1 text-[13px] text-muted">{info.description}</span>
        <Button size="sm" onClick={() => onGenerate(true)}>
          Regenerate
        </Button>
        <Menu label="Export map" trigger={<Button size="sm"><Download />Export</Button>}>
          <MenuItem onSelect={() => void exportAs("png")}>Image (PNG)</MenuItem>
          <MenuItem onSelect={() => void exportAs("svg")}>Vector (SVG)</MenuItem>
        </Menu>
      </div>
      <div className="min-h-0 flex-1 overflow-hidden rounded-[10px] border border-line">
        <ReactFlowProvider>
          <VisualCanvas
            visual={visual}
            collapsed={collapsed}
            pictureRef={picture}
            onToggle={(id) =>
              setCollapsed((s) => {
                const next = new Set(s);
                if (!next.delete(id)) next.add(id);
                return next;
              })
            }
          />
        </ReactFlowProvider>
      </div>
    </div>
  );
}

// --- The full view ----------------------------------------------------------------------------

const OVERVIEW_DESCRIPTION = "A free-form map of the whole summary";

export function MapsDialog({ open, onOpenChange, meetingId, title, source }: { open: boolean; onOpenChange(open: boolean): void; meetingId: string; title: string; source: string }) {
  const [view, setView] = useState<"overview" | VisualTemplate>("overview");
  const generations = useVisualGenerations(meetingId);
  const mm = useRef<{ svg: SVGSVGElement | null; map: Markmap | null }>({ svg: null, map: null });
  const root = useMemo(() => {
    try {
      return buildMindmap(source);
    } catch {
      return undefined;
    }
  }, [source]);

  const exportMindmap = async (kind: "png" | "svg" | "md") => {
    try {
      if (kind === "md") {
        await saveBlob(new Blob([source], { type: "text/markdown;charset=utf-8" }), mindmapFileName(title, "md"));
        return;
      }
      if (!mm.current.svg) throw new Error("The mind map has not been drawn yet.");
      const svg = mindmapSvg(mm.current.svg);
      const blob = kind === "svg" ? new Blob([svg.text], { type: "image/svg+xml;charset=utf-8" }) : await svgToPng(svg.text, svg.width, svg.height);
      await saveBlob(blob, mindmapFileName(title, kind));
    } catch (e) {
      if (e instanceof Error && e.message === "The mind map has not been drawn yet.") toast.error(e.message);
      else toast.error(kind === "png" ? "Could not export the image. Try SVG instead." : "Could not export the mind map.");
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Mind map" description="The summary as a map. Drag to pan, scroll to zoom, and press a branch's dot to fold it." width="lg" className="!w-[min(1100px,calc(100vw-48px))] !top-[6vh] !max-h-[88vh]">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <SegmentedControl
          label="Map"
          value={view}
          onChange={(v) => setView(v)}
          segments={[{ value: "overview" as const, label: "Overview" }, ...VISUAL_TEMPLATES.map((t) => ({ value: t.id, label: t.label }))]}
        />
        <span className="flex-1" />
        {view === "overview" && <span className="text-[13px] text-muted">{OVERVIEW_DESCRIPTION}</span>}
        {view === "overview" && root && (
          <>
            <Button size="sm" onClick={() => void mm.current.map?.fit()}>
              Fit to view
            </Button>
            <Menu label="Export mind map" trigger={<Button size="sm"><Download />Export</Button>}>
              <MenuItem onSelect={() => void exportMindmap("png")}>Image (PNG)</MenuItem>
              <MenuItem onSelect={() => void exportMindmap("svg")}>Vector (SVG)</MenuItem>
              <MenuItem onSelect={() => void exportMindmap("md")}>Outline (Markdown)</MenuItem>
            </Menu>
          </>
        )}
      </div>
      <div className="h-[60vh]">
        {view === "overview" ? (
          root === undefined ? (
            <EmptyState title="Couldn't build this map. Try another summary version or regenerate." />
          ) : root === null ? (
            <EmptyState title="No mind map yet. Generate or regenerate a summary to create one." />
          ) : (
            <div className="h-full overflow-hidden rounded-[10px] border border-line bg-panel">
              <MindMapCanvas root={root} onReady={(svg, map) => (mm.current = { svg, map })} />
            </div>
          )
        ) : (
          <VisualPanel
            key={view}
            meetingId={meetingId}
            title={title}
            template={view}
            generating={generations.pending.has(view)}
            onGenerate={(regenerate) => void generations.start(view, regenerate)}
          />
        )}
      </div>
    </Dialog>
  );
}
