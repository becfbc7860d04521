// Checks of the page as it looks, the same in every engine: each is a function run in the
// page (by puppeteer's evaluate or WebDriver's script) that gives back what it found
// wrong, and axe-core over the page as it stands.
import fs from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
export const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// axe-core over the page as it is (the dialog too, where it is open): the violations, as
// "rule: the first element's selector" lines. `inject` runs a script's text in the page,
// `evaluate` a function.
export async function axeViolations(inject, evaluate) {
  if (!(await evaluate(() => typeof window.axe === "object"))) await inject(axeSource);
  return evaluate(async () => {
    const found = await window.axe.run(document, { resultTypes: ["violations"] });
    return found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

// Every boundary that shows where a control is, against what is behind it: 3:1 at least.
// A control's boundary is its border where it has one, else its fill.
export function boundaries() {
  const rgb = (c) => {
    const m = /rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:,? \/? ?([\d.]+))?\)/.exec(c);
    return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
  };
  const lum = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (x, y) => {
    const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };
  const behind = (el) => {
    for (let e = el.parentElement; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) return c;
    }
    return { r: 255, g: 255, b: 255, a: 1 };
  };
  const bad = [];
  const controls = document.querySelectorAll(
    "input.number, .chooser, select, button:not(:disabled), a.download, summary");
  for (const el of controls) {
    if (el.getClientRects().length === 0) continue;
    const s = getComputedStyle(el);
    const back = behind(el);
    const border = parseFloat(s.borderTopWidth) > 0 && s.borderTopStyle !== "none" ? rgb(s.borderTopColor) : null;
    const fill = rgb(s.backgroundColor);
    let edge = null;
    if (border && border.a > 0) edge = border;
    else if (fill && fill.a > 0) edge = fill;
    // A control shown by its text alone (a summary, a link in running text) has no edge.
    if (!edge) continue;
    const r = ratio(edge, back);
    if (r < 3) bad.push(`${el.id || el.className || el.tagName}: ${r.toFixed(2)}:1`);
  }
  return bad;
}

// Lines of one or two characters at the end of a paragraph, a label or a button.
export function orphans() {
  const bad = [];
  for (const el of document.querySelectorAll("p, label, h1, h2, button, summary, .alert, a.download")) {
    if (el.getClientRects().length === 0) continue;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const chars = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      for (let i = 0; i < n.length; ++i) {
        if (/\s/.test(n.data[i])) continue;
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const rect = range.getClientRects()[0];
        if (rect) chars.push({ c: n.data[i], top: rect.top, bottom: rect.bottom });
      }
    if (chars.length < 6) continue;
    const last = chars.at(-1);
    // The characters of the last line: those that stand beside the last one.
    const line = chars.filter((x) => x.top < last.bottom - 2 && x.bottom > last.top + 2);
    if (line.length < chars.length && line.length <= 2)
      bad.push(`${el.id || el.tagName}: …${line.map((x) => x.c).join("")}`);
  }
  return bad;
}

// Whether the main task is the first thing on the page and its first file control is in
// the first screen: the heading, and where the control stands.
export function firstTask() {
  const first = document.querySelector("main > section:not([hidden])");
  const control = document.querySelector("#move .chooser").getBoundingClientRect();
  return {
    first: first && first.id,
    heading: first && first.querySelector("h2").textContent,
    inView: control.bottom <= window.innerHeight && control.top >= 0,
    overflow: document.documentElement.scrollWidth - window.innerWidth,
  };
}

// Controls that run past the card they stand in, as a phone's narrow card makes a long
// label do: each named with how far it spills.
export function spills() {
  const out = [];
  for (const card of document.querySelectorAll("section.card:not([hidden])")) {
    const edge = card.getBoundingClientRect();
    for (const c of card.querySelectorAll("a, button, .chooser, input, select, summary")) {
      if (c.getClientRects().length === 0) continue;
      const r = c.getBoundingClientRect();
      const past = Math.max(r.right - edge.right, edge.left - r.left);
      if (past > 0.5) out.push(`${c.textContent.trim().slice(0, 40) || c.id} ${Math.round(past)} px past ${card.id}`);
    }
  }
  return out;
}
