/** Reads the location's fragment as a query string, then removes it without a navigation. */
export function takeFragmentParams(): URLSearchParams {
  const hash = window.location.hash.replace(/^#/, "");
  const params = new URLSearchParams(hash);
  if (hash !== "") {
    window.history.replaceState(window.history.state, "", window.location.pathname + window.location.search);
  }
  return params;
}
