// The main page's first script (index.html), built apart from the page's own so that it stays
// small and runs as soon as the page is parsed, while the page's script (several hundred
// kilobytes) still loads: it opens the connection to the service and asks the shell about the
// session, and the account check there finds the answers ready.
import { beginStartupCalls } from "./lib/api/startupCalls";

beginStartupCalls();
