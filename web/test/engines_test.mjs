// The page's main paths in another engine than Chromium, against the programs: the move
// from one song into another at a desktop's and a phone's size (first on the page, by
// pointer, its download, a second run on its result), what it shows on choosing a file,
// SAVE and LOAD byte for byte through downloads, N as a quiet no, refusals before the
// button and after it in the programs' words, and axe-core, edges and line ends in every
// state. The deep cases stay in page_test.mjs (Chromium). Run
// by CTest (tests/CMakeLists.txt) as
//   node web/test/engines_test.mjs ENGINE PAGE_DIR PROGRAM_DIR
// with ENGINE firefox or webkit (under xvfb-run).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";

import { axeViolations, boundaries, firstTask, orphans, spills } from "./checks.mjs";
import { openIn, shown, waitFor } from "./engines.mjs";
import { programs } from "./programs.mjs";

const engineName = process.argv[2];
const pageDir = path.resolve(process.argv[3] || "build/web");
const programDir = path.resolve(process.argv[4] || "build/release");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `songtools-${engineName}-test-`));
const { run, quildex, marvoln, sameListing, sentence, songinfoRows, songs } = programs(programDir, scratch);
const { v1, v2, v1Other, v1Track } = songs();
let engine;

const count = (key) => engine.evaluate((k) => Number(document.body.dataset[k] || 0), key);
async function chosen(id, file, key) {
  const before = await count(key);
  // The same file chosen again would be no change.
  await engine.evaluate((i) => {
    document.getElementById(i).value = "";
  }, id);
  await engine.choose(id, file);
  await waitFor(engine, (k, n) => Number(document.body.dataset[k] || 0) > n, key, before);
}

// Presses the form's button (or submits the form where the page holds the button back:
// `force`) and answers `reply`: the question, and what the page showed.
async function press(form, reply, force = false) {
  const before = await count("runs");
  if (force) await engine.evaluate((f) => document.getElementById(f).requestSubmit(), form);
  else await engine.click(`#${form}-go`);
  await waitFor(engine, (n) => !!document.querySelector("dialog[open]") || Number(document.body.dataset.runs || 0) > n, before);
  const question = await engine.evaluate(() => document.querySelector("dialog[open] pre")?.textContent ?? null);
  if (question !== null) await engine.click(`dialog[open] button[value="${reply}"]`);
  await waitFor(engine, (n) => Number(document.body.dataset.runs || 0) > n, before);
  return { question, ...(await shown(engine)) };
}

const startOver = (form) => engine.click(`#${form} [data-clear]`);
async function typed(id, text) {
  await engine.type(id, text);
  await waitFor(engine, (read) => document.body.dataset.read === read, `${id}=${text}`);
}
const held = (task) =>
  engine.evaluate((t) => ({
    disabled: document.getElementById(`${t}-go`).disabled,
    why: document.getElementById(`${t}-why`).textContent,
  }), task);

// What a user meets, looked at: axe-core, the edges of controls, and on a phone no line
// that ends in one or two characters.
async function look(c, phone) {
  assert.deepEqual(await axeViolations((src) => engine.inject(src), (fn) => engine.evaluate(fn)), [], c);
  assert.deepEqual(await engine.evaluate(boundaries), [], c);
  if (phone) assert.deepEqual(await engine.evaluate(orphans), [], c);
  const seen = await engine.evaluate(firstTask);
  assert.ok(seen.overflow <= 0, `${c}: ${seen.overflow} px wider than the screen`);
  assert.deepEqual(await engine.evaluate(spills), [], c);
  return seen;
}

before(async () => {
  engine = await openIn(engineName, pathToFileURL(path.join(pageDir, "index.html")).href);
});

after(async () => {
  await engine?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test(`${engineName}: a chosen song shows its tracks as songinfo finds them`, async () => {
  await startOver("save");
  await chosen("save-song", v2, "described");
  const rows = await engine.evaluate(() =>
    [...document.querySelectorAll("#save-song-about .track")].map((row) =>
      [...row.querySelectorAll("span")].map((c) => c.textContent)));
  assert.deepEqual(rows, songinfoRows(v2));
});

test(`${engineName}: SAVE, LOAD, N and refusals are what the programs print and write`, async () => {
  const cases = [
    { c: "SAVE track 3", form: "save", song: v1, track: "3", reply: "Y" },
    { c: "SAVE track 10, N", form: "save", song: v2, track: "10", reply: "N" },
    { c: "SAVE track 0x3", form: "save", song: v1, track: "0x3", reply: "Y", why: /「0x3」はトラックの番号として読めません/ },
    { c: "SAVE track abc", form: "save", song: v1, track: "abc", reply: "Y", why: /「abc」はトラックの番号として読めません/ },
    { c: "LOAD into track 6", form: "load", song: v1Other, track: "6", data: v1Track, reply: "Y" },
    { c: "LOAD between versions", form: "load", song: v1Other, track: "2", data: v2, from: "5", reply: "Y", why: /バージョンは 1\.00、.*バージョンは 2\.00/ },
  ];
  for (const { c, form, song, track, data, from, reply, why } of cases) {
    const name = path.basename(song);
    const answer = reply === "Y" ? "y\n" : "n\n";
    let want;
    await startOver(form);
    if (form === "save") {
      await chosen("save-song", song, "described");
      await typed("save-track", track);
      want = run(quildex, [name, track], [song], answer);
    } else {
      await chosen("load-song", song, "described");
      await typed("load-track", track);
      await chosen("load-data", data, "dataChecked");
      if (from === undefined) {
        want = run(marvoln, [name, track, path.basename(data)], [song, data], answer);
      } else {
        // A second song: its track is first saved, as quildex would.
        await typed("load-from-track", from);
        const saved = run(quildex, [path.basename(data), from], [data]);
        const trackName = Object.keys(saved.files).find((n) => n.includes(".TR"));
        const trackFile = path.join(scratch, trackName);
        fs.writeFileSync(trackFile, saved.files[trackName]);
        want = run(marvoln, [name, track, trackName], [song, trackFile], answer);
      }
    }
    const before = await held(form);
    assert.equal(before.disabled, !!why, c);
    if (why) assert.match(before.why, why, c);
    const prior = await shown(engine);
    const got = await press(form, reply, !!why);
    if (!want.err.includes("入力して下さい")) {
      assert.equal(got.question, null, c);
      assert.deepEqual(got.alerts, [sentence(want.out + want.err)], c);
      assert.deepEqual(got.files, {}, c);
      continue;
    }
    assert.equal(got.question, want.err.slice(1, want.err.indexOf("-> ") + 3), c);
    if (reply === "N") {
      // A quiet no: nothing new shown or offered, the result before as it was.
      assert.equal(got.hidden, prior.hidden, c);
      assert.deepEqual(got.names, prior.names, c);
      continue;
    }
    sameListing(got.listing, want.err, c);
    assert.deepEqual(got.alerts, [], c);
    // Offered: every file the program made or changed; the song as it was under NAME.BAK.
    const inputs = Object.fromEntries([song, data].filter(Boolean).map((f) => [path.basename(f), fs.readFileSync(f)]));
    const made = Object.fromEntries(
      Object.entries(want.files).filter(([n, bytes]) => !inputs[n] || !inputs[n].equals(bytes)),
    );
    assert.deepEqual(Object.keys(got.files).sort(), Object.keys(made).sort(), c);
    for (const [n, bytes] of Object.entries(made)) assert.ok(got.files[n].equals(bytes), `${c}: ${n}`);
  }
});

for (const [size, width, height] of [
  ["desktop", 1280, 800],
  ["phone", 390, 844],
]) {
  test(`${engineName} at a ${size}'s size: the move first, by pointer, its download, a second run on it, N`, async () => {
    const phone = width < 600;
    await engine.setSize(width, height);
    await startOver("move");
    await engine.evaluate(() => window.scrollTo(0, 0));
    const opened = await look(`${size}: opened`, phone);
    assert.equal(opened.first, "move-section");
    assert.ok(opened.inView, `${size}: the move's first file control is below the fold`);
    // A track file where a song is wanted: said, and the button held back.
    await chosen("move-from", v1, "described");
    await chosen("move-to", v1Track, "described");
    const wrong = await held("move");
    assert.ok(wrong.disabled);
    assert.match(wrong.why, /これはトラックファイル/);
    await look(`${size}: a track file as the target`, phone);
    await chosen("move-to", v1Other, "described");
    await engine.click("#move-from-about .track:nth-of-type(3) .name");
    await engine.click("#move-to-about .track:nth-of-type(5) .name");
    assert.equal(
      await engine.evaluate(() => document.getElementById("move-go").textContent),
      "トラック 3「Drums」を R.SNG の 5 番に入れる",
    );
    await look(`${size}: both songs chosen`, phone);
    // N first: nothing changes, the result shown before (if any) with it.
    const prior = await shown(engine);
    const no = await press("move", "N");
    assert.equal(no.hidden, prior.hidden);
    assert.deepEqual(no.names, prior.names);
    await engine.click("#move-go");
    await waitFor(engine, () => !!document.querySelector("dialog[open]"));
    await look(`${size}: the question`, phone);
    const before = await count("runs");
    await engine.click('dialog[open] button[value="Y"]');
    await waitFor(engine, (n) => Number(document.body.dataset.runs || 0) > n, before);
    const got = await shown(engine);
    await look(`${size}: the result`, phone);
    const trackFile = path.join(scratch, "A.TR3");
    fs.writeFileSync(trackFile, run(quildex, ["A.SNG", "3"], [v1]).files["A.TR3"]);
    const want = run(marvoln, ["R.SNG", "5", "A.TR3"], [v1Other, trackFile]);
    assert.deepEqual(got.names, ["R.SNG", "R.BAK"]);
    assert.match(got.advice, /ディスクの R\.SNG はまだ変わっていません/);
    assert.ok(got.files["R.SNG"].equals(want.files["R.SNG"]));
    assert.ok(got.files["R.BAK"].equals(fs.readFileSync(v1Other)));
    // The same song again starts from that result.
    await engine.click("#move-from-about .track:nth-of-type(7) .name");
    await engine.click("#move-to-about .track:nth-of-type(2) .name");
    const again = await press("move", "Y");
    const between = path.join(scratch, "R.SNG");
    fs.writeFileSync(between, want.files["R.SNG"]);
    const seventh = path.join(scratch, "A.TR7");
    fs.writeFileSync(seventh, run(quildex, ["A.SNG", "7"], [v1]).files["A.TR7"]);
    const second = run(marvoln, ["R.SNG", "2", "A.TR7"], [between, seventh]);
    assert.deepEqual(again.names, ["R-2.SNG", "R.BAK"]);
    assert.ok(again.files["R-2.SNG"].equals(second.files["R.SNG"]));
    assert.ok(again.files["R.BAK"].equals(fs.readFileSync(v1Other)));
  });
}

test(`${engineName}: the move by keyboard alone, once the two songs are chosen`, async () => {
  await engine.setSize(1280, 800);
  await startOver("move");
  // The file dialogs are the system's: the songs are chosen through the driver.
  await chosen("move-from", v1, "described");
  await chosen("move-to", v1Other, "described");
  const focused = () =>
    engine.evaluate(() => {
      const e = document.activeElement;
      if (e && e.type === "radio") return `radio ${e.closest(".about").id} ${e.value}`;
      return e ? e.id || e.textContent : null;
    });
  const tabTo = async (want) => {
    for (let i = 0; i < 12 && (await focused()) !== want; ++i) await engine.key("Tab");
    assert.equal(await focused(), want);
  };
  await engine.evaluate(() => document.getElementById("move-from").focus());
  // Into the rows, one stop for the group: Space picks, the arrows move the pick.
  await tabTo("radio move-from-about 1");
  await engine.key("Space");
  await engine.key("ArrowDown");
  await engine.key("ArrowDown");
  await tabTo("radio move-to-about 1");
  await engine.key("Space");
  for (let i = 0; i < 4; ++i) await engine.key("ArrowDown");
  await tabTo("move-go");
  assert.equal(
    await engine.evaluate(() => document.getElementById("move-go").textContent),
    "トラック 3「Drums」を R.SNG の 5 番に入れる",
  );
  // Enter opens the question on N; Escape is a quiet no, the result as it was; then Y.
  const prior = await shown(engine);
  let before = await count("runs");
  await engine.key("Enter");
  await waitFor(engine, () => !!document.querySelector("dialog[open]"));
  assert.equal(await focused(), "answer-n");
  await engine.key("Escape");
  await waitFor(engine, (n) => Number(document.body.dataset.runs || 0) > n, before);
  assert.equal((await shown(engine)).hidden, prior.hidden);
  assert.equal(await focused(), "move-go");
  before = await count("runs");
  await engine.key("Enter");
  await waitFor(engine, () => !!document.querySelector("dialog[open]"));
  await engine.key("y");
  await waitFor(engine, (n) => Number(document.body.dataset.runs || 0) > n, before);
  // The new song's download takes the focus.
  assert.equal(await engine.evaluate(() => document.activeElement.download), "R.SNG");
  const trackFile = path.join(scratch, "A.TR3");
  fs.writeFileSync(trackFile, run(quildex, ["A.SNG", "3"], [v1]).files["A.TR3"]);
  const want = run(marvoln, ["R.SNG", "5", "A.TR3"], [v1Other, trackFile]);
  assert.ok((await shown(engine)).files["R.SNG"].equals(want.files["R.SNG"]));
});

test(`${engineName}: what is offered stays as it was offered, whatever happens to the chosen song`, async () => {
  const want = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Other, v1Track]);
  const asked = fs.readFileSync(v1Other);
  for (const when of ["after the offer", "between choosing and Y"]) {
    // The user's own copy of the song, which they then write over.
    const song = path.join(fs.mkdtempSync(path.join(scratch, "kept-")), "R.SNG");
    fs.copyFileSync(v1Other, song);
    // Started over: the second copy, of the same name, size and time, is no second run.
    await startOver("load");
    await chosen("load-song", song, "described");
    await engine.type("load-track", "6");
    await chosen("load-data", v1Track, "dataChecked");
    // The same size, other bytes: what the page was asked about is what it uses.
    const other = Buffer.from(asked);
    other[other.length - 1] ^= 0xff;
    if (when !== "after the offer") fs.writeFileSync(song, other);
    const got = await press("load", "Y");
    if (when === "after the offer") {
      // The offered song saved over the original, as its first link invites: the backup
      // offered is still the song as it was.
      fs.writeFileSync(song, got.files["R.SNG"]);
      const again = await shown(engine);
      assert.ok(again.files["R.BAK"].equals(asked), when);
      assert.ok(again.files["R.SNG"].equals(want.files["R.SNG"]), when);
      fs.writeFileSync(song, other);
      const later = await shown(engine);
      assert.ok(later.files["R.BAK"].equals(asked) && later.files["R.SNG"].equals(want.files["R.SNG"]), when);
    } else {
      assert.ok(got.files["R.BAK"].equals(asked), when);
      assert.ok(got.files["R.SNG"].equals(want.files["R.SNG"]), when);
    }
  }
});
