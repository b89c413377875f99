import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installContextMenuPolicy } from "./lib/contextMenu";
import { StoredThemeSync } from "./shell/settings";
import { startMeetingStore } from "./features/detection/store";
import { DockApp } from "./features/recorder/dock/DockApp";
import { recorderSnapshot, startRecorderStore } from "./features/recorder/store";
import "./styles.css";
import "./dock.css";

installContextMenuPolicy();
startRecorderStore({ notices: false });
startMeetingStore({ notices: false, recorder: () => recorderSnapshot().status });

createRoot(document.getElementById("dock-root")!).render(
  <StrictMode>
    <StoredThemeSync />
    <DockApp />
  </StrictMode>,
);
