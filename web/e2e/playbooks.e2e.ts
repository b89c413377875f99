import { describe, expect, it } from "vitest";
import { control, env } from "./setup";
import { openSignedIn } from "./signed-in";

describe("Playbooks", () => {
  it("runs a test of the playbook being edited, and Stop ends it", async () => {
    const { page, errors } = await openSignedIn("/playbooks/new");
    await page.getByRole("heading", { name: "New playbook" }).waitFor();
    await page.getByLabel("Name").fill("Board brief");
    await page.getByLabel("Prompt").fill("Sum up the decisions for the board.");
    await page.getByRole("button", { name: "Test run" }).click();
    const panel = page.getByRole("region", { name: "Test run" });
    await panel.getByText("Run the test to see what Tev writes.").waitFor();
    await panel.getByLabel("Input for this run (optional)").fill("Q4");
    await panel.getByRole("button", { name: "Run test" }).click();
    await panel.getByText("A second finding").waitFor();
    const [sent] = await control.requests("/playbooks/test", "POST");
    expect(sent.body).toMatchObject({ prompt: "Sum up the decisions for the board.", name: "Board brief", input: "Q4", scope: "global", stream_features: ["ping", "sources", "artifacts"] });

    // A change after the run is pointed out; a slow run can be stopped.
    await page.getByLabel("Prompt").fill("Sum up slowly.");
    await panel.getByText("Your playbook changed since this run. Run it again to see the difference.").waitFor();
    await panel.getByRole("button", { name: "Run again" }).click();
    await panel.getByText("Line 1.", { exact: false }).waitFor();
    await panel.getByRole("button", { name: "Stop" }).click();
    await panel.getByText("Stopped. What Tev wrote before you stopped it is above.").waitFor();
    expect(errors).toEqual([]);
  });

  it("checks the fields before saving, then saves and opens the new playbook", async () => {
    const { page } = await openSignedIn("/playbooks/new");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Give the playbook a name.").waitFor();
    await page.getByText("Write the prompt Tev should follow.").waitFor();
    await page.getByLabel("Name").fill("Café’s weekly recap!");
    await page.getByLabel("Prompt").fill("Recap my week.");
    await page.getByLabel("Command").fill("bad--command");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Use lowercase letters, numbers and single dashes, like write-tldr.").waitFor();
    await page.getByLabel("Command").fill("");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Café’s weekly recap!" }).waitFor();
    const [created] = await control.requests("/playbooks", "POST");
    expect(created.body).toMatchObject({ name: "Café’s weekly recap!", slug: "cafes-weekly-recap", prompt: "Recap my week." });
    expect(created.body).not.toHaveProperty("description");
  });

  it("offers the file kinds and themes of the catalog, by the catalog's names", async () => {
    const theme = (id: string, name: string) => ({ id, name, dark: id === "ink", background: "#FFFFFF", accent: "#C4693F", text: "#1A1C1F" });
    await control.fault({
      path: "/artifacts/catalog",
      method: "GET",
      status: 200,
      times: 5,
      body: {
        skills: [
          { id: "slides", name: "Deck", description: "A deck", kind: "pptx", extension: "pptx", default_theme: "ink" },
          { id: "document", name: "Word document", description: "A .docx", kind: "docx", extension: "docx", default_theme: "clay" },
        ],
        themes: [theme("clay", "Terracotta"), theme("ink", "Midnight"), theme("slate", "Slate")],
      },
    });
    const { page, errors } = await openSignedIn("/playbooks/new");
    const kinds = page.getByRole("radiogroup", { name: "Makes a file" });
    await kinds.getByRole("radio", { name: "Deck" }).waitFor({ timeout: 20_000 });
    expect(await kinds.getByRole("radio").allInnerTexts()).toEqual(["No file", "Deck", "Word document"]);
    await kinds.getByRole("radio", { name: "Deck" }).click();
    const themes = page.getByRole("radiogroup", { name: "Theme" });
    expect(await themes.getByRole("radio").allInnerTexts()).toEqual(["Default", "Terracotta", "Midnight", "Slate"]);
    const chosenTheme = () => page.evaluate(() => localStorage.getItem("tev.artifactTheme.v1:user-1"));
    // A theme picked in edits that are then thrown away is not remembered as the person's choice.
    await themes.getByRole("radio", { name: "Terracotta" }).click();
    await page.getByRole("link", { name: "Playbooks" }).first().click();
    await page.getByRole("dialog", { name: "Discard unsaved changes?" }).getByRole("button", { name: "Discard changes" }).click();
    await page.waitForURL(/\/playbooks$/);
    expect(await chosenTheme()).toBeNull();

    await page.goto(`${env.origin}/playbooks/new`);
    await kinds.getByRole("radio", { name: "Deck" }).click({ timeout: 20_000 });
    await themes.getByRole("radio", { name: "Midnight" }).click();
    await page.getByLabel("Name").fill("Board deck");
    await page.getByLabel("Prompt").fill("Make a deck of the decisions.");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Board deck" }).waitFor();
    // The playbook's page names the theme as the catalog does.
    await page.getByText("Makes slides from one meeting at a time, in the Midnight theme.").waitFor();
    const [created] = await control.requests("/playbooks", "POST");
    expect(created.body).toMatchObject({ skill: "slides", skillOptions: { theme: "ink" } });
    // Saved, the pick becomes the theme of the person's next files.
    expect(JSON.parse((await chosenTheme()) ?? "null")).toEqual({ theme: "ink" });
    expect(errors).toEqual([]);
  });

  it("picks the apps a playbook uses, and an edit sends only the changed apps", async () => {
    const { page, errors } = await openSignedIn("/playbooks/new");
    await page.getByLabel("Name").fill("Post the decisions");
    await page.getByLabel("Prompt").fill("Post the decisions to the team.");
    const apps = page.getByRole("group", { name: "Apps" });
    // The requirement is offered only once an app is chosen.
    expect(await apps.getByRole("switch", { name: "Needs one of these apps to run" }).count()).toBe(0);
    await apps.getByRole("checkbox", { name: /Notion/ }).check();
    await apps.getByRole("checkbox", { name: /Slack/ }).check();
    await apps.getByRole("switch", { name: "Needs one of these apps to run" }).click();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Post the decisions" }).waitFor();
    await page.getByText("Needs one of these apps to run").waitFor();
    const [created] = await control.requests("/playbooks", "POST");
    expect(created.body).toMatchObject({ toolkits: ["notion", "slack"], requiresToolkits: true });

    await page.getByRole("link", { name: "Edit" }).click();
    await page.getByRole("heading", { name: "Edit playbook" }).waitFor();
    await page.getByRole("group", { name: "Apps" }).getByRole("checkbox", { name: /Slack/ }).uncheck();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Post the decisions" }).waitFor();
    const id = new URL(page.url()).pathname.split("/").pop();
    const [updated] = await control.requests(`/playbooks/${id}`, "PUT");
    expect(updated.body).toEqual({ toolkits: ["notion"] });
    expect(errors).toEqual([]);
  });

  it("shares an own playbook by link, opens the link, and stops sharing", async () => {
    const { page, errors } = await openSignedIn("/playbooks?tab=mine");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.getByRole("link", { name: /Standup notes/ }).click();
    await page.getByRole("heading", { name: "Standup notes" }).waitFor();
    await page.getByRole("button", { name: "Copy link" }).click();
    await page.getByText("Link copied").waitFor();
    await page.getByText("Link sharing is on.", { exact: false }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const token = /\/playbooks\/shared\/([^/]+)$/.exec(copied)?.[1];
    expect(token).toBeTruthy();

    await page.goto(page.url().replace(/\/playbooks\/.*$/, `/playbooks/shared/${token}`));
    await page.getByRole("dialog", { name: "Your shared playbook" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Playbooks" }).waitFor();

    await page.goBack();
    await page.goBack();
    await page.getByRole("heading", { name: "Standup notes" }).waitFor();
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Stop sharing" }).click();
    await page.getByText("Link sharing is off. The old link no longer works.").waitFor();
    await page.goto(page.url().replace(/\/playbooks\/.*$/, `/playbooks/shared/${token}`));
    await page.getByText("This link is no longer active").waitFor();
    expect(errors).toEqual([]);
  });

  it("test-runs a playbook shared by someone else with its share token", async () => {
    const { page, errors } = await openSignedIn("/playbooks/shared/shared-by-sam");
    const dialog = page.getByRole("dialog", { name: "Shared playbook" });
    await dialog.getByText("Client debrief", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Test run" }).click();
    const panel = dialog.getByRole("region", { name: "Test run" });
    await panel.getByText("Test runs don’t save anything, and Tev won’t change anything in your apps.").waitFor();
    await panel.getByRole("button", { name: "Run test" }).click();
    await panel.getByText("A second finding").waitFor();
    const [sent] = await control.requests("/playbooks/test", "POST");
    expect(sent.body).toMatchObject({ shareToken: "shared-by-sam", prompt: "Debrief my client calls.", name: "Client debrief", scope: "global" });
    expect(sent.body).not.toHaveProperty("playbookId");
    expect(errors).toEqual([]);
  });

  it("shows usage counts and saves a playbook from Discover", async () => {
    const { page } = await openSignedIn("/playbooks");
    await page.getByText("1.9k uses").first().waitFor();
    await page.getByText("12k uses").first().waitFor();
    await page.getByText("1.2M uses").first().waitFor();
    await page.getByRole("link", { name: /Key decisions/ }).first().click();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Saved to My playbooks.").waitFor();
    await page.getByRole("button", { name: "Saved" }).waitFor();
  });

  it("closing the window asks only when the editor holds changes", async () => {
    for (const [change, asks] of [
      [false, false],
      [true, true],
    ] as const) {
      const { page } = await openSignedIn("/playbooks/new");
      const name = page.getByLabel("Name");
      // A click first: the browser asks before unloading only a page the person has used.
      await name.click({ timeout: 20_000 });
      if (change) await name.fill("Weekly recap");
      const asked: string[] = [];
      page.on("dialog", (d) => {
        asked.push(d.type());
        void d.accept();
      });
      const closed = page.waitForEvent("close");
      await page.close({ runBeforeUnload: true });
      await closed;
      expect(asked).toEqual(asks ? ["beforeunload"] : []);
    }
  });
});
