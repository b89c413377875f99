import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installContextMenuPolicy } from "./app/contextMenu";
import { StoredThemeSync } from "./app/settings";
import { VersionLine } from "./components/VersionLine";
import "./styles.css";
import "./dock.css";

installContextMenuPolicy();

createRoot(document.getElementById("dock-root")!).render(
  <StrictMode>
    <StoredThemeSync />
    <VersionLine />
  </StrictMode>,
);
