// The programs beside the page: songs made by the tests' own writer (tests/mksong), and
// quildex, marvoln and songinfo run on copies of them, for the page's tests in every
// engine to compare against.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export function programs(programDir, scratch) {
  const mksongProgram = path.join(programDir, "tests/mksong");
  const songinfo = path.join(programDir, "songinfo/songinfo");
  function dir(name) {
    const d = path.join(scratch, name);
    fs.mkdirSync(d, { recursive: true });
    return d;
  }

  function mksong(where, name, ...args) {
    const file = path.join(where, name);
    const r = spawnSync(mksongProgram, [...args, file]);
    assert.equal(r.status, 0, r.stderr.toString());
    return file;
  }

  // A program run in a folder of its own holding copies of `inputs`, answering `reply`:
  // what it printed, its status, and the files the folder holds afterwards.
  function run(program, args, inputs, reply = "y\n") {
    const where = fs.mkdtempSync(path.join(scratch, "run-"));
    for (const f of inputs) fs.copyFileSync(f, path.join(where, path.basename(f)));
    const r = spawnSync(program, args, {
      cwd: where,
      input: reply,
      env: { ...process.env, LC_ALL: "C.UTF-8" },
    });
    const files = {};
    for (const name of fs.readdirSync(where)) files[name] = fs.readFileSync(path.join(where, name));
    return { status: r.status, out: r.stdout.toString(), err: r.stderr.toString(), files };
  }

  // Bytes of a file with `bytes` written over it at `offset`, or cut to `length`.
  function variant(from, name, { offset, bytes, length }) {
    const data = Buffer.from(fs.readFileSync(from));
    const file = path.join(path.dirname(from), name);
    if (bytes !== undefined) Buffer.from(bytes, "latin1").copy(data, offset);
    fs.writeFileSync(file, length === undefined ? data : data.subarray(0, length));
    return file;
  }

  // Columns as a terminal with a CJK font counts them: a character of the wide blocks
  // (but half-width katakana) takes two.
  const columnsOf = (text) =>
    [...text].reduce((n, c) => {
      const u = c.codePointAt(0);
      return n + (u >= 0x1100 && !(u >= 0xff61 && u <= 0xff9f) ? 2 : 1);
    }, 0);

  // The listing the page shows is the programs' text, its columns lined up: the same words
  // on the same lines, and every block's size in one column, whatever its name.
  function sameListing(shown, printed, c) {
    printed = printed.replace(/^\n+/, "");
    const words = (t) => t.split("\n").map((l) => l.replace(/[ \t]+/g, " "));
    assert.deepEqual(words(shown), words(printed), c);
    const at = shown
      .split("\n")
      .filter((l) => / Byte/.test(l))
      .map((l) => columnsOf(l.slice(0, l.search(/\d+ Byte/))) + l.match(/\d+ Byte/)[0].length);
    assert.ok(at.every((x) => x === at[0]), `${c}: sizes end at columns ${at}`);
  }

  // A refusal as the page says it: the programs' words, without their frame of "===".
  const sentence = (text) =>
    text
      .trim()
      .split("\n")
      .map((l) => l.replace(/^=== (.*) ===$/, "$1"))
      .join("\n");

  // What songinfo --tsv finds of each track: number, name and the length read as data.
  function songinfoRows(file) {
    const r = spawnSync(songinfo, ["--tsv", file], { env: { ...process.env, LC_ALL: "C.UTF-8" } });
    return r.stdout
      .toString()
      .trim()
      .split("\n")
      .slice(1)
      .map((l) => l.split("\t"))
      .filter((f) => f[1] !== "song-header")
      .map((f) => [f[2], f[3], `${Math.max(0, Number(f[4])).toLocaleString("ja-JP")} バイト`]);
  }

  const quildex = path.join(programDir, "saver/quildex");

  // The songs every test works on: both versions, with Japanese track names, a track of
  // length 0 and one of a negative length, and a track file of each version.
  function songs() {
    const where = dir("songs");
    const v1 = mksong(where, "A.SNG", "-v", "1", "-l", "700", "-s", "3");
    const v2 = mksong(where, "B.SNG", "-v", "2", "-l", "900", "-s", "4", "-t", "6=0", "-t", "8=-5");
    const trackOf = (song, t) => {
      const r = run(quildex, [path.basename(song), String(t)], [song]);
      const name = Object.keys(r.files).find((n) => n.includes(".TR"));
      const file = path.join(where, name);
      fs.writeFileSync(file, r.files[name]);
      return file;
    };
    return {
      v1,
      v2,
      v1Other: mksong(where, "R.SNG", "-v", "1", "-l", "300", "-s", "7"),
      v2Other: mksong(where, "S.SNG", "-v", "2", "-l", "200", "-s", "8"),
      v1Track: trackOf(v1, 4), // A.TR4
      v2Track: trackOf(v2, 10), // B.TR0
    };
  }

  return {
    songs,
    quildex,
    marvoln: path.join(programDir, "loader/marvoln"),
    dir,
    mksong,
    run,
    variant,
    sameListing,
    sentence,
    songinfoRows,
  };
}
