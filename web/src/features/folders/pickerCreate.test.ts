import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { ApiError } from "../../lib/api/errors";
import { folderSchema, type Folder } from "../../lib/api/readers";
import { queryKeys } from "../../lib/query";
import { createFromPicker } from "./pickerCreate";

const folder = (id: string, name: string) => folderSchema.parse({ id, name });

describe("creating a folder from the picker", () => {
  it("sends the trimmed name alone and puts the folder in the cached list at once", async () => {
    const qc = new QueryClient();
    qc.setQueryData<Folder[]>(queryKeys.folders.list(), [folder("a", "Acme")]);
    const sent: unknown[] = [];
    const result = await createFromPicker(
      async (body) => {
        sent.push(body);
        return folder("n", "Design reviews");
      },
      qc,
      "  Design reviews ",
    );
    expect(sent).toEqual([{ name: "Design reviews" }]);
    expect(result).toEqual({ folder: expect.objectContaining({ id: "n", name: "Design reviews" }) });
    expect(qc.getQueryData<Folder[]>(queryKeys.folders.list())?.map((f) => f.id)).toEqual(["a", "n"]);
    expect(qc.getQueryState(queryKeys.folders.list())?.isInvalidated).toBe(true);
  });

  it.each([
    { name: "a name clash", error: new ApiError("exists", 409), text: "A folder with that name already exists here." },
    { name: "a server failure", error: new ApiError("boom", 500), text: "Could not create the folder. Please try again." },
    { name: "a dropped connection", error: new TypeError("Failed to fetch"), text: "Could not create the folder. Please try again." },
  ])("reports $name and leaves the list alone", async ({ error, text }) => {
    const qc = new QueryClient();
    qc.setQueryData<Folder[]>(queryKeys.folders.list(), [folder("a", "Acme")]);
    const result = await createFromPicker(() => Promise.reject(error), qc, "Acme");
    expect(result).toEqual({ error: text });
    expect(qc.getQueryData<Folder[]>(queryKeys.folders.list())?.map((f) => f.id)).toEqual(["a"]);
  });
});
