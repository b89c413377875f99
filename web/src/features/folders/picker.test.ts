import { describe, expect, it } from "vitest";
import { folderSchema } from "../../lib/api/readers";
import { pickerChoices } from "./picker";
import { buildTree } from "./tree";

const tree = buildTree([
  folderSchema.parse({ id: "c", name: "Customers" }),
  folderSchema.parse({ id: "a", name: "Acme", parent_id: "c" }),
  folderSchema.parse({ id: "h", name: "Hiring" }),
]);

const show = (text: string, create = true) =>
  pickerChoices(tree, text, create).map((c) => (c.kind === "root" ? "root" : c.kind === "create" ? `create:${c.name}` : `${c.node.folder.name}${c.parentPath ? ` (${c.parentPath})` : ""}@${c.node.level}`));

describe("folder picker", () => {
  it.each([
    { text: "", want: ["root", "Customers@1", "Acme@2", "Hiring@1"] },
    { text: "   ", want: ["root", "Customers@1", "Acme@2", "Hiring@1"] },
    { text: "cme", want: ["Acme (Customers)@2", "create:cme"] },
    { text: "CUSTOMERS", want: ["Customers@1"] }, // a top-level name in other letter case
    { text: " acme ", want: ["Acme (Customers)@2", "create:acme"] }, // a subfolder's name still offers Create
    { text: "zzz", want: ["create:zzz"] },
  ])("'$text'", ({ text, want }) => {
    expect(show(text)).toEqual(want);
  });

  it("offers no create choice when creating is off", () => {
    expect(show("zzz", false)).toEqual([]);
  });
});
