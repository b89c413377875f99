// The web view's own context menu appears only in editable fields, or over selected text that
// is not a link or media element.

const NON_TEXT_INPUTS = new Set(["button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit"]);

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return !el.disabled && !el.readOnly;
  if (el instanceof HTMLInputElement) return !el.disabled && !el.readOnly && !NON_TEXT_INPUTS.has(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

function onLinkOrMedia(el: Element | null): boolean {
  return !!el?.closest("a[href], img, picture, video, audio");
}

function insideSelection(x: number, y: number): boolean {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.toString() === "") return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    for (const r of selection.getRangeAt(i).getClientRects()) {
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return true;
    }
  }
  return false;
}

export function allowsContextMenu(target: Element | null, x: number, y: number): boolean {
  const field = target?.closest("input, textarea, [contenteditable]") ?? null;
  if (isEditable(target) || isEditable(field)) return true;
  return !onLinkOrMedia(target) && insideSelection(x, y);
}

export function installContextMenuPolicy(): void {
  document.addEventListener("contextmenu", (e) => {
    if (!allowsContextMenu(e.target instanceof Element ? e.target : null, e.clientX, e.clientY)) e.preventDefault();
  });
}
