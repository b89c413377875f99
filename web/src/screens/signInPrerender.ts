// The sign-in form written into the sign-in page when the pages are built. The shell opens that
// page when no session is stored, so the form paints before the page's script has run; the
// script's own form then takes its place, keeping what the person typed meanwhile.

export const PRERENDER_ID = "sign-in-prerender";

/** What the person did in the pre-rendered form. */
export interface PrerenderedSignIn {
  email: string;
  focused: boolean;
}

/** Removes the pre-rendered form and answers what it held; null when the page has none. */
export function takePrerenderedSignIn(doc: Document = document): PrerenderedSignIn | null {
  const holder = doc.getElementById(PRERENDER_ID);
  if (holder === null) return null;
  const input = holder.querySelector<HTMLInputElement>("input[name=email]");
  const taken = { email: input?.value ?? "", focused: input !== null && doc.activeElement === input };
  holder.remove();
  return taken;
}
