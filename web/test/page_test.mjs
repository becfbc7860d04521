// The page against the programs: the same songs through both, as a user goes through
// them, and everything compared byte for byte — the listing, every refusal's text, the
// files made. Run by CTest (tests/CMakeLists.txt) as
//   node web/test/page_test.mjs PAGE_DIR PROGRAM_DIR
// with PAGE_DIR the built page (build/web) and PROGRAM_DIR the release build, which holds
// quildex, marvoln and tests/mksong. SONGTOOLS_SCREENSHOTS names the folder the page's pictures
// goes (default: the system's temporary folder).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { close, downloads, fileUrl, launch, open, User } from "./browser.mjs";
import { axeViolations, boundaries, firstTask, orphans, spills } from "./checks.mjs";
import { programs } from "./programs.mjs";

const pageDir = path.resolve(process.argv[2] || "build/web");
const programDir = path.resolve(process.argv[3] || "build/release");
const quildex = path.join(programDir, "saver/quildex");
const marvoln = path.join(programDir, "loader/marvoln");
const pageFiles = ["index.html", "style.css", "songtools.js", "offline.js", "manifest.webmanifest", "icon.svg"];
const screenshots = process.env.SONGTOOLS_SCREENSHOTS || os.tmpdir();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "songtools-page-test-"));
let browser, page, user, move, save, load, fetched, server, base;
// The files asked for past the browser's HTTP cache, in order.
const uncached = [];

const { dir, run, variant, sameListing, sentence, songinfoRows, songs } = programs(programDir, scratch);

// The regions of the page and the words of their buttons.
const kMove = "トラックを別の曲に入れる";
const kSave = "トラックファイルに保存する（ＳＡＶＥ）";
const kLoad = "トラックファイルから読み込む（ＬＯＡＤ）";
const kSaveButton = "トラックファイルに保存";
const kLoadButton = "曲に読み込む";
const kFrom = "1. トラックを取り出す曲（送り側）";
const kTo = "2. トラックを入れる曲（受け側）";

// Each run from a task started over, so that no run starts from the last one's result.
async function startOver(region) {
  await (await region.waitForSelector('aria/やり直す[role="button"]')).click();
}

async function saveOnPage(song, track, reply = "Y", options) {
  await startOver(save);
  await user.choose(save, "送り側", song);
  await user.type(save, "トラック", track);
  return user.press(save, kSaveButton, reply, options);
}

async function loadOnPage(song, track, data, fromTrack, reply = "Y", options) {
  await startOver(load);
  await user.choose(load, "受け側", song);
  await user.type(load, "トラック", track);
  await user.choose(load, "トラックデータ", data);
  if (fromTrack !== undefined) await user.type(load, "送り側のトラック", fromTrack);
  return user.press(load, kLoadButton, reply, options);
}

// The move: the two songs, the track and the position picked by their rows.
async function pick(region, about, number) {
  await (await region.waitForSelector(`#${about} .track:nth-of-type(${number}) .name`)).click();
}
async function moveOnPage(from, t, to, p, reply = "Y", { again = false } = {}) {
  if (!again) {
    await startOver(move);
    await user.choose(move, kFrom, from);
    await user.choose(move, kTo, to);
  }
  await pick(move, "move-from-about", t);
  await pick(move, "move-to-about", p);
  const button = await page.$eval("#move-go", (b) => b.textContent);
  return { button, ...(await user.press(move, button, reply)) };
}

// What the page says of the task's files and why its button is held back.
const heldBack = (p, task) =>
  p.evaluate((t) => ({
    disabled: document.getElementById(`${t}-go`).disabled,
    why: document.getElementById(`${t}-why`).textContent,
    checks: [...document.getElementById(t).querySelectorAll(".check")].map((c) => c.textContent).filter(Boolean),
  }), task);

// The files a run offers, by name, with their bytes.
async function offered(shown) {
  const files = {};
  for (const link of shown.links) {
    const { name, bytes } = await fetched.take(link);
    files[name] = bytes;
  }
  return files;
}

const { v1, v2, v1Other, v2Other, v1Track, v2Track } = songs();

before(async () => {
  browser = await launch();
  fetched = await downloads(browser, dir("downloads"));
  page = await open(browser, fileUrl(pageDir, "index.html"), {
    ownFiles: pageFiles.map((f) => fileUrl(pageDir, f)),
    folder: true,
  });
  user = new User(page);
  move = await user.region(kMove);
  save = await user.region(kSave);
  load = await user.region(kLoad);
  // Any static server serves the page as well; an origin-private folder, which stands in
  // for the user's own, is only given to a page served over http.
  server = http.createServer((req, res) => {
    const name = req.url === "/" ? "index.html" : req.url.slice(1);
    if (/no-cache/.test(req.headers["cache-control"] || "")) uncached.push(name);
    // A file of the same origin that is not the page's.
    if (name === "elsewhere.txt") {
      res.writeHead(200, { "Content-Type": "text/plain" }).end("not the page's");
      return;
    }
    if (!pageFiles.includes(name)) {
      res.writeHead(404).end();
      return;
    }
    const type = {
      html: "text/html",
      css: "text/css",
      js: "text/javascript",
      webmanifest: "application/manifest+json",
      svg: "image/svg+xml",
    }[name.split(".")[1]];
    // Kept an hour by the browser's HTTP cache, as many servers let it.
    res.writeHead(200, { "Content-Type": `${type}; charset=utf-8`, "Cache-Control": "max-age=3600" });
    res.end(fs.readFileSync(path.join(pageDir, name)));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}/`;
});

// The page as served, with its regions; closed after the test, whatever it found.
let servedPages = [];
// The origin-private folder that stands in for the user's: what it holds, name by name.
function folderFiles(p) {
  return p.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const out = {};
    for await (const [name, handle] of root.entries())
      if (handle.kind === "file") out[name] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
      else if (name !== ".songtools-copies") out[`${name}/`] = [];
    return out;
  });
}

// Empties that folder, puts `files` (name to the path of a file here, or for a name that
// ends in "/" null, a folder) in it and opens it on the page, as a user would. Gives the
// time of change of each file there.
async function openFolderHolding(p, files) {
  await p.bringToFront();
  const put = Object.fromEntries(
    Object.entries(files).map(([name, from]) => [name, from ? Array.from(fs.readFileSync(from)) : null]));
  const times = await p.evaluate(async (put) => {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) if (name !== ".songtools-copies") await root.removeEntry(name, { recursive: true });
    const times = {};
    for (const [name, bytes] of Object.entries(put)) {
      if (!bytes) {
        await root.getDirectoryHandle(name.slice(0, -1), { create: true });
        continue;
      }
      const handle = await root.getFileHandle(name, { create: true });
      const w = await handle.createWritable();
      await w.write(new Uint8Array(bytes));
      await w.close();
      times[name] = (await handle.getFile()).lastModified;
    }
    return times;
  }, put);
  // Opened again, the page lists what the folder holds now.
  await (await p.waitForSelector('aria/フォルダーを開く[role="button"]')).click();
  await p.waitForFunction(
    (n) => document.getElementById("folder-name").textContent !== "" && (document.querySelectorAll("#load-song-folder option").length === n + 1),
    {},
    // The programs' own files are not listed.
    Object.keys(files).filter((n) => !n.endsWith("/") && !/^(marvoln\.tmp|\..*\.(marvoln-(old|keep)|quildex-tmp))$/.test(n)).length,
  );
  return times;
}

async function served(options = {}) {
  const p = await open(browser, base, { ownFiles: [base, ...pageFiles.map((f) => base + f)], ...options });
  servedPages.push(p);
  const u = new User(p);
  return { p, u, move: await u.region(kMove), save: await u.region(kSave), load: await u.region(kLoad) };
}

afterEach(async () => {
  for (const p of servedPages) if (!p.isClosed()) await p.close();
  servedPages = [];
  await page?.bringToFront();
});

after(async () => {
  server?.close();
  if (browser) await close(browser);
  fs.rmSync(scratch, { recursive: true, force: true });
});

test("SAVE of every track of both versions is what quildex prints and writes", async () => {
  for (const song of [v1, v2]) {
    for (let t = 1; t <= 10; ++t) {
      const name = path.basename(song);
      const want = run(quildex, [name, String(t)], [song]);
      const shown = await saveOnPage(song, String(t));
      const trackFile = `${name.slice(0, -4)}.TR${t % 10}`;
      const c = `${name} track ${t}`;
      assert.equal(shown.question, want.err.slice(1, want.err.indexOf("-> ") + 3), c);
      sameListing(shown.listing, want.err, c);
      assert.deepEqual(shown.alerts, [], c);
      assert.deepEqual(shown.names, [trackFile], c);
      assert.deepEqual(await offered(shown), { [trackFile]: want.files[trackFile] }, c);
    }
  }
});

test("LOAD into every track of both versions is what marvoln prints and writes", async () => {
  for (const [song, track] of [
    [v1Other, v1Track],
    [v2Other, v2Track],
  ]) {
    const name = path.basename(song);
    for (let t = 1; t <= 10; ++t) {
      const want = run(marvoln, [name, String(t), path.basename(track)], [song, track]);
      const shown = await loadOnPage(song, String(t), track);
      const c = `${name} track ${t}`;
      const backup = `${name.slice(0, -4)}.BAK`;
      assert.equal(want.status, 0, c);
      sameListing(shown.listing, want.err, c);
      assert.deepEqual(shown.alerts, [], c);
      assert.deepEqual(shown.names, [name, backup], c);
      const files = await offered(shown);
      assert.ok(files[name].equals(want.files[name]), c);
      assert.ok(files[backup].equals(want.files[backup]), c);
    }
  }
});

test("every refusal the chosen files show is said before the button, which is held back; pressed, the programs' words", async () => {
  const notSong = variant(v1, "N.SNG", { offset: 0, bytes: "VELDRIS SANG" });
  const badVersion = variant(v1, "V.SNG", { offset: 18, bytes: "1.01" });
  const cutSong = variant(v1, "C.SNG", { length: fs.statSync(v1).size - 10 });
  const cutHeader = variant(v1, "H.SNG", { length: 100 });
  const notTrack = variant(v1Track, "X.TR4", { offset: 0, bytes: "QUILDEY" });
  const cutTrack = variant(v1Track, "T.TR4", { length: fs.statSync(v1Track).size - 1 });
  const neither = /曲ファイルとトラックファイルのどちらでもありません/;
  // A track file chosen as the song, under a song's name, as the programs find a song.
  const trackAsSong = variant(v1Track, "K.SNG", {});
  const cases = [
    ["SAVE", "track 0", [v1, "0"], /「0」はトラックの番号として読めません/],
    ["SAVE", "track 11", [v1, "11"], /「11」はトラックの番号として読めません/],
    ["SAVE", "track -1", [v1, "-1"], /「-1」はトラックの番号として読めません/],
    ["SAVE", "track abc", [v1, "abc"], /「abc」はトラックの番号として読めません/],
    ["SAVE", "not a song", [notSong, "1"], neither],
    ["SAVE", "a track file as the song", [trackAsSong, "1"], /これはトラックファイル/],
    ["SAVE", "unsupported version", [badVersion, "1"], /このバージョンの曲は扱えません/],
    ["SAVE", "song cut short", [cutSong, "2"], /トラック 10 の途中で切れています/],
    ["SAVE", "song cut in its header", [cutHeader, "2"], /途中で切れています/],
    ["LOAD", "track 0", [v1Other, "0", v1Track], /「0」はトラックの番号として読めません/],
    ["LOAD", "track 11", [v1Other, "11", v1Track], /「11」はトラックの番号として読めません/],
    ["LOAD", "not a track file", [v1Other, "3", notTrack], neither],
    ["LOAD", "track file cut short", [v1Other, "3", cutTrack], /トラックファイルが途中で切れています/],
    ["LOAD", "receiving side not a song", [notSong, "3", v1Track], neither],
    ["LOAD", "receiving side a track file", [trackAsSong, "3", v1Track], /これはトラックファイル/],
    ["LOAD", "receiving side of an unsupported version", [badVersion, "3", v1Track], /このバージョンの曲は扱えません/],
    ["LOAD", "versions differ", [v1Other, "3", v2Track], /バージョンは 1\.00、.*バージョンは 2\.00/],
    ["LOAD", "versions differ the other way", [v2Other, "3", v1Track], /バージョンは 2\.00、.*バージョンは 1\.00/],
    ["LOAD", "receiving side cut short", [cutSong, "3", v1Track], /トラック 10 の途中で切れています/],
  ];
  for (const [op, c, [song, t, track], reason] of cases) {
    const want =
      op === "SAVE"
        ? run(quildex, [path.basename(song), t], [song])
        : run(marvoln, [path.basename(song), t, path.basename(track)], [song, track]);
    const shown =
      op === "SAVE"
        ? await saveOnPage(song, t, "Y", { force: true })
        : await loadOnPage(song, t, track, undefined, "Y", { force: true });
    // Before the button: said under the file or the field, and beside the button.
    const held = await heldBack(page, op.toLowerCase());
    assert.ok(held.disabled, c);
    assert.match(held.why, reason, c);
    assert.ok(held.checks.some((text) => reason.test(text)), `${c}: ${held.checks}`);
    // Pressed all the same: the programs' refusal, the last line of defence.
    assert.equal(shown.question, null, c);
    assert.deepEqual(shown.alerts, [sentence(want.out + want.err)], c);
    assert.deepEqual(shown.names, [], c);
  }
  // The move: a track file where a song is wanted, and two versions.
  for (const [c, from, to, reason] of [
    ["a track file as the source", v1Track, v1Other, /これはトラックファイル/],
    ["versions differ", v2, v1Other, /バージョンは 2\.00、.*バージョンは 1\.00/],
  ]) {
    await startOver(move);
    await user.choose(move, kFrom, from);
    await user.choose(move, kTo, to);
    const held = await heldBack(page, "move");
    assert.ok(held.disabled, c);
    assert.match(held.why, reason, c);
  }
});

test("N is a quiet no: nothing offered, nothing shown, the form as it was", async () => {
  // From a page just opened: there is no result before, and none after.
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === "1");
  move = await user.region(kMove);
  save = await user.region(kSave);
  load = await user.region(kLoad);
  for (const [c, go, task] of [
    ["SAVE", () => saveOnPage(v1, "3", "N"), "save"],
    ["LOAD", () => loadOnPage(v1Other, "3", v1Track, undefined, "N"), "load"],
    ["move", () => moveOnPage(v1, 3, v1Other, 5, "N"), "move"],
  ]) {
    const shown = await go();
    assert.notEqual(shown.question, null, c);
    assert.ok(shown.hidden, c);
    assert.deepEqual(shown.names, [], c);
    const after = await page.evaluate((t) => ({
      files: [...document.getElementById(t).querySelectorAll('input[type="file"]')].map((i) => i.files[0]?.name),
      focused: document.activeElement.id,
      why: document.getElementById(`${t}-why`).textContent,
      enabled: !document.getElementById(`${t}-go`).disabled,
    }), task);
    assert.ok(after.files.every(Boolean), c);
    assert.equal(after.focused, `${task}-go`, c);
    assert.equal(after.why, "やめました。何も書き込んでいません。", c);
    assert.ok(after.enabled, c);
  }
  // The move's picks stay as they were.
  assert.deepEqual(
    await page.$$eval("#move .track input:checked", (r) => r.map((x) => x.closest(".about").id + x.value)),
    ["move-from-about3", "move-to-about5"],
  );
});

test("a song changed on disk after it was chosen is said to have changed, as the programs say it", async () => {
  const changing = path.join(scratch, "M.SNG");
  fs.copyFileSync(v1, changing);
  await startOver(save);
  await user.choose(save, "送り側", changing);
  await user.type(save, "トラック", "3");
  // Another program writes the song once the page has looked at it.
  fs.copyFileSync(v2, changing);
  const shown = await user.press(save, kSaveButton, "Y");
  assert.deepEqual(shown.alerts, ["M.SNG が処理の途中で変更されました"]);
  assert.deepEqual(shown.names, []);
});

test("a track straight from a second song is what quildex then marvoln make", async () => {
  for (const [song, other, from, to] of [
    [v1Other, v1, 7, 2],
    [v2Other, v2, 6, 10],
  ]) {
    const saved = run(quildex, [path.basename(other), String(from)], [other]);
    const trackName = Object.keys(saved.files).find((n) => n.includes(".TR"));
    const trackFile = path.join(dir(`second-${from}`), trackName);
    fs.writeFileSync(trackFile, saved.files[trackName]);
    const want = run(marvoln, [path.basename(song), String(to), trackName], [song, trackFile]);
    const shown = await loadOnPage(song, String(to), other, String(from));
    sameListing(shown.listing, want.err);
    const files = await offered(shown);
    assert.ok(files[path.basename(song)].equals(want.files[path.basename(song)]));
  }
  // The second song is tested as SAVE tests it.
  const want = run(quildex, ["A.SNG", "12"], [v1]);
  const shown = await loadOnPage(v1Other, "2", v1, "12", "Y", { force: true });
  assert.deepEqual(shown.alerts, [sentence(want.out + want.err)]);
  assert.deepEqual(shown.names, []);
});

test("track names in any CP932 are shown as the programs show them", async () => {
  // Track 1's name stands behind the 115-byte file header, the 66-byte song header and
  // its N data bytes, and the 4-byte length of the track header: NEC and IBM extensions,
  // half-width katakana, a lead byte with a wrong trail, bytes of no character, controls.
  const data = fs.readFileSync(v1);
  const name = 115 + 66 + data.readInt32LE(115) + 4;
  const odd = variant(v1, "J.SNG", {
    offset: name,
    bytes: "\x87\x40\x87\x90\xfa\x40\xed\x40\xb1\xdf\x81\x7f\xa0\x80\xfd\xfe\xff\x1b[31m\x82",
  });
  const want = run(quildex, ["J.SNG", "1"], [odd]);
  const shown = await saveOnPage(odd, "1");
  sameListing(shown.listing, want.err);
});

test("keyboard alone: the move from the top of the page, N by Enter and Escape, Y, the download", async () => {
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === "1");
  move = await user.region(kMove);
  save = await user.region(kSave);
  load = await user.region(kLoad);
  const keys = page.keyboard;
  const focused = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      if (e?.type === "radio") return `radio ${e.closest(".about").id} ${e.value}`;
      return e?.labels?.[0]?.textContent ?? e?.textContent;
    });
  const tabTo = async (name) => {
    for (let i = 0; i < 12 && (await focused()) !== name; ++i) await keys.press("Tab");
    assert.equal(await focused(), name);
  };
  const chooseBySpace = async (file) => {
    const n = await user.count("described");
    const [chooser] = await Promise.all([page.waitForFileChooser(), keys.press("Space")]);
    await chooser.accept([file]);
    await page.waitForFunction((k) => Number(document.body.dataset.described || 0) > k, {}, n);
  };
  await tabTo(kFrom);
  await chooseBySpace(v1);
  // Into the ten rows, one stop for the group: Space picks, the arrows move the pick.
  await keys.press("Tab");
  assert.equal(await focused(), "radio move-from-about 1");
  await keys.press("Space");
  await keys.press("ArrowDown");
  await keys.press("ArrowDown");
  await tabTo(kTo);
  await chooseBySpace(v1Other);
  await keys.press("Tab");
  await keys.press("Space");
  for (let i = 0; i < 4; ++i) await keys.press("ArrowDown");
  await keys.press("Tab");
  const button = "トラック 3「Drums」を R.SNG の 5 番に入れる";
  assert.equal(await focused(), button);
  for (const key of ["Enter", "Escape"]) {
    const before = await user.runs();
    await keys.press("Enter");
    await page.waitForSelector("dialog[open]");
    assert.equal(await focused(), "やめる（N）", key);
    await keys.press(key);
    await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
    const shown = await user.shown();
    assert.ok(shown.hidden, key);
    assert.equal(await focused(), button, key);
  }
  const before = await user.runs();
  await keys.press("Enter");
  await page.waitForSelector("dialog[open]");
  await keys.press("y");
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
  const saved = run(quildex, ["A.SNG", "3"], [v1]);
  const trackFile = path.join(dir("keyboard"), "A.TR3");
  fs.writeFileSync(trackFile, saved.files["A.TR3"]);
  const want = run(marvoln, ["R.SNG", "5", "A.TR3"], [v1Other, trackFile]);
  const shown = await user.shown();
  sameListing(shown.listing, want.err);
  // The new song offered takes the focus, its result in view; the outcome is said once,
  // by the status, and the listing is no live region.
  assert.deepEqual(shown.names, ["R.SNG", "R.BAK"]);
  assert.match(await focused(), /^新しい曲 R\.SNG/);
  assert.equal(await page.$eval('[role="status"]:not(:empty)', (e) => e.textContent), "新しい R.SNG ができました。");
  assert.equal(await page.$eval("#listing", (e) => e.closest('[aria-live], [role="log"], [role="status"]')), null);
  const inView = await page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  assert.ok(inView);
  const { name, bytes } = await fetched.take(shown.links[0]);
  assert.equal(name, "R.SNG");
  assert.ok(bytes.equals(want.files["R.SNG"]));
});

test("the move in download mode: seven actions, one download, what to do with it, and a second run on its result", async () => {
  // Pointer actions: each file chosen, the track, the position, the button, Y, the download.
  let actions = 0;
  await startOver(move);
  await user.choose(move, kFrom, v1), ++actions;
  await user.choose(move, kTo, v1Other), ++actions;
  const shown = await moveOnPage(v1, 3, v1Other, 5, "Y", { again: true });
  actions += 4;
  assert.equal(shown.button, "トラック 3「Drums」を R.SNG の 5 番に入れる");
  const first = path.join(dir("first-move"), "A.TR3");
  fs.writeFileSync(first, run(quildex, ["A.SNG", "3"], [v1]).files["A.TR3"]);
  const want = run(marvoln, ["R.SNG", "5", "A.TR3"], [v1Other, first]);
  // One primary download, the new song; the song on disk beside it, as a secondary link.
  assert.deepEqual(shown.names, ["R.SNG", "R.BAK"]);
  assert.match(shown.linkTexts[0], /^新しい曲 R\.SNG/);
  assert.match(shown.linkTexts[1], /^元の曲（ディスクのまま） R\.BAK/);
  assert.equal(await page.$$eval("#offers a", (l) => l.length), 1);
  assert.match(shown.advice, /ディスクの R\.SNG はまだ変わっていません。.*置き換えて/);
  const got = await fetched.take(shown.links[0]);
  ++actions;
  assert.ok(got.bytes.equals(want.files["R.SNG"]));
  assert.ok(actions <= 7, `${actions} actions`);
  const backup = await fetched.take(shown.links[1]);
  assert.ok(backup.bytes.equals(fs.readFileSync(v1Other)));
  // A second run answered N leaves that result as it was, its downloads still there.
  const declined = await moveOnPage(v1, 7, v1Other, 2, "N", { again: true });
  assert.ok(!declined.hidden);
  assert.deepEqual(declined.names, ["R.SNG", "R.BAK"]);
  assert.ok((await fetched.take(declined.links[0])).bytes.equals(want.files["R.SNG"]));

  // The same song again: the page says it starts from the last result, and track 5 is
  // the new one there.
  const note = await page.$eval("#move-to-about .from-last", (e) => e.textContent);
  assert.match(note, /前回の結果 R\.SNG から始めます/);
  const fifth = await page.$eval("#move-to-about .track:nth-of-type(5) .name", (e) => e.textContent);
  assert.equal(fifth, "Drums");
  const again = await moveOnPage(v1, 7, v1Other, 2, "Y", { again: true });
  const between = path.join(dir("between-moves"), "R.SNG");
  fs.writeFileSync(between, want.files["R.SNG"]);
  const seventh = path.join(dir("second-move"), "A.TR7");
  fs.writeFileSync(seventh, run(quildex, ["A.SNG", "7"], [v1]).files["A.TR7"]);
  const second = run(marvoln, ["R.SNG", "2", "A.TR7"], [between, seventh]);
  // Named so as not to be taken for the first; its backup is still the song on disk.
  assert.deepEqual(again.names, ["R-2.SNG", "R.BAK"]);
  assert.match(again.advice, /R-2\.SNG の名前を R\.SNG にして/);
  const files = await offered(again);
  assert.ok(files["R-2.SNG"].equals(second.files["R.SNG"]));
  assert.ok(files["R.BAK"].equals(fs.readFileSync(v1Other)));
  // Started over, the next run is on the song on disk again.
  await startOver(move);
  await user.choose(move, kTo, v1Other);
  assert.equal(await page.$("#move-to-about .from-last"), null);
});

test("two songs dropped at once: the first as the source, said, and swapped by a button", async () => {
  await startOver(move);
  await page.evaluate(
    (files) => {
      const data = new DataTransfer();
      for (const [name, bytes] of files) data.items.add(new File([new Uint8Array(bytes)], name));
      const target = document.getElementById("move-title");
      for (const type of ["dragover", "drop"])
        target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    },
    [v1Other, v1].map((p) => [path.basename(p), Array.from(fs.readFileSync(p))]),
  );
  await page.waitForFunction(() => document.querySelectorAll("#move .track").length === 20);
  const sides = () =>
    page.evaluate(() =>
      ["move-from", "move-to"].map((id) => document.querySelector(`#${id}-chosen .file-name`)?.textContent));
  assert.deepEqual(await sides(), ["R.SNG", "A.SNG"]);
  assert.equal(await page.$eval("#swap-note", (e) => e.textContent), "R.SNG を送り側、A.SNG を受け側にしました。");
  const n = await user.count("described");
  await (await move.waitForSelector('aria/送り側と受け側を入れ替える[role="button"]')).click();
  await page.waitForFunction((k) => Number(document.body.dataset.described || 0) >= k + 2, {}, n);
  assert.deepEqual(await sides(), ["A.SNG", "R.SNG"]);
  const shown = await moveOnPage(v1, 1, v1Other, 10, "N", { again: true });
  assert.equal(shown.button, "トラック 1「Piano」を R.SNG の 10 番に入れる");
});

test("a chosen file shows what songinfo finds in it, and a row picks the track", async () => {
  const rows = songinfoRows;
  const table = (id) =>
    page.$$eval(`#${id}-about .track`, (rows) =>
      rows.map((row) => [...row.querySelectorAll("span")].map((c) => c.textContent)));
  await startOver(save);
  await startOver(load);
  await user.choose(save, "送り側", v2);
  assert.deepEqual(await table("save-song"), rows(v2));
  const chosenText = await page.$eval("#save-song-chosen", (e) => e.textContent);
  assert.match(chosenText, /^B\.SNG/);
  // Track 8's row, by a click on its name.
  await page.click("#save-song-about .track:nth-of-type(8) .name");
  assert.equal(await page.$eval("#save-track", (e) => e.value), "8");
  // And the next by the keyboard, as in any group of radio buttons.
  await page.focus("#save-song-about .track:nth-of-type(8) input");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.$eval("#save-track", (e) => e.value), "9");
  const want = run(quildex, ["B.SNG", "9"], [v2], "n\n");
  const shown = await user.press(save, kSaveButton, "N");
  assert.equal(shown.question, want.err.slice(1, want.err.indexOf("-> ") + 3));

  // LOAD: the song's table, and a track file's one track.
  await user.choose(load, "受け側", v1Other);
  assert.deepEqual(await table("load-song"), rows(v1Other));
  await user.choose(load, "トラックデータ", v1Track);
  const [[from, name]] = rows(v1Track);
  const about = await page.$eval("#load-data-about", (e) => e.textContent);
  assert.ok(about.includes(name) && about.includes(`トラック ${from} から`), about);
});

test("a track number is read as the programs read it, said as read, and refused as they refuse it", async () => {
  for (const text of ["0x3", "００３", "３", " 4", "5abc", "+6", "-0", "65539", "abc", ""]) {
    const want = run(quildex, ["A.SNG", text], [v1], "n\n");
    const asks = want.err.includes("入力して下さい");
    const shown = await saveOnPage(v1, text, "N", { force: !asks });
    const held = await heldBack(page, "save");
    const said = await page.$eval("#save-track-check", (e) => e.textContent);
    if (!asks) {
      assert.ok(held.disabled, text);
      assert.equal(shown.question, null, text);
      assert.deepEqual(shown.alerts, [sentence(want.out + want.err)], text);
      if (text.trim()) assert.ok(said.startsWith(`「${text}」`), `${text}: ${said}`);
    } else {
      assert.ok(!held.disabled, text);
      assert.equal(shown.question, want.err.slice(1, want.err.indexOf("-> ") + 3), text);
      // The number as the programs read it (A.TR0 is track 10's file), quoting what was typed.
      const n = Number(/A\.TR(\d)/.exec(want.err)[1]) || 10;
      assert.equal(said, String(n) === text ? "" : `「${text}」はトラック ${n} と読みます。`, text);
    }
  }
});

test("files dropped on a form go to its choosers, on the page to the move's", async () => {
  const drop = (selector, paths) =>
    page.evaluate(
      (selector, files) => {
        const data = new DataTransfer();
        for (const [name, bytes] of files) data.items.add(new File([new Uint8Array(bytes)], name));
        const target = document.querySelector(selector);
        for (const type of ["dragover", "drop"])
          target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      },
      selector,
      paths.map((p) => [path.basename(p), Array.from(fs.readFileSync(p))]),
    );
  for (const region of [move, save, load]) await startOver(region);
  const ids = ["move-from", "move-to", "save-song", "load-song", "load-data"];
  const names = () => page.evaluate((ids) => ids.map((id) => document.getElementById(id).files[0]?.name ?? null), ids);
  await drop("#load-title", [v1Other, v1Track]);
  assert.deepEqual(await names(), [null, null, null, "R.SNG", "A.TR4"]);
  await drop("header p", [v2]);
  assert.deepEqual(await names(), ["B.SNG", null, null, "R.SNG", "A.TR4"]);
  await drop('[data-drop="load-data"]', [v1]);
  assert.deepEqual(await names(), ["B.SNG", null, null, "R.SNG", "A.SNG"]);
  await drop("#save-title", [v1]);
  assert.deepEqual(await names(), ["B.SNG", null, "A.SNG", "R.SNG", "A.SNG"]);
});

test("on a phone's width, nothing runs off the side", async () => {
  await page.setViewport({ width: 360, height: 740 });
  await saveOnPage(v1, "4");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  // Named where it fails: what stands past the screen's right edge.
  const past = await page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((e) => e.getClientRects().length && e.getBoundingClientRect().right > window.innerWidth + 0.5)
      .map((e) => `${e.tagName}#${e.id}.${e.className}`)
      .slice(0, 5));
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen: ${past.join(" ")}`);
});

// A stand-in for the user's folder over the origin-private folder, for the tests that watch
// or break what the page does in it: at each write, what the page shows and what the folder
// holds; a write or a move of the name `window.failAt` names ("write:NAME", "move:NAME")
// refused once as a full disk refuses it; the file `window.readOnly` names refuses every
// stream, as a read-only file does; when the file `window.newcomer.at` is written,
// `window.newcomer.bytes` are put under `window.newcomer.name`, as another program saving
// there would. Each act is logged in `window.folderLog`.
const watched = () => async () => {
  const root = await navigator.storage.getDirectory();
  window.folderLog = [];
  window.failAt = "";
  window.readOnly = "";
  const has = async (name) => root.getFileHandle(name).then(() => true, () => false);
  const seen = async (name) => {
    const leaving = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(leaving);
    window.folderLog.push({
      name,
      songThere: await has("R.SNG"),
      backupThere: await has("R.BAK"),
      writing: document.getElementById("result").classList.contains("writing"),
      progress: document.getElementById("progress").hidden ? "" : document.getElementById("progress-text").textContent,
      progressInView: (() => {
        const r = document.getElementById("progress").getBoundingClientRect();
        // (Less a pixel's fraction, where the bar was scrolled to the screen's edge.)
        return r.top >= 0 && r.bottom <= window.innerHeight + 1 ? true : `${r.top} ${r.bottom} ${window.innerHeight}`;
      })(),
      listing: document.getElementById("listing").textContent,
      written: document.getElementById("written").textContent,
      leaveAsks: leaving.defaultPrevented,
    });
  };
  const full = () => {
    window.failAt = "";
    return new DOMException("no room", "QuotaExceededError");
  };
  const wrap = (handle) => ({
    kind: handle.kind,
    get name() {
      return handle.name;
    },
    getFile: () => handle.getFile(),
    isSameEntry: (other) => handle.isSameEntry(other.real || other),
    real: handle,
    async move(to) {
      if (window.failAt === `move:${to}`) throw full();
      return handle.move(to);
    },
    async createWritable(options) {
      if (window.readOnly === handle.name) throw new DOMException("read-only", "NoModificationAllowedError");
      const stream = await handle.createWritable(options);
      return {
        async write(data) {
          await seen(handle.name);
          const come = window.newcomer;
          if (come && come.at === handle.name) {
            window.newcomer = null;
            const w = await (await root.getFileHandle(come.name, { create: true })).createWritable();
            await w.write(new Uint8Array(come.bytes));
            await w.close();
          }
          if (window.failAt === `write:${handle.name}`) throw full();
          return stream.write(data);
        },
        close: () => stream.close(),
        abort: () => stream.abort(),
      };
    },
  });
  return {
    name: root.name,
    getFileHandle: async (name, options) => wrap(await root.getFileHandle(name, options)),
    getDirectoryHandle: (name, options) => root.getDirectoryHandle(name, options),
    removeEntry: (name, options) => root.removeEntry(name, options),
    async *entries() {
      for await (const [name, handle] of root.entries()) yield [name, handle.kind === "file" ? wrap(handle) : handle];
    },
  };
};

// A LOAD in the folder opened on `p`: the song and (unless `data` is a path here) the
// track data picked from the folder's list.
async function loadInFolder({ p, u, load: loadHere }, song, track, data, { fromTrack, reply = "Y" } = {}) {
  if (song.includes("/")) await u.choose(loadHere, "受け側", song);
  else await u.pick(loadHere, "受け側", song);
  await u.type(loadHere, "トラック", track);
  if (data.includes("/")) await u.choose(loadHere, "トラックデータ", data);
  else await u.pick(loadHere, "トラックデータ", data);
  if (fromTrack !== undefined) await u.type(loadHere, "送り側のトラック", fromTrack);
  return u.press(loadHere, kLoadButton, reply);
}

const same = (bytes, file) =>
  Buffer.from(bytes).equals(Buffer.isBuffer(file) ? file : Array.isArray(file) ? Buffer.from(file) : fs.readFileSync(file));

test("in an opened folder, the move: both songs picked from the folder's list, written in place, undone", async () => {
  const tab = await served({ folder: true });
  const { p, u, move: moveHere } = tab;
  await openFolderHolding(p, { "A.SNG": v1, "R.SNG": v1Other });
  // Opening the folder, then the same seven actions but the download: the two songs, the
  // two rows, the button, the answer.
  await u.pick(moveHere, kFrom, "A.SNG");
  await u.pick(moveHere, kTo, "R.SNG");
  await (await moveHere.waitForSelector("#move-from-about .track:nth-of-type(3) .name")).click();
  await (await moveHere.waitForSelector("#move-to-about .track:nth-of-type(5) .name")).click();
  const button = await p.$eval("#move-go", (b) => b.textContent);
  assert.equal(button, "トラック 3「Drums」を R.SNG の 5 番に入れる");
  const shown = await u.press(moveHere, button, "Y");
  const trackFile = path.join(dir("folder-move"), "A.TR3");
  fs.writeFileSync(trackFile, run(quildex, ["A.SNG", "3"], [v1]).files["A.TR3"]);
  const want = run(marvoln, ["R.SNG", "5", "A.TR3"], [v1Other, trackFile]);
  sameListing(shown.listing, want.err);
  assert.deepEqual(shown.alerts, []);
  assert.match(shown.written, /R\.BAK と R\.SNG を書き込みました/);
  let files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.SNG", "R.BAK", "R.SNG"]);
  assert.ok(same(files["R.SNG"], want.files["R.SNG"]));
  assert.ok(same(files["R.BAK"], fs.readFileSync(v1Other)));
  // Undone at once from the result.
  const before = await u.runs();
  await (await p.waitForSelector('aria/R.SNG を元に戻す（R.BAK から）[role="button"]')).click();
  await (await p.waitForSelector('dialog[open] button[value="Y"]')).click();
  await p.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
  files = await folderFiles(p);
  assert.ok(same(files["R.SNG"], fs.readFileSync(v1Other)));
  assert.ok(same(files["R.BAK"], want.files["R.SNG"]));
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("in an opened folder, SAVE and LOAD write in place, the files picked from the folder's list", async () => {
  const tab = await served({ folder: true });
  const { p, u, save: saveHere } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track });

  const want = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Other, v1Track]);
  const shown = await loadInFolder(tab, "R.SNG", "6", "A.TR4");
  sameListing(shown.listing, want.err);
  assert.deepEqual(shown.names, []);
  assert.match(shown.written, / に R\.BAK と R\.SNG を書き込みました。$/);
  let files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "R.BAK", "R.SNG"]);
  assert.ok(same(files["R.SNG"], want.files["R.SNG"]));
  assert.ok(same(files["R.BAK"], v1Other));

  // A song from elsewhere is saved into the folder too: SAVE replaces nothing of it.
  const saved = run(quildex, ["A.SNG", "9"], [v1]);
  await u.choose(saveHere, "送り側", v1);
  await u.type(saveHere, "トラック", "9");
  await u.press(saveHere, kSaveButton, "Y");
  files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "A.TR9", "R.BAK", "R.SNG"]);
  assert.ok(same(files["A.TR9"], saved.files["A.TR9"]));
  // The list now has what was written.
  const listed = await p.$$eval("#load-song-folder option", (os) => os.map((o) => o.value).filter(Boolean));
  assert.deepEqual(listed, ["A.TR4", "A.TR9", "R.BAK", "R.SNG"]);
  assert.deepEqual(p.foreignRequests, []);
});

test("in an opened folder, a song is put back from its backup: asked first, N a quiet no, NAME.BAK then the song replaced", async () => {
  const tab = await served({ folder: true });
  const { p, u } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track });
  const original = fs.readFileSync(v1Other);
  await loadInFolder(tab, "R.SNG", "6", "A.TR4");
  const loaded = Buffer.from((await folderFiles(p))["R.SNG"]);
  assert.ok(!loaded.equals(original));
  // Undone from the result, at once.
  let before = await u.runs();
  await (await p.waitForSelector('aria/R.SNG を元に戻す（R.BAK から）[role="button"]')).click();
  const dialog = await p.waitForSelector("dialog[open]");
  assert.equal(await dialog.$eval("h2", (h) => h.textContent), "R.SNG を元に戻しますか");
  assert.deepEqual(await axeViolations((src) => p.evaluate(src), (fn) => p.evaluate(fn)), [], "the restore's question");
  assert.equal(await p.evaluate(() => document.activeElement.value), "N");
  await (await dialog.waitForSelector('button[value="Y"]')).click();
  await p.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
  let files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "R.BAK", "R.SNG"]);
  assert.ok(Buffer.from(files["R.SNG"]).equals(original));
  assert.ok(Buffer.from(files["R.BAK"]).equals(loaded));
  assert.match(await p.$eval("#outcome", (e) => e.textContent), /R\.SNG を R\.BAK から元に戻しました/);
  assert.deepEqual(await axeViolations((src) => p.evaluate(src), (fn) => p.evaluate(fn)), [], "the folder restored");
  assert.deepEqual(await p.evaluate(boundaries), [], "the folder restored");
  // From the folder's card: N leaves all as it was, Y swaps the two again.
  const card = await u.region("フォルダーに直接書き込む");
  await u.pick(card, "元に戻す曲ファイル", "R.SNG");
  for (const reply of ["N", "Y"]) {
    before = await u.runs();
    const outcome = await p.$eval("#outcome", (e) => e.textContent);
    await (await p.waitForSelector("#restore-go:not(:disabled)")).click();
    await (await p.waitForSelector('dialog[open] button[value="Y"]'));
    await p.keyboard.press(reply.toLowerCase());
    await p.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
    files = await folderFiles(p);
    assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "R.BAK", "R.SNG"], reply);
    const [sng, bak] = reply === "N" ? [original, loaded] : [loaded, original];
    assert.ok(Buffer.from(files["R.SNG"]).equals(sng), reply);
    assert.ok(Buffer.from(files["R.BAK"]).equals(bak), reply);
    // N leaves the result of the undo above as it was.
    if (reply === "N") assert.equal(await p.$eval("#outcome", (e) => e.textContent), outcome, reply);
  }
  // A song without a backup in the folder cannot be put back: said before the button.
  const lone = path.join(dir("restore-lone"), "Z.SNG");
  fs.copyFileSync(v1, lone);
  await u.choose(card, "元に戻す曲ファイル", lone);
  assert.ok(await p.$eval("#restore-go", (b) => b.disabled));
  assert.match(await p.$eval("#restore-why", (e) => e.textContent), /Z\.SNG がありません/);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a song whose own name is the one its file made would take is refused, the folder as it was", async () => {
  const tab = await served({ folder: true });
  const { p, u, save: saveHere } = tab;
  // A song may come under any name: here one named as a track file and one as a backup.
  const odd = dir("odd");
  const asTrack = path.join(odd, "Q.TR6"), asBackup = path.join(odd, "Q.bak");
  fs.copyFileSync(v1, asTrack);
  fs.copyFileSync(v1Other, asBackup);
  await openFolderHolding(p, { "Q.TR6": asTrack, "Q.bak": asBackup, "A.TR4": v1Track });
  const put = await folderFiles(p);

  await u.pick(saveHere, "送り側", "Q.TR6");
  await u.type(saveHere, "トラック", "6");
  let shown = await u.press(saveHere, kSaveButton, "Y");
  assert.deepEqual(shown.alerts, ["Q.TR6 は Q.TR6 と同じファイルです"]);
  assert.deepEqual(shown.names, []);
  shown = await loadInFolder(tab, "Q.bak", "6", "A.TR4");
  assert.deepEqual(shown.alerts, ["Q.bak は Q.bak と同じファイルです"]);
  assert.deepEqual(shown.names, []);
  assert.deepEqual(await folderFiles(p), put);
});

test("writing into a folder: the backup first, then the new song under the programs' name, the song never missing, progress, no leaving", async () => {
  const tab = await served({ folder: watched });
  const { p } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track });
  const shown = await loadInFolder(tab, "R.SNG", "5", "A.TR4");
  const want = run(marvoln, ["R.SNG", "5", "A.TR4"], [v1Other, v1Track]);
  const log = await p.evaluate(() => window.folderLog);
  // As the programs write where there are no second names (FAT): the song copied beside
  // itself and the copy made the backup, then the new song, which takes the song's name.
  assert.deepEqual(log.map((l) => l.name), [".R.SNG.marvoln-old", "marvoln.tmp"]);
  const listed = want.err.slice(0, want.err.lastIndexOf("\n\t\t\t"));
  for (const l of log) {
    assert.ok(l.songThere, l.name);
    assert.equal(l.backupThere, l.name === "marvoln.tmp", l.name);
    assert.ok(l.writing && l.leaveAsks, l.name);
    assert.match(l.progress, /^書き込み中… /, l.name);
    assert.equal(l.progressInView, true, `${l.name}: the progress is out of view`);
    sameListing(l.listing, listed, l.name);
    assert.equal(l.written, "", l.name);
  }
  sameListing(shown.listing, want.err);
  assert.notEqual(shown.written, "");
  const leaving = await p.evaluate(() => {
    const e = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(leaving, false);
  const files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "R.BAK", "R.SNG"]);
  assert.ok(same(files["R.SNG"], want.files["R.SNG"]));
});

test("a LOAD that fails at any step leaves the song and the older backup as they were", async () => {
  const tab = await served({ folder: watched });
  const { p } = tab;
  const older = v2;
  for (const [failAt, named] of [
    ["move:.R.SNG.marvoln-keep", ".R.SNG.marvoln-keep"],
    ["write:.R.SNG.marvoln-old", ".R.SNG.marvoln-old"],
    ["move:R.BAK", "R.BAK"],
    ["write:marvoln.tmp", "marvoln.tmp"],
    ["move:R.SNG", "R.SNG"],
  ]) {
    await openFolderHolding(p, { "R.SNG": v1Other, "R.BAK": older, "A.TR4": v1Track });
    const put = await folderFiles(p);
    await p.evaluate((f) => (window.failAt = f), failAt);
    const shown = await loadInFolder(tab, "R.SNG", "2", "A.TR4");
    assert.equal(shown.alerts.length, 1, failAt);
    assert.match(shown.alerts[0], new RegExp(`^${named.replace(".", "\\.")} .*（No space left on device）$`), failAt);
    assert.deepEqual(shown.names, [], failAt);
    assert.equal(shown.written, "", failAt);
    assert.deepEqual(await folderFiles(p), put, failAt);
  }
});

test("a song another program writes during the commit is kept, and the run ends as changed", async () => {
  const tab = await served({ folder: watched });
  const { p } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "R.BAK": v2, "A.TR4": v1Track });
  const newcomer = Array.from(fs.readFileSync(v1));
  await p.evaluate((bytes) => (window.newcomer = { at: "marvoln.tmp", name: "R.SNG", bytes }), newcomer);
  const shown = await loadInFolder(tab, "R.SNG", "3", "A.TR4");
  assert.equal(shown.alerts.length, 1);
  assert.match(shown.alerts[0], /R\.SNG が処理の途中で変更されました/);
  assert.equal(shown.written, "");
  const files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "R.BAK", "R.SNG"]);
  assert.ok(same(files["R.SNG"], newcomer));
  assert.ok(same(files["R.BAK"], v2));
});

test("in an opened folder, what is not the folder's own or is the run's own is refused before the question", async () => {
  const tab = await served({ folder: true });
  const { p, u } = tab;
  // The same name, size and time as the folder's song, other bytes, chosen from elsewhere.
  const elsewhere = path.join(dir("elsewhere"), "R.SNG");
  fs.copyFileSync(v1Other, elsewhere);
  variant(elsewhere, "R.SNG", { offset: fs.statSync(v1Other).size - 1, bytes: "\x55" });
  const asBackup = path.join(dir("named-as-backup"), "R.BAK");
  fs.copyFileSync(v1Track, asBackup);
  const asAside = path.join(dir("named-as-aside"), "marvoln.tmp");
  fs.copyFileSync(v1Track, asAside);
  const missing = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Track]);
  const cases = [
    {
      what: "a song from elsewhere, of the folder song's name, size and time",
      holds: { "R.SNG": v1Other, "A.TR4": v1Track },
      song: elsewhere,
      data: "A.TR4",
      alert: "受け側 R.SNG は、書き込むフォルダーのファイルではありません",
    },
    {
      what: "a song from elsewhere where the folder holds only its backup",
      holds: { "R.BAK": v1, "A.TR4": v1Track },
      song: v1Other,
      data: "A.TR4",
      alert: sentence(missing.out + missing.err),
    },
    {
      what: "a track file named as the backup",
      holds: { "R.SNG": v1Other },
      song: "R.SNG",
      data: asBackup,
      alert: "トラックデータ R.BAK はこの処理で書き換えるファイルです",
    },
    {
      what: "a track file named as a file the run writes",
      holds: { "R.SNG": v1Other },
      song: "R.SNG",
      data: asAside,
      alert: "トラックデータ marvoln.tmp はこの処理で書き換えるファイルです",
    },
    {
      what: "a folder under a name the run writes",
      holds: { "R.SNG": v1Other, "A.TR4": v1Track, ".R.SNG.marvoln-old/": null },
      song: "R.SNG",
      data: "A.TR4",
      alert: ".R.SNG.marvoln-old ファイルに書き込めません（Is a directory）",
    },
    {
      what: "the folder's backup taken as the second song",
      holds: { "R.SNG": v1Other, "R.BAK": v1 },
      song: "R.SNG",
      data: "R.BAK",
      fromTrack: "3",
      alert: "トラックデータ R.TR3 は R.BAK と同じファイルです",
    },
    {
      what: "a backup that is a folder",
      holds: { "R.SNG": v1Other, "A.TR4": v1Track, "R.BAK/": null },
      song: "R.SNG",
      data: "A.TR4",
      alert: "R.BAK ファイルがオープン出来ません",
    },
  ];
  for (const c of cases) {
    const times = await openFolderHolding(p, c.holds);
    const put = await folderFiles(p);
    if (c.song === elsewhere) {
      const when = (times["R.SNG"] + 0.5) / 1000;
      fs.utimesSync(elsewhere, when, when);
    }
    const shown = await loadInFolder(tab, c.song, "6", c.data, { fromTrack: c.fromTrack });
    assert.equal(shown.question, null, c.what);
    assert.deepEqual(shown.alerts, [c.alert], c.what);
    assert.deepEqual(shown.names, [], c.what);
    assert.deepEqual(await folderFiles(p), put, c.what);
  }
  // The programs say the same of a backup that is a directory.
  const where = fs.mkdtempSync(path.join(scratch, "dir-backup-"));
  fs.copyFileSync(v1Other, path.join(where, "R.SNG"));
  fs.copyFileSync(v1Track, path.join(where, "A.TR4"));
  fs.mkdirSync(path.join(where, "R.BAK"));
  const r = spawnSync(marvoln, ["R.SNG", "6", "A.TR4"], { cwd: where, input: "y\n", env: { ...process.env, LC_ALL: "C.UTF-8" } });
  assert.equal(sentence(r.stdout.toString() + r.stderr.toString()), "R.BAK ファイルがオープン出来ません");
});

test("a song or backup the browser may not write is refused before the question, as a write-protected one", async () => {
  const tab = await served({ folder: watched });
  const { p } = tab;
  for (const [readOnly, alert] of [
    ["R.BAK", "R.BAK ファイルがオープン出来ません"],
    ["R.SNG", "受け側 R.SNG は書き込み禁止です"],
  ]) {
    await openFolderHolding(p, { "R.SNG": v1Other, "R.BAK": v1, "A.TR4": v1Track });
    const put = await folderFiles(p);
    await p.evaluate((name) => (window.readOnly = name), readOnly);
    const shown = await loadInFolder(tab, "R.SNG", "6", "A.TR4");
    assert.equal(shown.question, null, readOnly);
    assert.deepEqual(shown.alerts, [alert], readOnly);
    assert.deepEqual(await folderFiles(p), put, readOnly);
  }
});

test("a browser whose files cannot move in a folder offers downloads only", async () => {
  const p = await browser.newPage();
  servedPages.push(p);
  await p.evaluateOnNewDocument(() => {
    delete FileSystemFileHandle.prototype.move;
    window.showDirectoryPicker = async () => navigator.storage.getDirectory();
  });
  await p.goto(base);
  await p.waitForFunction(() => document.body.dataset.ready === "1");
  assert.equal(await p.$eval("#folder", (e) => e.hidden), true);
});

test("the folder is taken once by a run: one opened while it runs is not written, and cannot be opened", async () => {
  const tab = await served({ folder: true });
  const { p, load: loadHere } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track });
  const put = await folderFiles(p);
  await tab.u.pick(loadHere, "受け側", "R.SNG");
  await tab.u.type(loadHere, "トラック", "6");
  await tab.u.pick(loadHere, "トラックデータ", "A.TR4");
  await (await loadHere.waitForSelector(`aria/${kLoadButton}[role="button"]`)).click();
  await p.waitForSelector("dialog[open]");
  // While the question waits: the folder button is out of use, and a second folder the
  // page were given meanwhile would not be taken.
  assert.equal(await p.$eval("#open-folder", (b) => b.disabled), true);
  await p.evaluate(async () => {
    window.showDirectoryPicker = async () => ({ name: "other", getFileHandle: async () => { throw new Error("written elsewhere"); } });
    document.getElementById("open-folder").click();
  });
  await (await p.waitForSelector('dialog[open] button[value="Y"]')).click();
  await p.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, 0);
  const want = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Other, v1Track]);
  const files = await folderFiles(p);
  assert.ok(same(files["R.SNG"], want.files["R.SNG"]));
  assert.ok(same(files["R.BAK"], put["R.SNG"]));
  assert.notEqual(await p.$eval("#folder-name", (e) => e.textContent), "other に書き込みます");
});

test("two tabs writing into one folder take turns from the answer on, say they wait, the second on what the first wrote", async () => {
  const tabs = [await served({ folder: true }), await served({ folder: true })];
  await openFolderHolding(tabs[0].p, { "R.SNG": v1Other, "A.TR4": v1Track });
  await tabs[1].p.bringToFront();
  await (await tabs[1].p.waitForSelector('aria/フォルダーを開く[role="button"]')).click();
  await tabs[1].p.waitForFunction(() => document.getElementById("folder-name").textContent !== "");
  // A third tab holds the folder meanwhile, as a run that writes would.
  const holder = (await served()).p;
  await holder.evaluate(async () => {
    const name = `songtools ${(await navigator.storage.getDirectory()).name}`;
    await new Promise((held) => navigator.locks.request(name, () => { held(); return new Promise((r) => (window.letGo = r)); }));
  });
  for (const [tab, t] of [[tabs[0], "6"], [tabs[1], "2"]]) {
    await tab.p.bringToFront();
    await tab.u.pick(tab.load, "受け側", "R.SNG");
    await tab.u.type(tab.load, "トラック", t);
    await tab.u.pick(tab.load, "トラックデータ", "A.TR4");
    await (await tab.load.waitForSelector(`aria/${kLoadButton}[role="button"]`)).click();
    await (await tab.p.waitForSelector('dialog[open] button[value="Y"]')).click();
    await tab.p.waitForFunction(() => document.getElementById("listing").textContent.includes("待っています"));
  }
  const waiting = await tabs[1].p.$eval("#listing", (e) => e.textContent);
  assert.ok(waiting.endsWith("\n\n同じフォルダーで別の処理が終わるのを待っています。\n"), waiting);
  await holder.evaluate(() => window.letGo());
  // Polled: a tab behind another draws no frames.
  for (const { p } of tabs) await p.waitForFunction(() => document.body.dataset.runs === "1", { polling: 100 });
  const first = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Other, v1Track]);
  const between = path.join(dir("between"), "R.SNG");
  fs.writeFileSync(between, first.files["R.SNG"]);
  const second = run(marvoln, ["R.SNG", "2", "A.TR4"], [between, v1Track]);
  const files = await folderFiles(tabs[0].p);
  assert.ok(same(files["R.BAK"], first.files["R.SNG"]));
  assert.ok(same(files["R.SNG"], second.files["R.SNG"]));
});

test("what a closed tab left in the folder is named before the question and cleared", async () => {
  const tab = await served({ folder: true });
  const { p } = tab;
  // The new song and the song's copy that a tab closed while writing them left.
  const left = ["marvoln.tmp", ".R.SNG.marvoln-old"];
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track, ...Object.fromEntries(left.map((n) => [n, v1Track])) });
  const shown = await loadInFolder(tab, "R.SNG", "4", "A.TR4");
  for (const name of left) assert.ok(shown.question.includes(`${name} は中断された処理が残したファイルとして削除します。`), name);
  assert.deepEqual(Object.keys(await folderFiles(p)).sort(), ["A.TR4", "R.BAK", "R.SNG"]);
  // The folder's list offers none of the page's own files.
  const listed = await p.$$eval("#load-song-folder option", (os) => os.map((o) => o.value).filter(Boolean));
  assert.deepEqual(listed, ["A.TR4", "R.BAK", "R.SNG"]);
});

test("a track text of 1.4 million characters is refused as the programs refuse it, and the page goes on", async () => {
  const long = "3".repeat(1400000);
  const want = run(quildex, ["A.SNG", "3".repeat(100)], [v1]);
  await user.choose(save, "送り側", v1);
  await page.$eval("#save-track", (e, text) => (e.value = text), long);
  const shown = await user.press(save, kSaveButton, "N");
  assert.equal(shown.alerts.length, 1);
  // The programs' words, of the text as given.
  assert.equal(shown.alerts[0], sentence((want.out + want.err).replace("3".repeat(100), long)));
  assert.deepEqual(shown.names, []);
  const after = await saveOnPage(v1, "4");
  sameListing(after.listing, run(quildex, ["A.SNG", "4"], [v1]).err);
  assert.deepEqual(page.errors, []);
});

test("the question takes no answer from Ctrl+Y, and a second task pressed meanwhile is told it waits", async () => {
  await user.choose(save, "送り側", v1);
  await user.type(save, "トラック", "2");
  const before = await user.runs();
  const offeredBefore = (await user.shown()).names;
  await (await save.waitForSelector(`aria/${kSaveButton}[role="button"]`)).click();
  await page.waitForSelector("dialog[open]");
  for (const modifier of ["Control", "Alt", "Meta"]) {
    await page.keyboard.down(modifier);
    await page.keyboard.press("y");
    await page.keyboard.up(modifier);
    assert.notEqual(await page.$("dialog[open]"), null, modifier);
  }
  // LOAD pressed while SAVE waits for its answer.
  await page.evaluate(() => document.getElementById("load").requestSubmit());
  const note = await page.$eval("#load .busy-note", (e) => e.textContent);
  assert.equal(note, "トラックファイルに保存 の処理中です。終わってからもう一度押してください。");
  await page.keyboard.press("n");
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
  // Nothing new offered: what was there before stays.
  assert.deepEqual((await user.shown()).names, offeredBefore);
});

test("in download mode the backup offered stays the song as it was after the original is written over", async () => {
  const song = path.join(dir("written-over"), "R.SNG");
  fs.copyFileSync(v1Other, song);
  const want = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Other, v1Track]);
  const shown = await loadOnPage(song, "6", v1Track);
  assert.deepEqual(shown.names, ["R.SNG", "R.BAK"]);
  // The user saves the new song over the original, as its first link invites.
  const { bytes } = await fetched.take(shown.links[0]);
  fs.writeFileSync(song, bytes);
  const { name, bytes: backup } = await fetched.take(shown.links[1]);
  assert.equal(name, "R.BAK");
  assert.ok(backup.equals(fs.readFileSync(v1Other)));
  assert.ok(bytes.equals(want.files["R.SNG"]));
});

test("served, the worker keeps only the page's own files and takes them past the HTTP cache", async () => {
  // A worker that the pages served before installed is let go: this one installs anew.
  const before = await served();
  await before.p.evaluate(async () => {
    for (const r of await navigator.serviceWorker.getRegistrations()) await r.unregister();
    for (const k of await caches.keys()) await caches.delete(k);
  });
  await before.p.close();
  const { p } = await served({ ownFiles: [base, `${base}elsewhere.txt`, ...pageFiles.map((f) => base + f)] });
  // A worker installed afresh, as after a new build.
  await p.evaluate(async () => {
    await navigator.serviceWorker.ready;
    for (const r of await navigator.serviceWorker.getRegistrations()) await r.unregister();
    for (const key of await caches.keys()) await caches.delete(key);
  });
  const asked = uncached.length;
  await p.reload();
  await p.waitForFunction(() => document.body.dataset.ready === "1");
  await p.evaluate(() => navigator.serviceWorker.ready);
  await p.reload();
  await p.waitForFunction(() => document.body.dataset.ready === "1" && navigator.serviceWorker.controller);
  // The page fetches nothing itself: another file of its origin is opened in its place.
  await p.goto(`${base}elsewhere.txt`);
  await p.goto(base);
  await p.waitForFunction(() => document.body.dataset.ready === "1");
  // The script is served to be kept an hour: the worker asks the server past that cache,
  // when it is installed.
  assert.ok(uncached.slice(asked).includes("songtools.js"), uncached.join(" "));
  const kept = await p.evaluate(async () => {
    const names = [];
    for (const key of await caches.keys())
      for (const r of await (await caches.open(key)).keys()) names.push(new URL(r.url).pathname);
    return names.sort();
  });
  assert.deepEqual(kept, ["/", "/icon.svg", "/index.html", "/manifest.webmanifest", "/songtools.js", "/style.css"]);
});

test("a large file is copied into the private folder when chosen, and a refused copy is said", async () => {
  const { p, u, save: region } = await served();
  // Every file counts as large here.
  await p.evaluate(() => (Module.files.memoryLimit = 0));
  const song = path.join(dir("copied"), "A.SNG");
  fs.copyFileSync(v1, song);
  await u.choose(region, "送り側", song);
  await u.type(region, "トラック", "3");
  const want = run(quildex, ["A.SNG", "3"], [v1]);
  let shown = await u.press(region, kSaveButton, "Y");
  sameListing(shown.listing, want.err);
  const copies = await p.evaluate(async () => {
    const dir = await Module.folder.copies();
    const names = [];
    for await (const name of dir.keys()) names.push(name);
    return names.length;
  });
  assert.equal(copies, 1);
  // Where the browser gives no room for the copy, the chooser says so and what it means.
  await p.evaluate(() => {
    Module.folder.copiesDir = null;
    navigator.storage.getDirectory = async () => {
      throw new DOMException("no room", "QuotaExceededError");
    };
  });
  const other = path.join(dir("not-copied"), "B.SNG");
  fs.copyFileSync(v2, other);
  await u.choose(region, "送り側", other);
  await p.waitForFunction(() => document.querySelector("#save-song-about .note"));
  const note = await p.$eval("#save-song-about .note", (e) => e.textContent);
  assert.match(note, /^このファイルの写しを作れませんでした（理由は QuotaExceededError）。/);
  shown = await u.press(region, kSaveButton, "Y");
  sameListing(shown.listing, run(quildex, ["B.SNG", "3"], [v2]).err);
});

test("opened from file:// and from a static server, the page asks for nothing", async () => {
  assert.deepEqual(page.foreignRequests, []);
  assert.deepEqual(page.errors, []);
  const { p, u, save: region } = await served();
  await u.choose(region, "送り側", v2);
  await u.type(region, "トラック", "5");
  const shown = await u.press(region, kSaveButton, "Y");
  sameListing(shown.listing, run(quildex, ["B.SNG", "5"], [v2]).err);
  assert.deepEqual(p.foreignRequests, []);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("served, the page can be installed and opens and works offline", async () => {
  const { p } = await served();
  await p.evaluate(() => navigator.serviceWorker.ready);
  const manifest = await p.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    return link && link.href;
  });
  assert.equal(manifest, `${base}manifest.webmanifest`);
  // The network gone, the page comes from what its worker kept.
  await p.setOfflineMode(true);
  await p.reload();
  await p.waitForFunction(() => document.body.dataset.ready === "1");
  const u = new User(p);
  const region = await u.region(kSave);
  await u.choose(region, "送り側", v1);
  await u.type(region, "トラック", "2");
  const shown = await u.press(region, kSaveButton, "Y");
  sameListing(shown.listing, run(quildex, ["A.SNG", "2"], [v1]).err);
  assert.deepEqual(p.foreignRequests, []);
  assert.deepEqual(p.errors, []);
  await p.setOfflineMode(false);
  await p.close();
});

// Every state a user meets, at a desktop's and a phone's size, light and dark: axe-core
// finds nothing, every control's edge stands out at 3:1, no line ends in one or two
// characters, nothing is wider than the screen, and the move is the first thing there.
// The pictures for the README are taken on the way.
test("every state at both sizes: the move first, axe-core, edges, lines; the pictures", async () => {
  const states = [];
  for (const { file, width, height, scheme } of [
    { file: "web-desktop.png", width: 1280, height: 800, scheme: "light" },
    { file: "web-phone.png", width: 390, height: 844, scheme: "dark" },
  ]) {
    const fresh = await open(browser, fileUrl(pageDir, "index.html"), {
      ownFiles: pageFiles.map((f) => fileUrl(pageDir, f)),
    });
    await fresh.setViewport({ width, height });
    await fresh.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    const u = new User(fresh);
    const region = await u.region(kMove);
    const look = async (state) => {
      const c = `${file} ${state}`;
      const seen = await fresh.evaluate(firstTask);
      assert.ok(seen.overflow <= 0, `${c}: the page is ${seen.overflow} px wider than the screen`);
      assert.deepEqual(await fresh.evaluate(spills), [], c);
      assert.deepEqual(
        await axeViolations((src) => fresh.evaluate(src), (fn) => fresh.evaluate(fn)), [], c);
      assert.deepEqual(await fresh.evaluate(boundaries), [], c);
      if (width < 600) assert.deepEqual(await fresh.evaluate(orphans), [], c);
      // Whatever takes a tap is at least 44 px high; ＳＡＶＥ and ＬＯＡＤ are never broken.
      const small = await fresh.$$eval("button, a, .chooser, .track, input.number, select, summary", (targets) =>
        targets
          .filter((t) => t.getClientRects().length > 0 && t.getBoundingClientRect().height < 44)
          .map((t) => t.outerHTML.slice(0, 60)));
      assert.deepEqual(small, [], c);
      const broken = await fresh.$$eval(".word", (words) =>
        words.filter((w) => w.getClientRects().length > 1).map((w) => w.textContent));
      assert.deepEqual(broken, [], c);
      states.push(c);
      return seen;
    };
    const seen = await look("opened");
    assert.equal(seen.first, "move-section", file);
    assert.equal(seen.heading, kMove, file);
    assert.ok(seen.inView, `${file}: the move's first file control is below the fold`);
    await u.choose(region, kFrom, v1);
    await u.choose(region, kTo, v1Track);
    await look("a track file where a song is wanted");
    await u.choose(region, kTo, v1Other);
    await fresh.click("#move-from-about .track:nth-of-type(3) .name");
    await fresh.click("#move-to-about .track:nth-of-type(5) .name");
    await look("both songs chosen");
    // One face for kana, kanji, Latin letters and digits: what Chromium drew every glyph
    // of the page's text in (Firefox and WebKit take the same family from the same list).
    const cdp = await fresh.createCDPSession();
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    const faces = new Set();
    for (const selector of ["h1", "h2", ".top p", "label", "button", ".track .name", ".file-name", ".version"]) {
      const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
      for (const nodeId of nodeIds) {
        const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
        for (const f of fonts) faces.add(f.familyName);
      }
    }
    assert.deepEqual([...faces], ["Noto Sans CJK JP"], file);
    await cdp.detach();
    if (width > 600) {
      await fresh.mouse.move(0, 0);
      await fresh.evaluate(() => window.scrollTo(0, 0));
      await fresh.screenshot({ path: path.join(screenshots, file) });
    }
    await (await fresh.waitForSelector("#move-go")).click();
    await fresh.waitForSelector("dialog[open]");
    await look("the question");
    await (await fresh.waitForSelector('dialog[open] button[value="Y"]')).click();
    await fresh.waitForFunction(() => document.body.dataset.runs === "1");
    await look("the result");
    if (width < 600) await fresh.screenshot({ path: path.join(screenshots, file) });
    await fresh.click("#log summary");
    await look("the result with its log open");
    const save = await u.region(kSave);
    await u.choose(save, "送り側", v1);
    await u.type(save, "トラック", "abc");
    await look("a number that is none");
    await fresh.$eval("#save", (f) => f.requestSubmit());
    await fresh.waitForFunction(() => document.body.dataset.runs === "2");
    await look("a refusal");
    assert.ok(fs.statSync(path.join(screenshots, file)).size > 0);
    await fresh.close();
  }
  assert.equal(states.length, 16);
});
