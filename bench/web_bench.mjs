// The page's benchmark: a 1 GiB song (sparse: its data are holes) saved from and loaded
// into in headless Chromium, side by side with quildex and marvoln on the same song.
//
//   node bench/web_bench.mjs PAGE_DIR PROGRAM_DIR [WORKDIR]
//
// For the page: the time from the button to the question (the tests, which read only
// the headers), from "Y" to the file offered, and the growth of the memory of all of
// Chromium's processes over the run, sampled every 10 ms. For the programs: the time of
// the whole run (which writes the file too) and, where /usr/bin/time is there, their peak
// memory. Targets for the page: offered in under 1 s, memory growth under 64 MiB. Then
// the LOAD again, written into an opened folder (the browser's private folder, on this
// machine's disk), against the same bytes written into that folder with one writable
// stream each and nothing else: within 2.5 times that time (the backup is a copy, read
// back and compared with the song before it takes its name, as the programs make it on
// FAT: the same 2 GiB written, and 3 GiB more read than the streams read), memory growth
// under 64 MiB.
// Exits 1 when a target is missed, but where SONGTOOLS_BENCH_REPORT_ONLY is set (CI, whose
// machines are too noisy for a target to fail the build on): there it only says so.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { close, downloads, fileUrl, launch, open, User } from "../web/test/browser.mjs";

const pageDir = path.resolve(process.argv[2] || "build/web");
const programDir = path.resolve(process.argv[3] || "build/release");
const work = fs.mkdtempSync(path.join(process.argv[4] || os.tmpdir(), "songtools-web-bench-"));
const kTargetSeconds = 1;
const kTargetGrowth = 64 * 1024 * 1024;
const kTargetFolderRatio = 2.5;
// The page's regions and buttons, by the names a screen reader reads.
const kMove = "トラックを別の曲に入れる";
const kSave = "トラックファイルに保存する（ＳＡＶＥ）";
const kLoad = "トラックファイルから読み込む（ＬＯＡＤ）";
const kSaveButton = "トラックファイルに保存";
const kLoadButton = "曲に読み込む";

// Version 1.00: a 115-byte file header, a 66-byte song header with N = 0, and ten
// 80-byte track headers, each with its length, its name and its data as a hole.
function sparseSong(file, trackLength) {
  const fd = fs.openSync(file, "w");
  const header = Buffer.alloc(115);
  header.write("VELDRIS SONG", 0, "latin1");
  header.write("1.00", 18, "latin1");
  for (let t = 1; t <= 10; ++t) header.writeInt32LE(trackLength, 70 + 4 * t);
  let at = 0;
  const put = (bytes) => {
    fs.writeSync(fd, bytes, 0, bytes.length, at);
    at += bytes.length;
  };
  put(header);
  put(Buffer.alloc(66));
  for (let t = 1; t <= 10; ++t) {
    const track = Buffer.alloc(80);
    track.writeInt32LE(trackLength, 0);
    track.write(`Track${t}`, 4, "latin1");
    put(track);
    at += trackLength;
  }
  fs.ftruncateSync(fd, at);
  fs.closeSync(fd);
  return at;
}

function program(name, args, dir) {
  const bin = path.join(programDir, name);
  const timed = fs.existsSync("/usr/bin/time");
  const started = process.hrtime.bigint();
  const r = timed
    ? spawnSync("/usr/bin/time", ["-f", "%M", bin, ...args], { cwd: dir, input: "y\n" })
    : spawnSync(bin, args, { cwd: dir, input: "y\n" });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (r.status !== 0) throw new Error(`${name} failed: ${r.stderr}`);
  const lines = r.stderr.toString().trim().split("\n");
  return { seconds, peak: timed ? Number(lines.at(-1)) * 1024 : null };
}

// The resident memory of the browser and every process it started.
function chromiumMemory(pid) {
  let total = 0;
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const walk = (p) => {
    try {
      const status = fs.readFileSync(`/proc/${p}/status`, "utf8");
      total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] || 0) * 1024;
    } catch {}
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return total;
}

async function onPage(user, page, pid, region, fill, button) {
  await fill();
  const baseline = chromiumMemory(pid);
  let peak = baseline;
  const sampler = setInterval(() => (peak = Math.max(peak, chromiumMemory(pid))), 10);
  const before = await user.runs();
  const pressed = process.hrtime.bigint();
  await (await region.waitForSelector(`aria/${button}[role="button"]`)).click();
  const dialog = await page.waitForSelector('aria/[role="dialog"]');
  const asked = process.hrtime.bigint();
  await (await dialog.waitForSelector('button[value="Y"]')).click();
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, { polling: 5 }, before);
  const offered = process.hrtime.bigint();
  clearInterval(sampler);
  peak = Math.max(peak, chromiumMemory(pid));
  const links = await page.$$("#offers a");
  if (links.length === 0) throw new Error(`${button}: nothing offered`);
  const growth = peak - baseline;

  // Then the file offered first, taken as a download: the browser copies the slices.
  peak = chromiumMemory(pid);
  const downloadBaseline = peak;
  const watch = setInterval(() => (peak = Math.max(peak, chromiumMemory(pid))), 10);
  const started = process.hrtime.bigint();
  const { file } = await fetched.keep(links[0]);
  const downloaded = process.hrtime.bigint();
  clearInterval(watch);
  const bytes = fs.statSync(file).size;
  fs.rmSync(file);
  return {
    toQuestion: Number(asked - pressed) / 1e9,
    toOffer: Number(offered - asked) / 1e9,
    growth,
    download: Number(downloaded - started) / 1e9,
    downloadGrowth: Math.max(peak, chromiumMemory(pid)) - downloadBaseline,
    bytes,
  };
}

// The page served over http, for the private folder that stands in for the user's.
async function serve() {
  const types = { html: "text/html", css: "text/css", js: "text/javascript", svg: "image/svg+xml" };
  const server = http.createServer((req, res) => {
    const name = req.url === "/" ? "index.html" : req.url.slice(1);
    const file = path.join(pageDir, name);
    if (name.includes("/") || !fs.existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": `${types[name.split(".").pop()] || "application/octet-stream"}` });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

// The private folder's files removed but `keep`, so that each writing starts alike (the
// page's own folder of copies stays).
const emptyFolder = (page, keep = []) =>
  page.evaluate(async (keep) => {
    const root = await navigator.storage.getDirectory();
    const names = [];
    for await (const [name, handle] of root.entries()) if (handle.kind === "file" && !keep.includes(name)) names.push(name);
    for (const name of names) await root.removeEntry(name);
  }, keep);

// The same bytes as a LOAD writes (the song twice: the backup and a song of its size)
// through one writable stream each, into the folder: seconds.
async function alone(page) {
  await emptyFolder(page, ["BIG.SNG", "BIG.TR5"]);
  const seconds = await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle("BIG.SNG")).getFile();
    const started = performance.now();
    for (const name of ["ALONE.BAK", "ALONE.SNG"]) {
      const stream = await (await root.getFileHandle(name, { create: true })).createWritable();
      await stream.write(file);
      await stream.close();
    }
    return (performance.now() - started) / 1000;
  });
  await emptyFolder(page, ["BIG.SNG", "BIG.TR5"]);
  return seconds;
}

// The LOAD written into the folder, from Y to the page's written line, and memory growth,
// between two writings of the same bytes alone: the first writing into a fresh folder
// is the slower, and neither side should be the one to pay for it. The song and the
// track file are put into the folder first, and picked from its list, as the folder's
// own.
async function intoFolder(browser, base, song, trackFile) {
  const ownFiles = [base, ...fs.readdirSync(pageDir).map((f) => base + f)];
  const page = await open(browser, base, { ownFiles, folder: true });
  const pid = browser.process().pid;
  const user = new User(page);
  await emptyFolder(page);
  const load = await user.region(kLoad);
  for (const [label, file, name] of [
    ["受け側", song, "BIG.SNG"],
    ["トラックデータ", trackFile, "BIG.TR5"],
  ]) {
    await user.choose(load, label, file);
    const id = label === "受け側" ? "load-song" : "load-data";
    await page.evaluate(async (id, name) => {
      const root = await navigator.storage.getDirectory();
      const stream = await (await root.getFileHandle(name, { create: true })).createWritable();
      await stream.write(document.getElementById(id).files[0]);
      await stream.close();
    }, id, name);
  }
  await (await page.waitForSelector('aria/フォルダーを開く[role="button"]')).click();
  await page.waitForFunction(() => document.getElementById("folder-name").textContent !== "");
  await user.pick(load, "受け側", "BIG.SNG");
  await user.type(load, "トラック", "5");
  await user.pick(load, "トラックデータ", "BIG.TR5");
  const first = await alone(page);
  const before = await user.runs();
  await (await load.waitForSelector(`aria/${kLoadButton}[role="button"]`)).click();
  const dialog = await page.waitForSelector('aria/[role="dialog"]');
  const baseline = chromiumMemory(pid);
  let peak = baseline;
  const sampler = setInterval(() => (peak = Math.max(peak, chromiumMemory(pid))), 10);
  const started = process.hrtime.bigint();
  await (await dialog.waitForSelector('button[value="Y"]')).click();
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, { polling: 5 }, before);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  clearInterval(sampler);
  const written = await page.$eval("#written", (e) => e.textContent);
  if (!written) throw new Error("LOAD into the folder: nothing written");
  const growth = Math.max(peak, chromiumMemory(pid)) - baseline;
  const second = await alone(page);
  await page.close();
  return { seconds, alone: (first + second) / 2, growth };
}

const mib = (n) => (n === null ? "—" : `${(n / 1024 / 1024).toFixed(1)} MiB`);
const secs = (s) => `${s.toFixed(3)} s`;

let browser, fetched;
try {
  const song = path.join(work, "BIG.SNG");
  const size = sparseSong(song, 107374182);
  const saved = program("saver/quildex", ["BIG.SNG", "5"], work);
  const loaded = program("loader/marvoln", ["BIG.SNG", "5", "BIG.TR5"], work);
  // The programs kept the song as BIG.BAK and wrote a new BIG.SNG: the page works on the
  // song as it was.
  fs.renameSync(path.join(work, "BIG.BAK"), song);

  browser = await launch();
  fetched = await downloads(browser, work);
  const page = await open(browser, fileUrl(pageDir, "index.html"), {
    ownFiles: ["index.html", "style.css", "songtools.js"].map((f) => fileUrl(pageDir, f)),
  });
  const user = new User(page);
  const pid = browser.process().pid;
  const move = await user.region(kMove);
  const save = await user.region(kSave);
  const load = await user.region(kLoad);
  const pageSave = await onPage(user, page, pid, save, async () => {
    await user.choose(save, "送り側", song);
    await user.type(save, "トラック", "5");
  }, kSaveButton);
  const pageLoad = await onPage(user, page, pid, load, async () => {
    await user.choose(load, "受け側", song);
    await user.type(load, "トラック", "5");
    await user.choose(load, "トラックデータ", path.join(work, "BIG.TR5"));
  }, kLoadButton);
  // The move: track 5 of a copy of the song (another name, the same bytes) into track 5.
  const other = path.join(work, "OTHER.SNG");
  fs.linkSync(song, other);
  const moveButton = "トラック 5「Track5」を BIG.SNG の 5 番に入れる";
  const pageMove = await onPage(user, page, pid, move, async () => {
    await user.choose(move, "1. トラックを取り出す曲（送り側）", other);
    await user.choose(move, "2. トラックを入れる曲（受け側）", song);
    await page.click("#move-from-about .track:nth-of-type(5) .name");
    await page.click("#move-to-about .track:nth-of-type(5) .name");
  }, moveButton);

  console.log(`song: ${(size / 1024 / 1024 / 1024).toFixed(2)} GiB, version 1.00, ten tracks of 100 MiB, sparse`);
  console.log("");
  console.log(
    "             page: to question   Y to offered   memory growth | program: whole run   peak memory",
  );
  for (const [name, p, prog] of [
    ["SAVE track 5", pageSave, saved],
    ["LOAD track 5", pageLoad, loaded],
    ["move 5 to 5", pageMove, null],
  ]) {
    console.log(
      `${name.padEnd(13)}${secs(p.toQuestion).padStart(18)}${secs(p.toOffer).padStart(15)}` +
        `${mib(p.growth).padStart(16)} |` +
        (prog ? `${secs(prog.seconds).padStart(19)}${mib(prog.peak).padStart(14)}` : "   (both programs, one after the other)"),
    );
  }
  console.log("");
  console.log("and the file offered, downloaded (not a target):");
  for (const [name, p] of [
    ["SAVE track 5", pageSave],
    ["LOAD track 5", pageLoad],
    ["move 5 to 5", pageMove],
  ]) {
    console.log(
      `${name.padEnd(13)}${mib(p.bytes).padStart(12)} in ${secs(p.download)}, memory growth ${mib(p.downloadGrowth)}`,
    );
  }
  const { server, base } = await serve();
  const folder = await intoFolder(browser, base, song, path.join(work, "BIG.TR5"));
  server.close();
  console.log("");
  console.log("LOAD track 5 written into an opened folder (the backup and the new song):");
  console.log(
    `page ${secs(folder.seconds)}, memory growth ${mib(folder.growth)}; ` +
      `the same bytes through one stream each ${secs(folder.alone)} (the mean of before and after) ` +
      `(${(folder.seconds / folder.alone).toFixed(2)} times)`,
  );
  const folderMissed =
    folder.seconds > kTargetFolderRatio * folder.alone || folder.growth >= kTargetGrowth;
  const missed = [pageSave, pageLoad, pageMove].filter(
    (p) => p.toQuestion + p.toOffer >= kTargetSeconds || p.growth >= kTargetGrowth,
  );
  if (folderMissed) missed.push(folder);
  console.log("");
  console.log(
    missed.length === 0
      ? `targets met: offered in under ${kTargetSeconds} s, memory growth under 64 MiB, ` +
          `written into a folder within ${kTargetFolderRatio} times one stream's time`
      : "TARGET MISSED",
  );
  process.exitCode = missed.length === 0 || process.env.SONGTOOLS_BENCH_REPORT_ONLY ? 0 : 1;
} finally {
  if (browser) await close(browser);
  fs.rmSync(work, { recursive: true, force: true });
}
