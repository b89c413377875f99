let taken: { path: string; params: string } | null = null;

/**
 * Reads the location's fragment as a query string, then removes it without a navigation. A
 * second read for the same address (a screen mounted again) gets the same values.
 */
export function takeFragmentParams(): URLSearchParams {
  const path = window.location.pathname + window.location.search;
  const hash = window.location.hash.replace(/^#/, "");
  if (hash === "" && taken !== null && taken.path === path) return new URLSearchParams(taken.params);
  taken = { path, params: hash };
  if (hash !== "") {
    window.history.replaceState(window.history.state, "", path);
  }
  return new URLSearchParams(hash);
}
