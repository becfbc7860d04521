// Checks the Japanese texts with textlint: README.ja.md and the other Japanese documents,
// the Japanese manual pages as a reader sees them (rendered by groff for Linux and for the
// Windows zip, one paragraph to a line), and the page's Japanese texts (the text of its
// HTML files, and the string literals of its scripts that hold Japanese), and the programs'
// Japanese texts (every C++ string literal with Japanese in it, the --help texts included).
// Files are taken by pattern, so a page, a document or a message added later is checked too.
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
const listTree = (dir, pattern) =>
  existsSync(join(root, dir))
    ? readdirSync(join(root, dir), { recursive: true })
        .filter((name) => pattern.test(name))
        .sort()
        .map((name) => join(root, dir, name))
    : [];
const japanese = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;
// Running text: Japanese with a sentence in it, or a line that leads into what follows.
// Headings, labels, the tags of lists, a synopsis, examples and listings are no sentences.
const isRunningText = (text) => japanese.test(text) && /(。|[:：])/.test(text);

// The texts of the old programs, which ours keep byte for byte (and one sample of them by
// which the Windows console picks a code page): theirs, not ours to mend.
const programsOwn = new Set([
  "\n%s ファイルがオープン出来ません\n",
  "\n受け側ファイル %s が見つかりません\n",
  "\n送り側ファイル %s が見つかりません\n",
  "\nトラックデータ %s がオープン出来ません\n",
  "\n=== 受け側 %s がＳＮＧデータではありません ===\n",
  "\n=== 送り側 %s がＳＮＧデータではありません ===\n",
  "\n=== ﾄﾗｯｸﾃﾞｰﾀ %s は QUILDEXで作成されたデータではありません ===\n",
  "\nトラック指定 %d が間違いです（１≦１０）\n",
  "\nＳＮＧデータのバージョンが正しくありません。\n",
  "\n%s と %s の、",
  "ＳＮＧデータのバージョンが同じではありません。\n",
  "%s ファイルのＳＮＧバージョンは %d です。\n",
  "これで良ろしければ Y を入力して下さい。 -> ",
  "処理を開始いたします。\n\n",
  "処理を打ち切ります。\n\n",
  "\n\t\t\t処理を正常終了します。\n\n",
  "受け側の %s ( TRACK %2d ) に、",
  "送り側の %s ( TRACK %2d ) を、",
  " %s をＬＯＡＤします。\n",
  " %s にＳＡＶＥします。\n",
  "ﾄﾗｯｸﾃﾞｰﾀ",
  "処理を開始いたします。ＳＮＧデータ（１≦１０）・ﾄﾗｯｸﾃﾞｰﾀ",
]);

// The string literals of a C++ source, comments left out, adjacent ones joined, escapes
// decoded.
function cxxTexts(source) {
  const texts = [];
  let text = null;
  const token = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|'(?:\\.|[^\\'])*'|"((?:\\.|[^\\"\n])*)"|(\s+)|[^\s"'\/]+|\//g;
  for (const [whole, literal, space] of source.matchAll(token)) {
    if (literal !== undefined) {
      const decoded = literal.replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_, c) =>
        c[0] === "x" ? String.fromCharCode(parseInt(c.slice(1), 16)) : ({ n: "\n", t: "\t" })[c] ?? c);
      text = (text ?? "") + decoded;
    } else if (space === undefined && !whole.startsWith("//") && !whole.startsWith("/*")) {
      if (text !== null) texts.push(text);
      text = null;
    }
  }
  if (text !== null) texts.push(text);
  return texts;
}

// A text as paragraphs, as a reader takes it in: a help entry (its tag, then the
// description, continued on the lines below), or the lines of a sentence. Arguments stand
// as a file name or a number; the frame of a message (=== ... ===), an entry's tag and the
// English half of a bilingual line are no Japanese text. A message line is a sentence on
// the screen even without its 。, and is checked as one.
function paragraphs(text) {
  const out = [];
  const args = text.replace(/%-?[0-9]*(s|d|lld|zu)/g, (_, c) => (c === "s" ? "b.SNG" : "1"));
  for (const block of args.split(/\n\s*\n/)) {
    let entry = null;
    for (const raw of block.split("\n")) {
      const line = raw
        .replace(/^\s*===\s*|\s*===\s*$/g, "")
        .replace(/\t/g, " ")
        .replace(/ \/ [^\u3000-\uffff]*$/, "");
      if (!japanese.test(line)) continue;
      if (/^\S[^。]*[:：]$/.test(line)) continue; // a heading
      const tagged = /^\s+(\S+)\s{2,}(\S.*)$/.exec(line);
      if (tagged) {
        if (entry !== null) out.push(entry);
        entry = tagged[2].trim();
      } else if (entry !== null && !/[。:：]$/.test(entry)) {
        entry += line.trim();
      } else {
        if (entry !== null) out.push(entry);
        entry = line.trim();
      }
    }
    if (entry !== null) out.push(entry);
  }
  return out.map((line) => (/[。：:]$/.test(line) ? line : line + "。"));
}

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
  for (const script of [...list("web", /\.m?js$/), ...list("songlib/web", /\.m?js$/)]) {
    const source = readFileSync(script, "utf8");
    for (const [, , text] of source.matchAll(/(["'`])((?:\\.|(?!\1)[^\\\n])*)\1/g)) {
      if (isRunningText(text)) pageTexts.push(text.replace(/\$\{[^}]*\}/g, "X"));
    }
    sources.push(script);
  }
  const pageFile = join(work, "page.txt");
  writeFileSync(pageFile, pageTexts.join("\n\n") + "\n");
  files.push(pageFile);

  // The programs: each text as the program writes it. Adjacent literals are one text, as
  // the compiler joins them; a help text goes entry by entry, a message line by line.
  const programTexts = [];
  for (const dir of ["saver", "loader", "songinfo", "songlib", "web"]) {
    for (const source of listTree(dir, /\.(cc|h)$/).filter((f) => !f.includes("node_modules"))) {
      for (const text of cxxTexts(readFileSync(source, "utf8"))) {
        if (japanese.test(text) && !programsOwn.has(text)) programTexts.push(...paragraphs(text));
      }
      sources.push(source);
    }
  }
  const programFile = join(work, "programs.txt");
  writeFileSync(programFile, programTexts.join("\n\n") + "\n");
  if (process.env.TEXTLINT_SHOW) console.log(programTexts.join("\n"));
  files.push(programFile);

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
