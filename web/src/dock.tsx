import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { VersionLine } from "./components/VersionLine";
import "./dock.css";

createRoot(document.getElementById("dock-root")!).render(
  <StrictMode>
    <VersionLine />
  </StrictMode>,
);
