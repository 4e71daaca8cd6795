// Measurements taken inside the page, shared by the Chromium and the WebKit
// tests: each is a plain function that runs in the page (Playwright's
// evaluate, WebDriver's executeScript) and returns plain data.

// Every visible text of the document against the colours it is drawn on:
// the text colour (with the opacity of its ancestors) over the backgrounds
// of its ancestors, composited from the page down. Returns the texts below
// WCAG AA: 4.5:1, or 3:1 for large text (24 px, or 18.66 px bold). Disabled
// controls are exempt, as WCAG exempts inactive components.
export function lowContrastTexts(rootSelector) {
  const parse = (c) => {
    let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(c);
    if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(c);
    if (m) return [Number(m[1]) * 255, Number(m[2]) * 255, Number(m[3]) * 255, m[4] === undefined ? 1 : Number(m[4])];
    return null;
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => { const x = lum(a); const y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const canvas = (() => {
    for (const el of [document.body, document.documentElement]) {
      const c = parse(getComputedStyle(el).backgroundColor);
      if (c && c[3] > 0) return over(c, [255, 255, 255, 1]);
    }
    return [255, 255, 255, 1];
  })();
  const found = [];
  const root = document.querySelector(rootSelector) || document.body;
  for (const el of root.querySelectorAll('*')) {
    const own = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own || ['SCRIPT', 'STYLE', 'OPTION', 'TITLE'].includes(el.tagName)) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 1 || r.height <= 1) continue;
    // A toast that is fading out is on its way off the screen.
    if (el.closest('[hidden], [disabled], .sr-only, dialog:not([open]), .toast.leaving')) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') continue;
    const chain = [];
    let opacity = 1;
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      chain.push(n);
      opacity *= Number(getComputedStyle(n).opacity);
    }
    let bg = canvas;
    for (const n of chain.reverse()) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c && c[3] > 0) bg = over(c, bg);
    }
    const fg = parse(style.color);
    if (!fg) continue;
    const text = over([fg[0], fg[1], fg[2], fg[3] * opacity], bg);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    const got = ratio(text, bg);
    if (got < need - 0.005) {
      const label = el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${String(el.className).trim().replace(/\s+/g, '.')}`;
      found.push(`${label} "${el.textContent.trim().slice(0, 30)}" ${got.toFixed(2)}:1 < ${need}:1`);
    }
  }
  return [...new Set(found)];
}

// Elements of the document that hold more than they show: the page itself
// wider than the window, or any box that clips or scrolls its content
// sideways. Texts that end in an ellipsis on purpose are not overflow.
export function overflowingBoxes(rootSelector) {
  const found = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > window.innerWidth + 1) found.push(`page ${doc.scrollWidth} > ${window.innerWidth}`);
  const root = document.querySelector(rootSelector) || document.body;
  const label = (el) => (el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${String(el.className).trim().replace(/\s+/g, '.')}`);
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (el.closest('[hidden], .sr-only') || !el.getClientRects().length) continue;
    const s = getComputedStyle(el);
    // A drawn box (a card, a calendar day, a button) holds its content in
    // both directions, though it lets it show outside.
    if (el.matches('.card, .kpi, .day, .mday, button, .chip') && s.overflowX === 'visible' && s.textOverflow !== 'ellipsis'
      && (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1)) {
      found.push(`${label(el)} holds ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`);
    }
    if (!['auto', 'scroll', 'hidden', 'clip'].includes(s.overflowX) || s.textOverflow === 'ellipsis') continue;
    if (el.scrollWidth > el.clientWidth + 1) found.push(`${label(el)} ${el.scrollWidth} > ${el.clientWidth}`);
  }
  return found;
}

// Counts the pixels of a PNG (Base64) within a box that differ clearly from
// the colour of its centre-left background: the "ink" of any text drawn there.
export async function inkPixels(pngBase64, box) {
  const img = new Image();
  img.src = `data:image/png;base64,${pngBase64}`;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const scale = img.naturalWidth / box.width;
  const x0 = Math.round(box.left * scale);
  const x1 = Math.round(box.right * scale);
  const y0 = Math.round(box.top * scale);
  const y1 = Math.round(box.bottom * scale);
  const data = g.getImageData(0, 0, c.width, c.height).data;
  const at = (x, y) => { const i = (y * c.width + x) * 4; return [data[i], data[i + 1], data[i + 2]]; };
  const ref = at(x0, Math.round((y0 + y1) / 2));
  let ink = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const p = at(x, y);
      if (Math.abs(p[0] - ref[0]) + Math.abs(p[1] - ref[1]) + Math.abs(p[2] - ref[2]) > 90) ink++;
    }
  }
  return ink;
}
