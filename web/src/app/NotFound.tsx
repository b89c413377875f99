import { Link } from "@tanstack/react-router";
import { Compass } from "lucide-react";
import { Button, Card, EmptyState } from "../components/ui";

const TITLE = "We can’t find that page";
const TEXT = "The link may be out of date, or the page may have moved.";

/** Inside the signed-in shell. */
export function NotFoundInShell() {
  return (
    <EmptyState
      className="py-24"
      icon={<Compass />}
      title={TITLE}
      text={TEXT}
      action={
        <Button asChild variant="primary">
          <Link to="/">Go home</Link>
        </Button>
      }
    />
  );
}

/** Outside the shell: the same texts on a card. */
export function NotFoundCard() {
  return (
    <main className="grid min-h-screen place-items-center p-6">
      <Card className="w-[min(420px,92vw)] p-2">
        <NotFoundInShell />
      </Card>
    </main>
  );
}
