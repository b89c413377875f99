// Notices in the page's notice area, with stable ids so that a repeat replaces the earlier one.
import { toast } from "sonner";

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

export interface Notice {
  id: string;
  kind: "success" | "info" | "warning" | "error";
  title: string;
  text?: string;
  /** Milliseconds; Infinity stays until dismissed. */
  duration?: number;
  action?: NoticeAction;
  cancel?: NoticeAction;
}

let enabled = true;

/** The dock shows no notices: its store turns them off for the whole page. */
export function setNoticesEnabled(on: boolean): void {
  enabled = on;
}

export function showNotice(n: Notice): void {
  if (!enabled) return;
  const show = n.kind === "success" ? toast.success : n.kind === "warning" ? toast.warning : n.kind === "error" ? toast.error : toast.info;
  show(n.title, {
    id: n.id,
    description: n.text,
    duration: n.duration,
    action: n.action,
    cancel: n.cancel,
  });
}

export function dismissNotice(id: string): void {
  toast.dismiss(id);
}

export function errorNotice(title: string, error: unknown, id?: string): void {
  const message = error instanceof Error && error.message !== "" ? error.message : undefined;
  showNotice({ id: id ?? title, kind: "error", title, text: message });
}

/**
 * Resolves once the page's notice area is in the document and listening: notices sent before
 * that are lost. The area subscribes right after it is first drawn, hence the short wait.
 */
export function whenNoticeAreaMounted(): Promise<void> {
  const present = () => document.querySelector("section[data-react-aria-top-layer][aria-live]") !== null;
  const settle = (done: () => void) => setTimeout(done, 50);
  if (present()) return new Promise((done) => settle(done));
  return new Promise((done) => {
    const observer = new MutationObserver(() => {
      if (!present()) return;
      observer.disconnect();
      settle(done);
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}
