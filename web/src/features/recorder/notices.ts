// The recorder's notices in the page's notice area.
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

export function showNotice(n: Notice): void {
  const show = n.kind === "success" ? toast.success : n.kind === "warning" ? toast.warning : n.kind === "error" ? toast.error : toast.info;
  show(n.title, {
    id: n.id,
    description: n.text,
    duration: n.duration,
    action: n.action,
    cancel: n.cancel,
  });
}

export function errorNotice(title: string, error: unknown, id?: string): void {
  const message = error instanceof Error && error.message !== "" ? error.message : undefined;
  showNotice({ id: id ?? title, kind: "error", title, text: message });
}

/** Resolves once the page's notice area is in the document (notices sent earlier are lost). */
export function whenNoticeAreaMounted(): Promise<void> {
  const present = () => document.querySelector("[data-sonner-toaster]") !== null;
  if (present()) return Promise.resolve();
  return new Promise((done) => {
    const observer = new MutationObserver(() => {
      if (!present()) return;
      observer.disconnect();
      done();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}
