import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { VersionLine } from "./components/VersionLine";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <VersionLine />
  </StrictMode>,
);
