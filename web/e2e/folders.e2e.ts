// Folders: the sidebar tree, the dialogs with their clash texts, filing and dragging.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { fake, seed, signedIn } from "./main";
import { screenshot } from "./harness";
import { control } from "./setup";

async function folderMenu(page: Page, name: string, item: string) {
  const tree = page.getByRole("tree", { name: "Folder tree" });
  const row = tree.getByRole("treeitem", { name, exact: true }).first();
  await row.getByRole("link", { name, exact: true }).first().hover();
  await row.getByRole("button", { name: `More for ${name}` }).first().click();
  await page.getByRole("menuitem", { name: item }).click();
}

describe("folders", () => {
  it("creates, renames, moves and deletes folders, with the service's clash texts", async () => {
    await fake("folders", { folders: [{ id: "c", name: "Customers" }, { id: "a", name: "Acme", parent_id: "c" }, { id: "h", name: "Hiring" }] });
    const { page } = await signedIn("/");
    const tree = page.getByRole("tree", { name: "Folder tree" });
    await tree.getByText("Customers").waitFor();

    // Create at the top level; a clash is the service's 409.
    await page.getByRole("button", { name: "New folder" }).click();
    let dialog = page.getByRole("dialog", { name: "New folder" });
    await dialog.getByText("At the top level").waitFor();
    const create = dialog.getByRole("button", { name: "Create" });
    expect(await create.isDisabled()).toBe(true);
    await dialog.getByLabel("Name").fill("hiring");
    await create.click();
    await dialog.getByText("A folder with that name already exists here.").waitFor();
    await dialog.getByLabel("Name").fill("  Partners ");
    await dialog.getByLabel("Description").fill("  Calls with partners ");
    await create.click();
    await tree.getByText("Partners").waitFor();
    const posted = (await control.requests("/folders", "POST")).at(-1)!;
    expect(posted.body).toEqual({ name: "Partners", parent_id: null, description: "Calls with partners" });

    // A subfolder opens its parent.
    await folderMenu(page, "Customers", "New subfolder");
    dialog = page.getByRole("dialog", { name: "New folder" });
    await dialog.getByText("Inside Customers").waitFor();
    await dialog.getByLabel("Name").fill("Northwind");
    await dialog.getByRole("button", { name: "Create" }).click();
    await tree.getByRole("treeitem", { name: "Northwind" }).waitFor();

    // Edit sends only what changed.
    await folderMenu(page, "Hiring", "Edit");
    dialog = page.getByRole("dialog", { name: "Edit folder" });
    expect(await dialog.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
    await dialog.getByLabel("Description").fill("Interviews");
    // A refusal is said beside what was typed.
    await control.fault({ path: "/folders/h", method: "PATCH", status: 503, body: { error: { message: "Service unavailable" } } });
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("alert").getByText("Could not rename the folder.").waitFor();
    expect(await dialog.getByLabel("Description").inputValue()).toBe("Interviews");
    await screenshot(page, "folder-edit-refused");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    expect((await control.requests("/folders/h", "PATCH")).map((r) => r.body)).toEqual([{ description: "Interviews" }, { description: "Interviews" }]);

    // Move: a clash in the destination is the service's 409.
    await fake("folders", {
      folders: [
        { id: "c", name: "Customers" },
        { id: "a", name: "Acme", parent_id: "c" },
        { id: "h", name: "Hiring" },
        { id: "a2", name: "Acme", parent_id: "h" },
      ],
    });
    await page.reload();
    await page.getByRole("button", { name: "Expand Hiring" }).click();
    await folderMenu(page, "Acme", "Move to…");
    dialog = page.getByRole("dialog", { name: "Move “Acme”" });
    await dialog.getByText("Choose where this folder should live.").waitFor();
    expect(await dialog.getByRole("button", { name: "Move" }).isDisabled()).toBe(true);
    await dialog.getByRole("option", { name: "Hiring" }).click();
    await dialog.getByRole("button", { name: "Move" }).click();
    await dialog.getByText("A folder with that name already exists in the destination.").waitFor();
    await dialog.getByRole("option", { name: "Top level" }).click();
    await dialog.getByRole("button", { name: "Move" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(async () => (await tree.getByRole("treeitem", { name: "Acme" }).count())).toBe(2);

    // Delete: a subfolder that would clash in the destination is refused.
    await fake("folders", {
      folders: [
        { id: "c", name: "Customers" },
        { id: "x", name: "Acme", parent_id: "c" },
        { id: "a", name: "Acme" },
      ],
    });
    await page.reload();
    await folderMenu(page, "Customers", "Delete");
    dialog = page.getByRole("dialog", { name: "Delete “Customers”?" });
    await dialog.getByText("Its 1 subfolder will move to All meetings (unfiled). No meetings are deleted.").waitFor();
    await dialog.getByRole("button", { name: "Delete folder" }).click();
    await dialog.getByText("A subfolder would clash with a folder of the same name in the destination. Rename one and try again.").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await folderMenu(page, "Acme", "Delete");
    dialog = page.getByRole("dialog", { name: "Delete “Acme”?" });
    await dialog.getByText("This folder is empty. No meetings are deleted.").waitFor();
    await dialog.getByRole("button", { name: "Delete folder" }).click();
    await expect.poll(async () => (await control.requests("/folders/a", "DELETE")).length).toBe(1);
  });

  it("says a folder deleted elsewhere is gone, and its edit creates nothing", async () => {
    await fake("folders", { folders: [{ id: "c", name: "Customers" }, { id: "h", name: "Hiring" }] });
    const { page } = await signedIn("/");
    await folderMenu(page, "Hiring", "Edit");
    const dialog = page.getByRole("dialog", { name: "Edit folder" });
    await dialog.getByLabel("Description").fill("Interviews");
    // Deleted on another device while the dialog is open.
    await fake("folders", { folders: [{ id: "c", name: "Customers" }] });
    const save = dialog.getByRole("button", { name: "Save" });
    await save.click();
    const gone = "This folder has been deleted, so it can’t be changed.";
    await dialog.getByRole("alert").getByText(gone).waitFor();
    // The refusal reads the tree again: the folder leaves it, the dialog still says why.
    await page.getByRole("tree", { name: "Folder tree" }).getByText("Hiring").waitFor({ state: "detached" });
    await dialog.getByRole("alert").getByText(gone).waitFor();
    expect(await save.isDisabled()).toBe(true);
    await dialog.getByLabel("Name").press("Enter");
    expect(await dialog.getByLabel("Description").inputValue()).toBe("Interviews");
    await screenshot(page, "folder-edit-gone");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await control.requests("/folders", "POST")).toHaveLength(0);
  });

  it("leaves a folder dialog at once while its request is out, and still shows the late answer", async () => {
    await fake("folders", { folders: [{ id: "c", name: "Customers" }, { id: "h", name: "Hiring" }] });
    const { page } = await signedIn("/");
    const tree = page.getByRole("tree", { name: "Folder tree" });
    await tree.getByText("Hiring").waitFor();
    // Holds the next request of `path`; the returned wait ends once that request has arrived.
    const held = async (path: string, method: string, fault: Record<string, unknown> = {}) => {
      const before = (await control.requests(path, method)).length;
      await control.fault({ path, method, hold: true, ...fault });
      return async () => {
        await expect.poll(async () => (await control.requests(path, method)).length).toBe(before + 1);
      };
    };

    // Escape leaves a create that waits; its success shows in the tree once it comes.
    await page.getByRole("button", { name: "New folder" }).click();
    let dialog = page.getByRole("dialog", { name: "New folder" });
    await dialog.getByLabel("Name").fill("Partners");
    let sent = await held("/folders", "POST");
    await dialog.getByRole("button", { name: "Create" }).click();
    await sent();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await control.release({ path: "/folders" });
    await tree.getByText("Partners").waitFor();

    // Cancel leaves a rename that waits.
    await folderMenu(page, "Hiring", "Edit");
    dialog = page.getByRole("dialog", { name: "Edit folder" });
    await dialog.getByLabel("Name").fill("Recruiting");
    sent = await held("/folders/h", "PATCH");
    await dialog.getByRole("button", { name: "Save" }).click();
    await sent();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await control.release({ path: "/folders/h" });
    await tree.getByText("Recruiting").waitFor();

    // A refusal that comes after the dialog went is told as a notice.
    await folderMenu(page, "Customers", "Edit");
    dialog = page.getByRole("dialog", { name: "Edit folder" });
    await dialog.getByLabel("Name").fill("Clients");
    sent = await held("/folders/c", "PATCH", { status: 503 });
    await dialog.getByRole("button", { name: "Save" }).click();
    await sent();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await control.release({ path: "/folders/c" });
    await page.getByText("Could not rename the folder.").waitFor();
    await tree.getByText("Customers").waitFor();

    // Text typed while a save waits stays in the dialog, ready to save in turn.
    await folderMenu(page, "Customers", "Edit");
    dialog = page.getByRole("dialog", { name: "Edit folder" });
    await dialog.getByLabel("Name").fill("Clients");
    sent = await held("/folders/c", "PATCH");
    await dialog.getByRole("button", { name: "Save" }).click();
    await sent();
    await dialog.getByLabel("Description").fill("Calls with clients");
    await control.release({ path: "/folders/c" });
    // The saved name shows in the tree (hidden from the accessibility tree behind the dialog).
    await page.locator('[role="tree"]').getByText("Clients").waitFor();
    await dialog.locator("[aria-busy]").waitFor({ state: "detached" });
    expect(await dialog.getByLabel("Name").inputValue()).toBe("Clients");
    expect(await dialog.getByLabel("Description").inputValue()).toBe("Calls with clients");
    await screenshot(page, "folder-edit-typed-while-saving");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    expect((await control.requests("/folders/c", "PATCH")).map((r) => r.body)).toEqual([
      { name: "Clients" },
      { name: "Clients" },
      { description: "Calls with clients" },
    ]);

    // Escape leaves a delete that waits; the folder leaves the tree once it is done.
    await folderMenu(page, "Recruiting", "Delete");
    dialog = page.getByRole("dialog", { name: "Delete “Recruiting”?" });
    sent = await held("/folders/h", "DELETE");
    await dialog.getByRole("button", { name: "Delete folder" }).click();
    await sent();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await control.release({ path: "/folders/h" });
    await tree.getByText("Recruiting").waitFor({ state: "detached" });
  });

  it("offers no subfolder below the fourth level and keeps folders on a parent cycle", async () => {
    await fake("folders", {
      folders: [
        { id: "1", name: "One" },
        { id: "2", name: "Two", parent_id: "1" },
        { id: "3", name: "Three", parent_id: "2" },
        { id: "4", name: "Four", parent_id: "3" },
        { id: "p", name: "Ping", parent_id: "q" },
        { id: "q", name: "Pong", parent_id: "p" },
      ],
    });
    const { page } = await signedIn("/folders/4");
    const tree = page.getByRole("tree", { name: "Folder tree" });
    // Opening a folder's page opens its ancestors.
    await tree.getByRole("treeitem", { name: "Four" }).waitFor();
    await tree.getByText("Ping").waitFor();
    await page.getByRole("button", { name: "Folder actions" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).waitFor();
    expect(await page.getByRole("menuitem", { name: "New subfolder" }).count()).toBe(0);
  });

  it("files a meeting from its row in a narrow window, creates a folder from the picker, and rolls back a refusal", async () => {
    await seed(12);
    // Under 640 px the row's control shows the folder as its icon, named for the folder.
    const { page } = await signedIn("/folders/meetings", { width: 600, height: 700 });
    const row = page.getByRole("listitem").filter({ hasText: "Budget planning 2027" }).first();
    await row.getByRole("button", { name: "Select folder" }).click();
    const picker = page.getByRole("combobox", { name: "Search or create a folder" });
    await picker.fill("customers");
    expect(await page.getByRole("option", { name: /^Create/ }).count()).toBe(0);
    await picker.fill("Finance");
    await page.getByRole("option", { name: "Create “Finance”" }).click();
    await row.getByRole("button", { name: "Folder: Finance" }).waitFor();
    const puts = await control.requests(`/meetings/5eed0000-0000-4000-8000-000000000009`, "PUT");
    expect(puts.at(-1)!.body.folder_id).toEqual(expect.any(String));

    await control.fault({ path: "/meetings/5eed0000-0000-4000-8000-000000000009", method: "PUT", status: 500 });
    await row.getByRole("button", { name: "Folder: Finance" }).click();
    await page.getByRole("option", { name: "No folder" }).click();
    await page.getByText("Could not update this meeting. Please try again.").waitFor();
    await row.getByRole("button", { name: "Folder: Finance" }).waitFor();
  });

  it("drags a meeting onto a folder and a subfolder onto All meetings", async () => {
    await seed(12);
    const { page } = await signedIn("/folders/meetings");
    const row = page.getByRole("listitem").filter({ hasText: "Budget planning 2027" }).first();
    const target = page.getByRole("tree", { name: "Folder tree" }).getByRole("treeitem", { name: "Hiring" }).first();
    await row.waitFor();
    await dragTo(page, row.getByRole("link"), target.getByRole("link", { name: "Hiring" }));
    await page.getByText("Moved to Hiring").waitFor();
    await row.getByRole("button", { name: "Folder: Hiring" }).waitFor();

    // Dropping onto its own folder is not accepted: nothing is sent. The next drop's request,
    // sent after it, is the mark that anything this drop sent would have been seen by then.
    const before = (await control.requests("/meetings/5eed0000-0000-4000-8000-000000000009", "PUT")).length;
    await dragTo(page, row.getByRole("link"), target.getByRole("link", { name: "Hiring" }));

    await page.getByRole("button", { name: "Expand Product" }).click();
    const sub = page.getByRole("treeitem", { name: "Design reviews" }).getByRole("link", { name: "Design reviews" });
    await dragTo(page, sub, page.getByRole("link", { name: /^All meetings/ }));
    await page.getByText("Moved to the top level").waitFor();
    expect((await control.requests("/folders/f-design", "PATCH")).at(-1)!.body).toEqual({ parent_id: null });
    expect(await control.requests("/meetings/5eed0000-0000-4000-8000-000000000009", "PUT")).toHaveLength(before);
  });

  it("keeps an open folder's meetings inside the sidebar, long titles cut short", async () => {
    await seed(12);
    await control.meeting({
      id: "5eed0000-0000-4000-8000-0000000000ff",
      title: "Quarterly planning with the leadership team and every regional lead",
      folder_id: "f-hiring",
      created_at: new Date().toISOString(),
      transcribe_status: "completed",
    });
    const { page } = await signedIn("/folders/meetings");
    const tree = page.getByRole("tree", { name: "Folder tree" });
    await tree.getByRole("button", { name: "Expand Hiring" }).click();
    const link = tree.getByRole("link", { name: /^Quarterly planning/ });
    await link.waitFor();
    const [row, section] = await Promise.all([link.boundingBox(), page.getByRole("region", { name: "Folders" }).boundingBox()]);
    expect(row!.x + row!.width).toBeLessThanOrEqual(section!.x + section!.width + 0.5);
  });

  it("acts on outside drops only for known items", async () => {
    await seed(12);
    const { page } = await signedIn("/folders/meetings");
    await page.getByRole("list", { name: "Meetings" }).waitFor();
    const drop = (data: string) =>
      page.getByRole("treeitem", { name: "Hiring" }).locator("div").first().evaluate((el, d) => {
        const transfer = new DataTransfer();
        transfer.setData("application/x-tev-organization", d);
        el.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
        el.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, data);
    await drop(JSON.stringify({ kind: "meeting", meetingId: "not-a-known-meeting", folderId: null }));
    await drop("{not json");
    await drop(JSON.stringify({ kind: "folder", folderId: "no-such-folder" }));
    // A known meeting's drop after them is sent: once it is done, anything the drops before it
    // sent would have been seen.
    await drop(JSON.stringify({ kind: "meeting", meetingId: "5eed0000-0000-4000-8000-000000000009", folderId: null }));
    await page.getByText("Moved to Hiring").waitFor();
    expect(await control.requests("/meetings/5eed0000-0000-4000-8000-000000000009", "PUT")).toHaveLength(1);
    expect(await control.requests("/meetings/not-a-known-meeting", "PUT")).toHaveLength(0);
    expect(await control.requests("/folders/no-such-folder", "PATCH")).toHaveLength(0);
  });
});

/** A pointer drag in small steps (the drag starts after a few pixels). */
async function dragTo(page: Page, from: ReturnType<Page["locator"]>, to: ReturnType<Page["locator"]>) {
  const a = (await from.boundingBox())!;
  const b = (await to.boundingBox())!;
  await page.mouse.move(a.x + 20, a.y + a.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 12; i++) {
    await page.mouse.move(a.x + 20 + ((b.x + 20 - a.x - 20) * i) / 12, a.y + a.height / 2 + ((b.y + b.height / 2 - a.y - a.height / 2) * i) / 12);
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
}
