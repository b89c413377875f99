// The settings pages. Each heavier page (photo crop, drag and drop, the developer tools) loads its
// code only when it is opened.
import { lazy } from "react";

export { ConnectionsSettings } from "./ConnectionsPage";
export { GeneralSettings, StorageSettings, SummarySettings, SupportSettings } from "./GeneralPages";

export const ProfileSettings = lazy(() => import("./ProfilePage").then((m) => ({ default: m.ProfileSettings })));
export const DevelopersSettings = lazy(() => import("./DevelopersPage").then((m) => ({ default: m.DevelopersSettings })));
export const TemplatesSettings = lazy(() => import("./TemplatesPages").then((m) => ({ default: m.TemplatesSettings })));
export const TemplateNewSettings = lazy(() => import("./TemplatesPages").then((m) => ({ default: m.TemplateNewSettings })));
export const TemplateSettings = lazy(() => import("./TemplatesPages").then((m) => ({ default: m.TemplateSettings })));
