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
import { programs } from "./programs.mjs";

const pageDir = path.resolve(process.argv[2] || "build/web");
const programDir = path.resolve(process.argv[3] || "build/release");
const quildex = path.join(programDir, "saver/quildex");
const marvoln = path.join(programDir, "loader/marvoln");
const pageFiles = ["index.html", "style.css", "songtools.js", "offline.js", "manifest.webmanifest", "icon.svg"];
const screenshots = process.env.SONGTOOLS_SCREENSHOTS || os.tmpdir();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "songtools-page-test-"));
let browser, page, user, save, load, fetched, server, base;
let lastData = null;
// The files asked for past the browser's HTTP cache, in order.
const uncached = [];

const { dir, run, variant, sameListing, songinfoRows, songs } = programs(programDir, scratch);

async function saveOnPage(song, track, reply = "Y") {
  await user.choose(save, "送り側", song);
  await user.type(save, "トラック", track);
  return user.press(save, "ＳＡＶＥ", reply);
}

async function loadOnPage(song, track, data, fromTrack, reply = "Y") {
  await user.choose(load, "受け側", song);
  await user.type(load, "トラック", track);
  // The page looks at a newly chosen track data file to tell a song from a track file.
  const checked = await page.evaluate(() => Number(document.body.dataset.dataChecked || 0));
  await user.choose(load, "トラックデータ", data);
  if (data !== lastData)
    await page.waitForFunction((n) => Number(document.body.dataset.dataChecked || 0) > n, {}, checked);
  lastData = data;
  if (fromTrack !== undefined) await user.type(load, "送り側のトラック", fromTrack);
  return user.press(load, "ＬＯＡＤ", reply);
}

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
  save = await user.region("ＳＡＶＥ");
  load = await user.region("ＬＯＡＤ");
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
    Object.keys(files).filter((n) => !n.endsWith("/") && !/^\..*\.songtools-/.test(n)).length,
  );
  return times;
}

async function served(options = {}) {
  const p = await open(browser, base, { ownFiles: [base, ...pageFiles.map((f) => base + f)], ...options });
  servedPages.push(p);
  const u = new User(p);
  return { p, u, save: await u.region("ＳＡＶＥ"), load: await u.region("ＬＯＡＤ") };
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

test("each refusal shows the programs' text as an alert and offers nothing", async () => {
  const notSong = variant(v1, "N.SNG", { offset: 0, bytes: "VELDRIS SANG" });
  const badVersion = variant(v1, "V.SNG", { offset: 18, bytes: "1.01" });
  const cutSong = variant(v1, "C.SNG", { length: fs.statSync(v1).size - 10 });
  const cutHeader = variant(v1, "H.SNG", { length: 100 });
  const notTrack = variant(v1Track, "X.TR4", { offset: 0, bytes: "QUILDEY" });
  const cutTrack = variant(v1Track, "T.TR4", { length: fs.statSync(v1Track).size - 1 });
  const cases = [
    ["SAVE", "track 0", [v1, "0"]],
    ["SAVE", "track 11", [v1, "11"]],
    ["SAVE", "track -1", [v1, "-1"]],
    ["SAVE", "not a song", [notSong, "1"]],
    ["SAVE", "unsupported version", [badVersion, "1"]],
    ["SAVE", "song cut short", [cutSong, "2"]],
    ["SAVE", "song cut in its header", [cutHeader, "2"]],
    ["LOAD", "track 0", [v1Other, "0", v1Track]],
    ["LOAD", "track 11", [v1Other, "11", v1Track]],
    ["LOAD", "not a track file", [v1Other, "3", notTrack]],
    ["LOAD", "track file cut short", [v1Other, "3", cutTrack]],
    ["LOAD", "receiving side not a song", [notSong, "3", v1Track]],
    ["LOAD", "receiving side of an unsupported version", [badVersion, "3", v1Track]],
    ["LOAD", "versions differ", [v1Other, "3", v2Track]],
    ["LOAD", "versions differ the other way", [v2Other, "3", v1Track]],
    ["LOAD", "receiving side cut short", [cutSong, "3", v1Track]],
  ];
  for (const [op, c, [song, t, track]] of cases) {
    const want =
      op === "SAVE"
        ? run(quildex, [path.basename(song), t], [song])
        : run(marvoln, [path.basename(song), t, path.basename(track)], [song, track]);
    const shown = op === "SAVE" ? await saveOnPage(song, t) : await loadOnPage(song, t, track);
    assert.equal(shown.question, null, c);
    assert.deepEqual(shown.alerts, [want.out + want.err], c);
    sameListing(shown.listing, "", c);
    assert.deepEqual(shown.names, [], c);
  }
});

test("N offers nothing, and says what the programs say", async () => {
  const saved = run(quildex, ["A.SNG", "3"], [v1], "n\n");
  let shown = await saveOnPage(v1, "3", "N");
  sameListing(shown.listing, saved.err);
  assert.deepEqual(shown.names, []);
  assert.deepEqual(shown.alerts, []);
  const loaded = run(marvoln, ["R.SNG", "3", "A.TR4"], [v1Other, v1Track], "n\n");
  shown = await loadOnPage(v1Other, "3", v1Track, undefined, "N");
  sameListing(shown.listing, loaded.err);
  assert.deepEqual(shown.names, []);
});

test("a song changed on disk after it was chosen is said to have changed, as the programs say it", async () => {
  const changing = path.join(scratch, "M.SNG");
  fs.copyFileSync(v1, changing);
  await user.choose(save, "送り側", changing);
  await user.type(save, "トラック", "3");
  // Another program writes the song once the page has looked at it.
  fs.copyFileSync(v2, changing);
  const shown = await user.press(save, "ＳＡＶＥ", "Y");
  assert.deepEqual(shown.alerts, ["\n=== M.SNG が処理の途中で変更されました ===\n"]);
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
  const shown = await loadOnPage(v1Other, "2", v1, "12");
  assert.deepEqual(shown.alerts, [want.out + want.err]);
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

test("keyboard alone: choose, type, press, answer (Enter and Escape are N), take the file", async () => {
  // From the top of a page just opened.
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === "1");
  save = await user.region("ＳＡＶＥ");
  load = await user.region("ＬＯＡＤ");
  lastData = null;
  const keys = page.keyboard;
  const focusedName = () =>
    page.evaluate(() => document.activeElement?.labels?.[0]?.textContent ?? document.activeElement?.textContent);
  for (let i = 0; i < 10 && (await focusedName()) !== "送り側"; ++i) await keys.press("Tab");
  assert.equal(await focusedName(), "送り側");
  const [chooser] = await Promise.all([page.waitForFileChooser(), keys.press("Space")]);
  await chooser.accept([v2]);
  await page.waitForFunction(() => document.body.dataset.described === "1");
  // Past the song's ten rows, one stop for the group of them.
  for (let i = 0; i < 3 && (await focusedName()) !== "トラック"; ++i) await keys.press("Tab");
  assert.equal(await focusedName(), "トラック");
  await keys.down("Control");
  await keys.press("A");
  await keys.up("Control");
  await keys.type("7");
  await keys.press("Tab");
  assert.equal(await focusedName(), "ＳＡＶＥ");
  const no = run(quildex, ["B.SNG", "7"], [v2], "\n");
  for (const key of ["Enter", "Escape"]) {
    const before = await user.runs();
    await keys.press("Enter");
    await page.waitForSelector("dialog[open]");
    assert.equal(await focusedName(), "N", key);
    await keys.press(key);
    await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
    const shown = await user.shown();
    assert.deepEqual(shown.names, [], key);
    sameListing(shown.listing, no.err, key);
    await page.focus("#save button[type=submit]");
  }
  const before = await user.runs();
  await keys.press("Enter");
  await page.waitForSelector("dialog[open]");
  await keys.press("y");
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
  const shown = await user.shown();
  const want = run(quildex, ["B.SNG", "7"], [v2]);
  sameListing(shown.listing, want.err);
  // The file offered takes the focus, its result in view; the outcome is said once, by
  // the status, and the listing is no live region.
  assert.equal(await focusedName(), "B.TR7");
  assert.equal(await page.$eval('[role="status"]', (e) => e.textContent), "B.TR7 をダウンロードできます。");
  assert.equal(await page.$eval("#listing", (e) => e.closest('[aria-live], [role="log"], [role="status"]')), null);
  const inView = await page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  assert.ok(inView);
  assert.deepEqual(await offered(shown), { "B.TR7": want.files["B.TR7"] });
});

test("a chosen file shows what songinfo finds in it, and a row picks the track", async () => {
  const rows = songinfoRows;
  const table = (id) =>
    page.$$eval(`#${id}-about .track`, (rows) =>
      rows.map((row) => [...row.querySelectorAll("span")].map((c) => c.textContent)));
  const described = () => page.evaluate(() => Number(document.body.dataset.described || 0));
  await page.evaluate(() => {
    for (const id of ["save-song", "load-song", "load-data"]) document.getElementById(id).value = "";
  });
  let n = await described();
  await user.choose(save, "送り側", v2);
  await page.waitForFunction((k) => Number(document.body.dataset.described || 0) > k, {}, n);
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
  const shown = await user.press(save, "ＳＡＶＥ", "N");
  sameListing(shown.listing, want.err);

  // LOAD: the song's table, and a track file's one track.
  n = await described();
  await user.choose(load, "受け側", v1Other);
  await page.waitForFunction((k) => Number(document.body.dataset.described || 0) > k, {}, n);
  assert.deepEqual(await table("load-song"), rows(v1Other));
  const checked = await page.evaluate(() => Number(document.body.dataset.dataChecked || 0));
  await user.choose(load, "トラックデータ", v1Track);
  await page.waitForFunction((k) => Number(document.body.dataset.dataChecked || 0) > k, {}, checked);
  lastData = v1Track;
  const [[from, name]] = rows(v1Track);
  const about = await page.$eval("#load-data-about", (e) => e.textContent);
  assert.ok(about.includes(name) && about.includes(`トラック ${from} から`), about);
});

test("a track number is read as the programs read it, and refused as they refuse it", async () => {
  for (const text of ["0x3", "００３", "３", " 4", "5abc", "+6", "-0", "65539"]) {
    const want = run(quildex, ["A.SNG", text], [v1], "n\n");
    const shown = await saveOnPage(v1, text, "N");
    if (!want.err.includes("入力して下さい")) {
      assert.equal(shown.question, null, text);
      assert.deepEqual(shown.alerts, [want.out + want.err], text);
    } else {
      assert.equal(shown.question, want.err.slice(1, want.err.indexOf("-> ") + 3), text);
    }
  }
});

test("files dropped on a form go to its choosers, on the page to SAVE's song", async () => {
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
  await page.evaluate(() => {
    for (const id of ["save-song", "load-song", "load-data"]) document.getElementById(id).value = "";
  });
  const names = () =>
    page.evaluate(() =>
      ["save-song", "load-song", "load-data"].map((id) => document.getElementById(id).files[0]?.name ?? null));
  await drop("#load-title", [v1Other, v1Track]);
  assert.deepEqual(await names(), [null, "R.SNG", "A.TR4"]);
  await drop("header p", [v2]);
  assert.deepEqual(await names(), ["B.SNG", "R.SNG", "A.TR4"]);
  await drop('[data-drop="load-data"]', [v1]);
  assert.deepEqual(await names(), ["B.SNG", "R.SNG", "A.SNG"]);
  lastData = null;
});

test("on a phone's width, nothing runs off the side", async () => {
  await page.setViewport({ width: 360, height: 740 });
  await saveOnPage(v1, "4");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the screen`);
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
  return u.press(loadHere, "ＬＯＡＤ", reply);
}

const same = (bytes, file) =>
  Buffer.from(bytes).equals(Buffer.isBuffer(file) ? file : Array.isArray(file) ? Buffer.from(file) : fs.readFileSync(file));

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
  await u.press(saveHere, "ＳＡＶＥ", "Y");
  files = await folderFiles(p);
  assert.deepEqual(Object.keys(files).sort(), ["A.TR4", "A.TR9", "R.BAK", "R.SNG"]);
  assert.ok(same(files["A.TR9"], saved.files["A.TR9"]));
  // The list now has what was written.
  const listed = await p.$$eval("#load-song-folder option", (os) => os.map((o) => o.value).filter(Boolean));
  assert.deepEqual(listed, ["A.TR4", "A.TR9", "R.BAK", "R.SNG"]);
  assert.deepEqual(p.foreignRequests, []);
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
  let shown = await u.press(saveHere, "ＳＡＶＥ", "Y");
  assert.deepEqual(shown.alerts, ["\n=== Q.TR6 は Q.TR6 と同じファイルです ===\n"]);
  assert.deepEqual(shown.names, []);
  shown = await loadInFolder(tab, "Q.bak", "6", "A.TR4");
  assert.deepEqual(shown.alerts, ["\n=== Q.bak は Q.bak と同じファイルです ===\n"]);
  assert.deepEqual(shown.names, []);
  assert.deepEqual(await folderFiles(p), put);
});

test("writing into a folder: the song whole under its own name first, the song never missing, progress, no leaving", async () => {
  const tab = await served({ folder: watched });
  const { p } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track });
  const shown = await loadInFolder(tab, "R.SNG", "5", "A.TR4");
  const want = run(marvoln, ["R.SNG", "5", "A.TR4"], [v1Other, v1Track]);
  const log = await p.evaluate(() => window.folderLog);
  assert.deepEqual(log.map((l) => l.name), [".R.SNG.songtools-part", ".R.BAK.songtools-part"]);
  const listed = want.err.slice(0, want.err.lastIndexOf("\n\t\t\t"));
  for (const l of log) {
    assert.ok(l.songThere && !l.backupThere, l.name);
    assert.ok(l.writing && l.leaveAsks, l.name);
    assert.match(l.progress, /^書き込み中… /, l.name);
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
    ["write:.R.SNG.songtools-part", "R.SNG"],
    ["write:.R.BAK.songtools-part", "R.BAK"],
    ["move:R.BAK", "R.BAK"],
    ["move:R.SNG", "R.SNG"],
  ]) {
    await openFolderHolding(p, { "R.SNG": v1Other, "R.BAK": older, "A.TR4": v1Track });
    const put = await folderFiles(p);
    await p.evaluate((f) => (window.failAt = f), failAt);
    const shown = await loadInFolder(tab, "R.SNG", "2", "A.TR4");
    assert.equal(shown.alerts.length, 1, failAt);
    assert.match(shown.alerts[0], new RegExp(`^\\n${named.replace(".", "\\.")} .*（No space left on device）\\n$`), failAt);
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
  await p.evaluate((bytes) => (window.newcomer = { at: ".R.BAK.songtools-part", name: "R.SNG", bytes }), newcomer);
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
  const asAside = path.join(dir("named-as-aside"), ".R.BAK.songtools-old");
  fs.copyFileSync(v1Track, asAside);
  const missing = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Track]);
  const cases = [
    {
      what: "a song from elsewhere, of the folder song's name, size and time",
      holds: { "R.SNG": v1Other, "A.TR4": v1Track },
      song: elsewhere,
      data: "A.TR4",
      alert: "\n=== 受け側 R.SNG は、書き込むフォルダーのファイルではありません ===\n",
    },
    {
      what: "a song from elsewhere where the folder holds only its backup",
      holds: { "R.BAK": v1, "A.TR4": v1Track },
      song: v1Other,
      data: "A.TR4",
      alert: missing.out + missing.err,
    },
    {
      what: "a track file named as the backup",
      holds: { "R.SNG": v1Other },
      song: "R.SNG",
      data: asBackup,
      alert: "\n=== トラックデータ R.BAK はこの処理で書き換えるファイルです ===\n",
    },
    {
      what: "a track file named as a file the run writes",
      holds: { "R.SNG": v1Other },
      song: "R.SNG",
      data: asAside,
      alert: "\n=== トラックデータ .R.BAK.songtools-old はこの処理で書き換えるファイルです ===\n",
    },
    {
      what: "a folder under a name the run writes",
      holds: { "R.SNG": v1Other, "A.TR4": v1Track, ".R.SNG.songtools-part/": null },
      song: "R.SNG",
      data: "A.TR4",
      alert: "\n.R.SNG.songtools-part ファイルに書き込めません（Is a directory）\n",
    },
    {
      what: "the folder's backup taken as the second song",
      holds: { "R.SNG": v1Other, "R.BAK": v1 },
      song: "R.SNG",
      data: "R.BAK",
      fromTrack: "3",
      alert: "\n=== トラックデータ R.TR3 は R.BAK と同じファイルです ===\n",
    },
    {
      what: "a backup that is a folder",
      holds: { "R.SNG": v1Other, "A.TR4": v1Track, "R.BAK/": null },
      song: "R.SNG",
      data: "A.TR4",
      alert: "\nR.BAK ファイルがオープン出来ません\n",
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
  assert.equal(r.stdout.toString() + r.stderr.toString(), "\nR.BAK ファイルがオープン出来ません\n");
});

test("a song or backup the browser may not write is refused before the question, as a write-protected one", async () => {
  const tab = await served({ folder: watched });
  const { p } = tab;
  for (const [readOnly, alert] of [
    ["R.BAK", "\nR.BAK ファイルがオープン出来ません\n"],
    ["R.SNG", "\n=== 受け側 R.SNG は書き込み禁止です ===\n"],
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

test("the folder is taken once by a run: one opened while it runs is not written, and cannot be opened", async () => {
  const tab = await served({ folder: true });
  const { p, load: loadHere } = tab;
  await openFolderHolding(p, { "R.SNG": v1Other, "A.TR4": v1Track });
  const put = await folderFiles(p);
  await tab.u.pick(loadHere, "受け側", "R.SNG");
  await tab.u.type(loadHere, "トラック", "6");
  await tab.u.pick(loadHere, "トラックデータ", "A.TR4");
  await (await loadHere.waitForSelector('aria/ＬＯＡＤ[role="button"]')).click();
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
    await (await tab.load.waitForSelector('aria/ＬＯＡＤ[role="button"]')).click();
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
  const left = [".R.BAK.songtools-part", ".R.BAK.songtools-part-1", ".R.SNG.songtools-part"];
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
  const shown = await user.press(save, "ＳＡＶＥ", "N");
  assert.equal(shown.alerts.length, 1);
  // The programs' words, of the text as given.
  assert.equal(shown.alerts[0], (want.out + want.err).replace("3".repeat(100), long));
  assert.deepEqual(shown.names, []);
  const after = await saveOnPage(v1, "4");
  sameListing(after.listing, run(quildex, ["A.SNG", "4"], [v1]).err);
  assert.deepEqual(page.errors, []);
});

test("the question takes no answer from Ctrl+Y, and a second task pressed meanwhile is told it waits", async () => {
  await user.choose(save, "送り側", v1);
  await user.type(save, "トラック", "2");
  const before = await user.runs();
  await (await save.waitForSelector('aria/ＳＡＶＥ[role="button"]')).click();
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
  assert.equal(note, "ＳＡＶＥ の処理中です。終わってからもう一度押してください。");
  await page.keyboard.press("n");
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
  assert.deepEqual((await user.shown()).names, []);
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
  let shown = await u.press(region, "ＳＡＶＥ", "Y");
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
  assert.match(note, /^このファイルの写しを作れませんでした（QuotaExceededError）。/);
  shown = await u.press(region, "ＳＡＶＥ", "Y");
  sameListing(shown.listing, run(quildex, ["B.SNG", "3"], [v2]).err);
});

test("opened from file:// and from a static server, the page asks for nothing", async () => {
  assert.deepEqual(page.foreignRequests, []);
  assert.deepEqual(page.errors, []);
  const { p, u, save: region } = await served();
  await u.choose(region, "送り側", v2);
  await u.type(region, "トラック", "5");
  const shown = await u.press(region, "ＳＡＶＥ", "Y");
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
  const region = await u.region("ＳＡＶＥ");
  await u.choose(region, "送り側", v1);
  await u.type(region, "トラック", "2");
  const shown = await u.press(region, "ＳＡＶＥ", "Y");
  sameListing(shown.listing, run(quildex, ["A.SNG", "2"], [v1]).err);
  assert.deepEqual(p.foreignRequests, []);
  assert.deepEqual(p.errors, []);
  await p.setOfflineMode(false);
  await p.close();
});

test("the pictures for the README: a desktop's screen, light, and a phone's, dark", async () => {
  for (const { file, width, height, scheme, press } of [
    { file: "web-desktop.png", width: 1280, height: 800, scheme: "light", press: false },
    { file: "web-phone.png", width: 390, height: 844, scheme: "dark", press: true },
  ]) {
    // A page of its own, as a user first sees it: nothing left over from the tests above.
    const fresh = await open(browser, fileUrl(pageDir, "index.html"), {
      ownFiles: pageFiles.map((f) => fileUrl(pageDir, f)),
    });
    await fresh.setViewport({ width, height });
    await fresh.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    const u = new User(fresh);
    const region = await u.region("ＳＡＶＥ");
    await u.choose(region, "送り側", v1);
    await fresh.waitForFunction(() => document.body.dataset.described === "1");
    await fresh.click("#save-song-about .track:nth-of-type(3) .name");
    if (press) await u.press(region, "ＳＡＶＥ", "Y");
    else await region.evaluate((e) => e.scrollIntoView({ block: "start" }));
    // Nothing is wider than the screen, at either size; ＳＡＶＥ and ＬＯＡＤ are never
    // broken; whatever takes a tap is at least 44 px high.
    const overflow = await fresh.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${file}: the page is ${overflow} px wider than the screen`);
    const broken = await fresh.$$eval(".word", (words) =>
      words.filter((w) => w.getClientRects().length > 1).map((w) => w.textContent));
    assert.deepEqual(broken, [], file);
    const small = await fresh.$$eval("button, a, .chooser, .track, input.number", (targets) =>
      targets
        .filter((t) => t.getClientRects().length > 0 && t.getBoundingClientRect().height < 44)
        .map((t) => t.outerHTML.slice(0, 60)));
    assert.deepEqual(small, [], file);
    const where = path.join(screenshots, file);
    await fresh.screenshot({ path: where });
    assert.ok(fs.statSync(where).size > 0);
    await fresh.close();
  }
});
