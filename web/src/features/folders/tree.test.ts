import { describe, expect, it } from "vitest";
import { folderSchema } from "../../lib/api/readers";
import { blockedTargets, buildTree, canDrop, canHaveSubfolders, deleteText, flatten, folderPath, readDragItem } from "./tree";

const f = (id: string, parent_id: string | null, extra: Record<string, unknown> = {}) =>
  folderSchema.parse({ id, parent_id, name: id.toUpperCase(), ...extra });

// a ─ b ─ c ─ d      e ─ f
//         └ g
const FOLDERS = [f("a", null), f("b", "a"), f("c", "b"), f("d", "c"), f("g", "b"), f("e", null), f("f", "e")];

const names = (nodes: { folder: { id: string } }[]) => nodes.map((n) => n.folder.id).join("");

describe("folder tree", () => {
  it("builds levels, orders siblings by position then name, and treats unknown parents as top level", () => {
    const tree = buildTree([f("z", null, { position: 1 }), f("y", null, { position: 1 }), f("x", null, { position: 0 }), f("w", "missing")]);
    // w and x share position 0 (w by name first); y and z share 1.
    expect(names(tree.roots)).toBe("wxyz");
    const deep = buildTree(FOLDERS);
    expect(deep.byId.get("d")!.level).toBe(4);
    expect(folderPath(deep, "d")).toBe("A / B / C / D");
  });

  it.each([
    { name: "two folders naming each other", folders: [f("a", "b"), f("b", "a")] },
    { name: "a folder its own parent", folders: [f("a", "a"), f("b", "a")] },
    { name: "a longer cycle under a root", folders: [f("r", null), f("a", "c"), f("b", "a"), f("c", "b")] },
  ])("keeps every folder of $name and ends", ({ folders }) => {
    const tree = buildTree(folders);
    expect(flatten(tree.roots)).toHaveLength(folders.length);
    expect(tree.roots.length).toBeGreaterThan(0);
    for (const node of tree.byId.values()) expect(folderPath(tree, node.folder.id)).not.toBe("");
  });

  it("offers subfolders only below level 4", () => {
    const tree = buildTree(FOLDERS);
    expect(canHaveSubfolders(tree.byId.get("c")!)).toBe(true);
    expect(canHaveSubfolders(tree.byId.get("d")!)).toBe(false);
  });
});

describe("blocked move targets", () => {
  // a ─ b ─ c ─ d      e ─ f
  //         └ g          └ h ─ i ─ j
  const tree = buildTree([...FOLDERS, f("h", "e"), f("i", "h"), f("j", "i")]);
  // c is at level 3 with a subtree two levels high (c ─ d).
  it.each([
    { moving: "c", target: "c", blocked: true },
    { moving: "c", target: "d", blocked: true },
    { moving: "c", target: "e", blocked: false }, // level 1
    { moving: "c", target: "a", blocked: false },
    { moving: "c", target: "f", blocked: false }, // level 2: c lands at 3, d at 4
    { moving: "c", target: "h", blocked: false },
    { moving: "c", target: "i", blocked: true }, // level 3: d would land at 5
    { moving: "d", target: "i", blocked: false }, // a leaf under level 3 lands at 4
    { moving: "d", target: "j", blocked: true }, // nothing goes under level 4
    { moving: "f", target: "a", blocked: false },
    { moving: "b", target: "e", blocked: false }, // b's subtree is 3 high: b at 2, d at 4
    { moving: "b", target: "f", blocked: true },
  ])("moving $moving under $target: blocked $blocked", ({ moving, target, blocked }) => {
    expect(blockedTargets(tree, tree.byId.get(moving)!).has(target)).toBe(blocked);
  });

  it("lets a folder without subfolders go wherever a new subfolder could be made", () => {
    for (const leaf of tree.byId.values()) {
      if (leaf.children.length > 0) continue;
      const blocked = blockedTargets(tree, leaf);
      for (const target of tree.byId.values()) {
        if (target === leaf) continue;
        expect(blocked.has(target.folder.id), `${leaf.folder.id} under ${target.folder.id}`).toBe(!canHaveSubfolders(target));
      }
    }
  });
});

describe("drops", () => {
  const tree = buildTree(FOLDERS);
  it.each([
    { name: "a meeting onto another folder", item: { kind: "meeting", meetingId: "m", folderId: "a" }, target: "e", ok: true },
    { name: "a meeting onto its own folder", item: { kind: "meeting", meetingId: "m", folderId: "a" }, target: "a", ok: false },
    { name: "a filed meeting onto All meetings", item: { kind: "meeting", meetingId: "m", folderId: "a" }, target: null, ok: true },
    { name: "an unfiled meeting onto All meetings", item: { kind: "meeting", meetingId: "m", folderId: null }, target: null, ok: false },
    { name: "a meeting onto an unknown folder", item: { kind: "meeting", meetingId: "m", folderId: null }, target: "nope", ok: false },
    { name: "a top-level folder onto All meetings", item: { kind: "folder", folderId: "a" }, target: null, ok: false },
    { name: "a subfolder onto All meetings", item: { kind: "folder", folderId: "f" }, target: null, ok: true },
    { name: "a folder onto its parent", item: { kind: "folder", folderId: "f" }, target: "e", ok: false },
    { name: "a folder onto itself", item: { kind: "folder", folderId: "e" }, target: "e", ok: false },
    { name: "a folder onto its descendant", item: { kind: "folder", folderId: "a" }, target: "c", ok: false },
    { name: "an unknown folder", item: { kind: "folder", folderId: "zz" }, target: "a", ok: false },
    { name: "a folder onto another root", item: { kind: "folder", folderId: "f" }, target: "a", ok: true },
  ] as const)("$name: $ok", ({ item, target, ok }) => {
    expect(canDrop(tree, item, target)).toBe(ok);
  });

  it.each([
    ['{"kind":"meeting","meetingId":"m1","folderId":null}', { kind: "meeting", meetingId: "m1", folderId: null }],
    ['{"kind":"folder","folderId":"a"}', { kind: "folder", folderId: "a" }],
    ['{"kind":"folder","folderId":""}', null],
    ['{"kind":"meeting","meetingId":7,"folderId":null}', null],
    ['{"kind":"file","path":"/etc/passwd"}', null],
    ["not json", null],
    ["null", null],
  ])("reads drag data %s", (raw, want) => {
    expect(readDragItem(raw)).toEqual(want);
  });
});

describe("delete text", () => {
  it.each([
    {
      name: "a folder with 1 subfolder and 3 meetings under the top level",
      folders: [f("p", null, { meeting_count: 3 }), f("q", "p")],
      id: "p",
      want: "Its 1 subfolder and 3 meetings will move to All meetings (unfiled). No meetings are deleted.",
    },
    {
      name: "a subfolder with meetings",
      folders: [f("p", null, { name: "Customers" }), f("q", "p", { meeting_count: 1 })],
      id: "q",
      want: "Its 1 meeting will move to “Customers”. No meetings are deleted.",
    },
    {
      name: "two subfolders",
      folders: [f("p", null), f("q", "p"), f("r", "p")],
      id: "p",
      want: "Its 2 subfolders will move to All meetings (unfiled). No meetings are deleted.",
    },
    { name: "an empty folder", folders: [f("p", null)], id: "p", want: "This folder is empty. No meetings are deleted." },
  ])("$name", ({ folders, id, want }) => {
    const tree = buildTree(folders);
    expect(deleteText(tree, tree.byId.get(id)!)).toBe(want);
  });
});
