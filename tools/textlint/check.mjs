// Checks the Japanese texts with textlint: README.ja.md and the other Japanese documents,
// the Japanese manual pages as a reader sees them (rendered by groff for Linux and for the
// Windows zip, one paragraph to a line), and the page's Japanese texts (the text of its
// HTML files, and the string literals of its scripts that hold Japanese). Files are taken
// by pattern, so a page or a document added later is checked too.
//   node check.mjs        (after npm ci here; prints every file it reads)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const list = (dir, pattern) =>
  existsSync(join(root, dir))
    ? readdirSync(join(root, dir)).filter((name) => pattern.test(name)).sort().map((name) => join(root, dir, name))
    : [];
const japanese = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;
// Running text: Japanese with a sentence in it, or a line that leads into what follows.
// Headings, labels, the tags of lists, a synopsis, examples and listings are no sentences.
const isRunningText = (text) => japanese.test(text) && /(。|[:：])/.test(text);

const work = mkdtempSync(join(tmpdir(), "textlint-"));
try {
  const files = [join(root, "README.ja.md"), ...list("doc", /\.ja\.md$/)];
  const sources = [...files];

  // A line length no paragraph reaches keeps each paragraph on one line, so that a
  // sentence is never cut by the terminal's width.
  for (const page of list("doc/ja", /\.1$/)) {
    for (const windows of [0, 1]) {
      const text = execFileSync(
        "groff",
        ["-Kutf8", "-man", "-Tutf8", `-rwindows=${windows}`, "-rLL=2000n", "-P-c", "-P-b", "-P-u", page],
        { env: { ...process.env, LC_ALL: "C.UTF-8" }, encoding: "utf8" });
      const out = join(work, `${basename(page, ".1")}${windows ? ".windows" : ""}.1.txt`);
      const running = text
        .split("\n")
        .map((line) => line.trim())
        .filter(isRunningText);
      writeFileSync(out, running.join("\n\n") + "\n");
      files.push(out);
      sources.push(`${page} (windows=${windows})`);
    }
  }

  // The page: each text between tags, and each string literal with Japanese in it, as a
  // paragraph of its own.
  const pageTexts = [];
  for (const html of list("web", /\.html$/)) {
    const source = readFileSync(html, "utf8").replace(/<(script|style)[\s\S]*?<\/\1>/g, "");
    for (const piece of source.split(/<[^>]*>/)) {
      const text = piece.replace(/\s+/g, " ").trim();
      if (isRunningText(text)) pageTexts.push(text);
    }
    sources.push(html);
  }
  for (const script of list("web", /\.m?js$/)) {
    const source = readFileSync(script, "utf8");
    for (const [, , text] of source.matchAll(/(["'`])((?:\\.|(?!\1)[^\\\n])*)\1/g)) {
      if (isRunningText(text)) pageTexts.push(text.replace(/\$\{[^}]*\}/g, "X"));
    }
    sources.push(script);
  }
  const pageFile = join(work, "page.txt");
  writeFileSync(pageFile, pageTexts.join("\n\n") + "\n");
  files.push(pageFile);

  for (const source of sources) console.log(`textlint reads ${relative(root, source) || source}`);
  execFileSync(join(here, "node_modules", ".bin", "textlint"), ["--config", join(here, ".textlintrc.yml"), ...process.argv.slice(2), ...files], {
    stdio: "inherit",
    cwd: here,
  });
} catch (error) {
  process.exitCode = 1;
  if (error.status === undefined) throw error;
} finally {
  rmSync(work, { recursive: true, force: true });
}
