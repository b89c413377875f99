import { Placeholder } from "../../components/Placeholder";

export function GeneralSettings() {
  return <Placeholder title="General" />;
}
export function ProfileSettings() {
  return <Placeholder title="Profile" />;
}
export function SummarySettings() {
  return <Placeholder title="Summary" />;
}
export function TemplatesSettings() {
  return <Placeholder title="Templates" />;
}
export function TemplateNewSettings() {
  return <Placeholder title="New template" />;
}
export function TemplateSettings({ templateId: _id }: { templateId: string }) {
  return <Placeholder title="Template" />;
}
export function StorageSettings() {
  return <Placeholder title="Storage" />;
}
export function ConnectionsSettings() {
  return <Placeholder title="Connections" />;
}
export function SupportSettings() {
  return <Placeholder title="Support" />;
}
export function DevelopersSettings() {
  return <Placeholder title="Developers" />;
}
