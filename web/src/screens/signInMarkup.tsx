// Run when the pages are built, never in a page: the sign-in page's pre-rendered form.
import { renderToStaticMarkup } from "react-dom/server";
import { SignInCard } from "./SignInCard";
import { PRERENDER_ID } from "./signInPrerender";

/** The first step of the sign-in form, as the page's own script draws it, in its holder. */
export function signInMarkup(): string {
  const card = renderToStaticMarkup(<SignInCard email="" code="" step="email" busy={false} error={null} />);
  return `<div id="${PRERENDER_ID}">${card}</div>`;
}
