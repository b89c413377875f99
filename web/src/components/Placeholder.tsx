import { Construction } from "lucide-react";
import type { ReactNode } from "react";
import { EmptyState, Page, PageHeader } from "./ui";

/** A screen whose content is still being built: its title and a calm note. */
export function Placeholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <Page>
      <PageHeader title={title} />
      <EmptyState icon={<Construction />} title="Coming soon" text="This screen is on its way." />
      {children}
    </Page>
  );
}
