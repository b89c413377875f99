import { describe, expect, it } from "vitest";
import { control, MEETING_ID } from "./setup";
import { openSignedIn } from "./signed-in";

describe("Files made from a meeting", () => {
  it("lists them, shows one, downloads it through the shell and deletes another", async () => {
    await control.call("POST", "/__fake-artifacts/seed", { meeting_id: MEETING_ID });
    const saved: Array<{ name: string; size: number }> = [];
    const { page, errors } = await openSignedIn(`/meetings/${MEETING_ID}#created`, {
      handler: (cmd, args, headers) => {
        if (cmd !== "save_file") return undefined;
        saved.push({ name: decodeURIComponent(headers?.["x-tev-file-name"] ?? ""), size: (args as { bytes: number[] }).bytes.length });
        return true;
      },
    });
    const section = page.getByRole("region", { name: "Created" });
    await section.waitFor();
    // One tile per file with its versions; the newest version leads.
    await section.getByText("6 slides · Ink · 2 versions").waitFor();
    await section.getByText("Laying out your report…").waitFor();
    await section.getByText("Couldn’t make your infographic").waitFor();
    await section.getByRole("button", { name: "Try again" }).waitFor();

    await section.getByRole("button", { name: "Open Launch plan" }).click();
    const viewer = page.getByRole("dialog", { name: "Launch plan" });
    await viewer.getByRole("heading", { name: "What’s in it" }).waitFor();
    await viewer.getByText("What ships on Friday").waitFor();
    await viewer.getByRole("button", { name: "Version 2 · Latest" }).waitFor();
    await viewer.getByRole("button", { name: "Download" }).click();
    await expect.poll(() => saved.length, { timeout: 20_000 }).toBe(1);
    expect(saved[0].name).toBe("Launch plan.pptx");
    expect(saved[0].size).toBeGreaterThan(0);
    await page.keyboard.press("Escape");

    await section.getByRole("button", { name: "File actions" }).last().click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const question = page.getByRole("dialog", { name: "Delete “Q4 at a glance”?" });
    await question.getByText("It will be removed from this note. This can’t be undone.").waitFor();
    await question.getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => section.getByText("Q4 at a glance").count(), { timeout: 20_000 }).toBe(0);
    expect(await control.requests()).toEqual(expect.arrayContaining([expect.objectContaining({ method: "DELETE" })]));
    expect(errors).toEqual([]);
  });

  it("opens the address in the browser when the file cannot be fetched", async () => {
    const [file] = (
      await control.call<{ artifacts: Array<{ id: string }> }>("POST", "/__fake-artifacts/seed", { meeting_id: MEETING_ID, files: [{ title: "Deck", skill: "slides" }] })
    ).artifacts;
    await control.fault({ path: `/__fake-files/${file.id}`, status: 500 });
    const saved: unknown[] = [];
    const { page } = await openSignedIn(`/meetings/${MEETING_ID}`, {
      handler: (cmd) => (cmd === "save_file" ? (saved.push(cmd), true) : undefined),
    });
    await page.getByRole("button", { name: "Open Deck" }).click();
    // Outside addresses leave through window.open (the shell hands them to the browser).
    await page.evaluate(() => {
      const w = window as unknown as { __opened: string[] };
      w.__opened = [];
      window.open = (url?: string | URL) => (w.__opened.push(String(url)), null);
    });
    await page.getByRole("dialog", { name: "Deck" }).getByRole("button", { name: "Download" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened), { timeout: 20_000 }).toEqual([expect.stringContaining(`/__fake-files/${file.id}`)]);
    expect(saved).toEqual([]);
  });
});
