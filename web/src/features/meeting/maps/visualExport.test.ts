import { describe, expect, it } from "vitest";
import { fitPicture, pictureFrame, withBackground } from "./visualExport";

describe("a structured map's picture frame", () => {
  it.each([
    ["a single node", { x: 0, y: 0, width: 224, height: 92 }, { width: 288, height: 156, viewport: { x: 32, y: 32, zoom: 1 } }],
    // A timeline's root sits left of the axis and its moments above it.
    ["a map left of and above the origin", { x: -288, y: -194, width: 1088, height: 360 }, { width: 1152, height: 424, viewport: { x: 320, y: 226, zoom: 1 } }],
    // 200 columns by 100 rows: the picture grows with the map, the map is not shrunk.
    ["a huge map", { x: 0, y: 0, width: 199 * 288 + 224, height: 99 * 120 + 92 }, { width: 57_600, height: 12_036, viewport: { x: 32, y: 32, zoom: 1 } }],
    // Nodes measured at fractions of a pixel: the bounds widen to whole pixels, so the margin
    // stays whole on every side.
    ["fractional bounds", { x: -0.4, y: 10.6, width: 224.5, height: 92.2 }, { width: 290, height: 157, viewport: { x: 33, y: 22, zoom: 1 } }],
  ])("%s", (_name, bounds, frame) => {
    expect(pictureFrame(bounds)).toEqual(frame);
  });

  it.each([
    ["no nodes", { x: 0, y: 0, width: 0, height: 0 }],
    ["bounds that are not numbers", { x: Number.NaN, y: 0, width: 224, height: 92 }],
    ["a flat line", { x: 0, y: 0, width: 224, height: 0 }],
  ])("is null for %s: nothing is drawn", (_name, bounds) => {
    expect(pictureFrame(bounds)).toBeNull();
  });

  it.each([
    // width × height of the picture, then the zoom and where the map's top-left corner lands.
    ["a map twice the frame shrinks to half, inside the margin", { x: 0, y: 0, width: 1000, height: 500 }, [564, 314], { x: 32, y: 32, zoom: 0.5 }],
    ["a map far larger than the frame stops at zoom 0.1, centred", { x: 0, y: 0, width: 100_000, height: 100 }, [1064, 164], { x: 532 - 5_000, y: 82 - 5, zoom: 0.1 }],
    ["a tiny map in a large frame stops at zoom 2, centred", { x: 0, y: 0, width: 10, height: 10 }, [1000, 1000], { x: 490, y: 490, zoom: 2 }],
    ["a map away from the origin is moved to the margin", { x: 400, y: -300, width: 100, height: 50 }, [164, 114], { x: -368, y: 332, zoom: 1 }],
  ] as const)("%s", (_name, bounds, [width, height], viewport) => {
    expect(fitPicture(bounds, width, height)).toEqual(viewport);
  });
});

describe("a picture's background", () => {
  it("lies under everything the picture draws, with the colour escaped", () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><foreignObject/></svg>';
    expect(withBackground(svg, "#141414")).toBe('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect x="0" y="0" width="100%" height="100%" fill="#141414"/><foreignObject/></svg>');
    expect(withBackground(svg, 'a"b')).toContain('fill="a&#34;b"');
    expect(() => withBackground("<div/>", "#fff")).toThrow();
  });
});
