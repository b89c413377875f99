// Importing a recording file from the page: the dialog, the queue, storage retries and chunks
// the storage lost.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { AccountShell } from "./account-shell";
import { installFakeShell } from "./harness";
import { control, env, newPage } from "./setup";

const LONG = { timeout: 30_000 };

function m4a(size = 64 * 1024): Buffer {
  const bytes = Buffer.alloc(size, 7);
  bytes.write("\0\0\0\x20ftypM4A \0\0\0\0", 0, "latin1");
  return bytes;
}

async function openHome(): Promise<{ page: Page; errors: string[] }> {
  const shell = new AccountShell(control);
  await shell.signIn();
  const { page, errors } = await newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await installFakeShell(page, (cmd, args) => shell.handle(cmd, args));
  await page.goto(`${env.origin}/`);
  return { page, errors };
}

async function importFile(page: Page, name: string, buffer: Buffer) {
  await page.getByRole("button", { name: "Upload audio" }).click(LONG);
  const dialog = page.getByRole("dialog", { name: "Upload an audio file" });
  await dialog.getByLabel("Audio file").setInputFiles({ name, mimeType: "audio/mp4", buffer });
  return dialog;
}

async function storageRequests(): Promise<Array<{ content_type: string; upsert: string; size: number }>> {
  return (await control.call("GET", "/__fake-meetings/storage-requests")).requests;
}

describe("import of recording files", () => {
  it("sends the file after two storage failures and confirms it", async () => {
    await control.call("POST", "/__fake-meetings/storage-fault", { times: 2, status: 500 });
    const { page, errors } = await openHome();
    const dialog = await importFile(page, "team__weekly_sync.m4a", m4a());
    await dialog.getByText("M4A · 64 KB").waitFor();
    expect(await dialog.getByLabel("Title").inputValue()).toBe("team weekly sync");
    await dialog.getByRole("button", { name: "Upload" }).click();
    await page.getByRole("list", { name: "Uploads" }).getByText("team weekly sync").waitFor();
    await page.getByText("“team weekly sync” uploaded").waitFor(LONG);
    expect(await page.getByRole("list", { name: "Uploads" }).count()).toBe(0);
    const puts = await storageRequests();
    expect(puts.map((p) => [p.content_type, p.upsert, p.size])).toEqual([
      ["audio/mp4", "false", 65536],
      ["audio/mp4", "false", 65536],
      ["audio/mp4", "false", 65536],
    ]);
    const [create] = await control.requests("/meetings", "POST");
    expect(create.body).toMatchObject({
      title: "team weekly sync",
      number_of_chunks: 1,
      source: "upload",
      file: { name: "team__weekly_sync.m4a", content_type: "audio/mp4", size_bytes: 65536 },
    });
    expect(typeof create.body.recorded_at).toBe("string");
    expect(errors).toEqual([]);
  });

  it("uploads again when storage lost the file, once", async () => {
    await control.call("POST", "/__fake-meetings/next-create", { lose_chunk: 0 });
    const { page } = await openHome();
    const dialog = await importFile(page, "call.m4a", m4a());
    await dialog.getByRole("button", { name: "Upload" }).click();
    await page.getByText("“call” uploaded").waitFor(LONG);
    const reasks = (await control.requests()).filter((r) => r.path.endsWith("/re-request-upload-urls"));
    expect(reasks.map((r) => r.body)).toEqual([{ chunk_indices: [0] }]);
    expect(await storageRequests()).toHaveLength(2);
  });

  it("fails when the file goes missing twice, and can be tried again", async () => {
    await control.call("POST", "/__fake-meetings/next-create", { lose_chunk: 0, lose_times: 2 });
    const { page } = await openHome();
    const dialog = await importFile(page, "call.m4a", m4a());
    await dialog.getByRole("button", { name: "Upload" }).click();
    const queue = page.getByRole("list", { name: "Uploads" });
    await queue.getByText("The file didn’t finish uploading.").waitFor(LONG);
    await queue.getByRole("button", { name: "Retry" }).click();
    await page.getByText("“call” uploaded").waitFor(LONG);
    // The failed attempt's meeting is deleted before the new one is made.
    expect(await control.requests("/meetings", "POST")).toHaveLength(2);
    expect((await control.requests()).filter((r) => r.method === "DELETE" && r.path.startsWith("/meetings/"))).toHaveLength(1);
  });

  it("does not retry a storage refusal", async () => {
    await control.call("POST", "/__fake-meetings/storage-fault", { times: 1, status: 403, body: "<Error><Code>AccessDenied</Code></Error>" });
    const { page } = await openHome();
    const dialog = await importFile(page, "call.m4a", m4a());
    await dialog.getByRole("button", { name: "Upload" }).click();
    const queue = page.getByRole("list", { name: "Uploads" });
    await queue.getByText("Storage refused this file.").waitFor(LONG);
    expect(await storageRequests()).toHaveLength(1);
    await queue.getByRole("button", { name: "Remove call" }).click();
    await queue.waitFor({ state: "detached" });
  });

  it("refuses a file that is not audio or video before any request", async () => {
    const { page } = await openHome();
    const dialog = await importFile(page, "notes.m4a", Buffer.from("just some text, not a recording"));
    await dialog.getByText("This isn’t an audio or video file Tev can transcribe.").waitFor();
    expect(await dialog.getByRole("button", { name: "Upload" }).isDisabled()).toBe(true);
    expect(await control.requests("/meetings", "POST")).toEqual([]);
  });

  it("says when a file cannot be read and lets another be chosen", async () => {
    const { page, errors } = await openHome();
    // The file went away between the choice and the read.
    await page.evaluate(() => {
      const read = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () {
        Blob.prototype.arrayBuffer = read;
        return Promise.reject(new DOMException("A requested file could not be read.", "NotReadableError"));
      };
    });
    const dialog = await importFile(page, "gone.m4a", m4a());
    await dialog.getByText("Tev couldn’t read this file. Choose another one.").waitFor();
    expect(await dialog.getByRole("button", { name: "Upload" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Select audio file" }).waitFor();
    expect(await dialog.getByRole("button", { name: "Select audio file" }).isEnabled()).toBe(true);
    await dialog.getByLabel("Audio file").setInputFiles({ name: "standup.m4a", mimeType: "audio/mp4", buffer: m4a() });
    await dialog.getByText("M4A · 64 KB").waitFor();
    expect(await dialog.getByRole("button", { name: "Upload" }).isEnabled()).toBe(true);
    expect(errors).toEqual([]);
  });

  it("takes a file dropped anywhere on the dialog in place of the chosen one", async () => {
    const { page, errors } = await openHome();
    const dialog = await importFile(page, "first_call.m4a", m4a());
    await dialog.getByText("first_call.m4a").waitFor();
    const dropped = await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      const bytes = new Uint8Array(2048);
      bytes.set([0x49, 0x44, 0x33, 0x04]); // "ID3": an MP3
      transfer.items.add(new File([bytes], "second_call.mp3", { type: "audio/mpeg" }));
      return transfer;
    });
    // Onto the title field, away from the drop area: with a file chosen the dialog still says a
    // drop is taken, and stops saying so when the drag leaves it.
    const title = dialog.getByLabel("Title");
    const dropHere = dialog.getByText("Drop to upload");
    await title.dispatchEvent("dragenter", { dataTransfer: dropped });
    await title.dispatchEvent("dragover", { dataTransfer: dropped });
    await dropHere.waitFor();
    await title.dispatchEvent("dragleave", { dataTransfer: dropped });
    await dropHere.waitFor({ state: "detached" });
    await title.dispatchEvent("dragover", { dataTransfer: dropped });
    await dropHere.waitFor();
    await title.dispatchEvent("drop", { dataTransfer: dropped });
    await dropHere.waitFor({ state: "detached" });
    await dialog.getByText("second_call.mp3").waitFor();
    await dialog.getByText("MP3 · 2 KB").waitFor();
    expect(await dialog.getByText("first_call.m4a").count()).toBe(0);
    expect(await title.inputValue()).toBe("second call");
    expect(new URL(page.url()).origin).toBe(env.origin);
    expect(errors).toEqual([]);
  });
});
