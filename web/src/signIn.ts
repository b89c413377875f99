// The entry of the sign-in page (login.html), which the shell opens on "/login" when no session
// is stored. The page carries the sign-in form, drawn when the pages were built; it shows only
// where the shell has marked the start as signed out. Then the page's script, which takes a few
// hundred milliseconds to parse and run, starts after the form's first frame, so the person sees
// the form (and may type into it) meanwhile. Without the mark the script starts at once.
import "./styles.css";
import { readSettings } from "./lib/storage";

// A frame that never comes (a window not yet shown) must not hold the page's script back long.
const FRAME_WAIT_MS = 500;

let started = false;
function start(): void {
  if (started) return;
  started = true;
  void import("./main");
}

const root = document.documentElement;
if (root.dataset.firstScreen === "sign-in" && document.visibilityState === "visible") {
  // The first frame has the interface theme the page's script would set.
  const { theme } = readSettings();
  const dark = theme === "dark" || (theme === "system" && window.matchMedia?.("(prefers-color-scheme: dark)").matches);
  root.classList.toggle("dark", dark);
  requestAnimationFrame(() => setTimeout(start, 0));
  setTimeout(start, FRAME_WAIT_MS);
} else {
  start();
}
