// A file's preview: its thumbnail when ready (http(s) only), else a tile in its theme's colours.
import { FileImage, FileText, Presentation, File as FileIcon } from "lucide-react";
import { useState } from "react";
import type { Artifact } from "../../../lib/api/readers";
import { cn } from "../../../components/ui";
import { altText, kindOf, phaseOf, THEMES, type Theme } from "./artifacts";

const ICONS = { slides: Presentation, document: FileText, pdf_report: FileText, infographic: FileImage, file: FileIcon } as const;

export function FilePreview({ file, themes = THEMES, className }: { file: Artifact; themes?: Theme[]; className?: string }) {
  const [broken, setBroken] = useState(false);
  const theme = themes.find((t) => t.id === file.theme) ?? THEMES[0];
  const Icon = ICONS[kindOf(file)];
  const ready = phaseOf(file.status) === "ready";
  const creating = phaseOf(file.status) === "creating";
  return (
    <div
      className={cn("relative flex aspect-video items-center justify-center overflow-hidden rounded-lg border border-line", className)}
      style={{ background: theme.background, color: theme.text }}
    >
      {ready && file.thumbnail_url && !broken ? (
        <img src={file.thumbnail_url} alt={altText(file)} className="size-full object-cover" onError={() => setBroken(true)} />
      ) : (
        <>
          <span className="absolute left-3 top-3 h-6 w-1 rounded-full" style={{ background: theme.accent }} aria-hidden="true" />
          <Icon className={cn("size-7 opacity-60", creating && "animate-pulse")} aria-hidden="true" />
          {ready && <span className="sr-only">{altText(file)}</span>}
        </>
      )}
    </div>
  );
}
