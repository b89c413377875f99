// The page's own font faces for a picture of it. A picture (an SVG file, or the image drawn to
// make a PNG) cannot reach the page's font files, so text would fall back to a wider face,
// wrap differently and overflow its box. Only the faces the page has actually loaded go in,
// each file inlined: one script range of one family, not the dozens the style sheets declare.

function bare(name: string): string {
  return name.trim().replace(/^["']|["']$/g, "");
}

function rangeKey(range: string): string {
  return range.toLowerCase().replace(/\s+/g, "");
}

function faceKey(family: string, style: string, range: string): string {
  return `${bare(family)}|${style.trim() || "normal"}|${rangeKey(range || "U+0-10FFFF")}`;
}

function fontFaceRules(rules: CSSRuleList, out: { rule: CSSFontFaceRule; base: string }[], base: string): void {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSFontFaceRule) out.push({ rule, base });
    else if (rule instanceof CSSImportRule && rule.styleSheet) collect(rule.styleSheet, out);
    else if ("cssRules" in rule) fontFaceRules((rule as CSSGroupingRule).cssRules, out, base);
  }
}

function collect(sheet: CSSStyleSheet, out: { rule: CSSFontFaceRule; base: string }[]): void {
  let rules: CSSRuleList;
  try {
    rules = sheet.cssRules;
  } catch {
    return; // a sheet from elsewhere: not ours to read
  }
  fontFaceRules(rules, out, sheet.href ?? document.baseURI);
}

function dataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () => reject(reader.error ?? new Error("font"));
    reader.readAsDataURL(blob);
  });
}

/** `@font-face` rules, with their files inlined, of every face the page has loaded. */
export async function loadedFontCss(): Promise<string> {
  const loaded = new Set<string>();
  document.fonts.forEach((face) => {
    if (face.status === "loaded") loaded.add(faceKey(face.family, face.style, face.unicodeRange));
  });
  const found: { rule: CSSFontFaceRule; base: string }[] = [];
  for (const sheet of Array.from(document.styleSheets)) collect(sheet, found);
  const texts = await Promise.all(
    found
      .filter(({ rule }) => loaded.has(faceKey(rule.style.getPropertyValue("font-family"), rule.style.getPropertyValue("font-style"), rule.style.getPropertyValue("unicode-range"))))
      .map(async ({ rule, base }) => {
        let text = rule.cssText;
        for (const [whole, , address] of text.matchAll(/url\((["']?)([^"')]+)\1\)/g)) {
          if (address.startsWith("data:")) continue;
          const response = await fetch(new URL(address, base));
          if (!response.ok) throw new Error(`font ${response.status}`);
          text = text.replace(whole, `url("${await dataUrl(await response.blob())}")`);
        }
        return text;
      }),
  );
  return texts.join("\n");
}
