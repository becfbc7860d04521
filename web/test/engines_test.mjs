// The page's main paths in another engine than Chromium, against the programs: what it
// shows on choosing a song, SAVE and LOAD byte for byte through downloads, N, and a
// refusal in the programs' words. The deep cases stay in page_test.mjs (Chromium). Run
// by CTest (tests/CMakeLists.txt) as
//   node web/test/engines_test.mjs ENGINE PAGE_DIR PROGRAM_DIR
// with ENGINE firefox or webkit (under xvfb-run).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";

import { openIn, shown, waitFor } from "./engines.mjs";
import { programs } from "./programs.mjs";

const engineName = process.argv[2];
const pageDir = path.resolve(process.argv[3] || "build/web");
const programDir = path.resolve(process.argv[4] || "build/release");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `songtools-${engineName}-test-`));
const { run, quildex, marvoln, sameListing, songinfoRows, songs } = programs(programDir, scratch);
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

// Presses the form's button and answers `reply`: the question, and what the page showed.
async function press(form, reply) {
  const before = await count("runs");
  await engine.click(`#${form} button[type="submit"]`);
  await waitFor(engine, (n) => !!document.querySelector("dialog[open]") || Number(document.body.dataset.runs || 0) > n, before);
  const question = await engine.evaluate(() => document.querySelector("dialog[open] pre")?.textContent ?? null);
  if (question !== null) await engine.click(`dialog[open] button[value="${reply}"]`);
  await waitFor(engine, (n) => Number(document.body.dataset.runs || 0) > n, before);
  return { question, ...(await shown(engine)) };
}

before(async () => {
  engine = await openIn(engineName, pathToFileURL(path.join(pageDir, "index.html")).href);
});

after(async () => {
  await engine?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test(`${engineName}: a chosen song shows its tracks as songinfo finds them`, async () => {
  await chosen("save-song", v2, "described");
  const rows = await engine.evaluate(() =>
    [...document.querySelectorAll("#save-song-about .track")].map((row) =>
      [...row.querySelectorAll("span")].map((c) => c.textContent)));
  assert.deepEqual(rows, songinfoRows(v2));
});

test(`${engineName}: SAVE, LOAD, N and a refusal are what the programs print and write`, async () => {
  const cases = [
    { c: "SAVE track 3", form: "save", song: v1, track: "3", reply: "Y" },
    { c: "SAVE track 10, N", form: "save", song: v2, track: "10", reply: "N" },
    { c: "SAVE track 0x3", form: "save", song: v1, track: "0x3", reply: "Y" },
    { c: "LOAD into track 6", form: "load", song: v1Other, track: "6", data: v1Track, reply: "Y" },
    { c: "LOAD between versions", form: "load", song: v1Other, track: "2", data: v2, from: "5", reply: "Y" },
  ];
  for (const { c, form, song, track, data, from, reply } of cases) {
    const name = path.basename(song);
    const answer = reply === "Y" ? "y\n" : "n\n";
    let want;
    if (form === "save") {
      await chosen("save-song", song, "described");
      await engine.type("save-track", track);
      want = run(quildex, [name, track], [song], answer);
    } else {
      await chosen("load-song", song, "described");
      await engine.type("load-track", track);
      await chosen("load-data", data, "dataChecked");
      if (from === undefined) {
        want = run(marvoln, [name, track, path.basename(data)], [song, data], answer);
      } else {
        // A second song: its track is first saved, as quildex would.
        await engine.type("load-from-track", from);
        const saved = run(quildex, [path.basename(data), from], [data]);
        const trackName = Object.keys(saved.files).find((n) => n.includes(".TR"));
        const trackFile = path.join(scratch, trackName);
        fs.writeFileSync(trackFile, saved.files[trackName]);
        want = run(marvoln, [name, track, trackName], [song, trackFile], answer);
      }
    }
    const got = await press(form, reply);
    if (!want.err.includes("入力して下さい")) {
      assert.equal(got.question, null, c);
      assert.deepEqual(got.alerts, [want.out + want.err], c);
      assert.deepEqual(got.files, {}, c);
      continue;
    }
    assert.equal(got.question, want.err.slice(1, want.err.indexOf("-> ") + 3), c);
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

test(`${engineName}: what is offered stays as it was offered, whatever happens to the chosen song`, async () => {
  const want = run(marvoln, ["R.SNG", "6", "A.TR4"], [v1Other, v1Track]);
  const asked = fs.readFileSync(v1Other);
  for (const when of ["after the offer", "between choosing and Y"]) {
    // The user's own copy of the song, which they then write over.
    const song = path.join(fs.mkdtempSync(path.join(scratch, "kept-")), "R.SNG");
    fs.copyFileSync(v1Other, song);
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
