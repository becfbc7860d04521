// The page in Debian's headless Chromium, driven as a user drives it: through the
// accessible names of its controls. Shared by the page's tests and its benchmark.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "songtools-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    // Containers give /dev/shm a few MiB only.
    "--disable-dev-shm-usage",
    `--user-data-dir=${profile}`,
  ];
  // Chromium refuses to run as root with its sandbox.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args,
  });
  browser.profile = profile;
  return browser;
}

export async function close(browser) {
  await browser.close();
  fs.rmSync(browser.profile, { recursive: true, force: true });
}

// A page of the browser on the page at `url`; every request it makes that is not for
// the page's own files (or a file the page offers, blob:) is refused and recorded.
export async function open(browser, url, { ownFiles, folder } = {}) {
  const page = await browser.newPage();
  page.foreignRequests = [];
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    const u = request.url();
    if (ownFiles.includes(u) || u.startsWith("blob:")) return request.continue();
    page.foreignRequests.push(u);
    return request.abort();
  });
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") page.errors.push(m.text());
  });
  if (folder) {
    // The folder picker cannot be driven: the page is handed the origin's private folder,
    // or what `folder` makes in its place.
    const picker =
      folder === true ? () => async () => navigator.storage.getDirectory() : folder;
    await page.evaluateOnNewDocument((make) => {
      window.showDirectoryPicker = new Function(`return (${make})()`)();
    }, picker.toString());
  }
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === "1");
  return page;
}

export function fileUrl(dir, name) {
  return pathToFileURL(path.join(dir, name)).href;
}

// Downloads land in `dir`, each named by its id; `take(link)` clicks a link and gives
// back the bytes, `keep(link)` the file.
export async function downloads(browser, dir) {
  const cdp = await browser.target().createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", {
    behavior: "allowAndName",
    downloadPath: dir,
    eventsEnabled: true,
  });
  const done = new Map();
  const waiting = new Map();
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state !== "completed" && e.state !== "canceled") return;
    done.set(e.guid, e.state);
    waiting.get(e.guid)?.();
  });
  const begun = [];
  cdp.on("Browser.downloadWillBegin", (e) => begun.push(e));
  return {
    // Clicks the link and waits for the file: its name and where it landed.
    async keep(link) {
      const before = begun.length;
      await link.click();
      while (begun.length === before) await new Promise((r) => setTimeout(r, 10));
      const { guid, suggestedFilename } = begun[before];
      if (!done.has(guid)) await new Promise((r) => waiting.set(guid, r));
      if (done.get(guid) !== "completed") throw new Error(`download of ${suggestedFilename} failed`);
      return { name: suggestedFilename, file: path.join(dir, guid) };
    },
    async take(link) {
      const { name, file } = await this.keep(link);
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return { name, bytes };
    },
  };
}

// The user's side of the page.
export class User {
  constructor(page) {
    this.page = page;
  }
  region(name) {
    return this.page.waitForSelector(`aria/${name}[role="region"]`);
  }
  // Chromium's query by accessible name passes over file inputs: each one's name is
  // taken from the accessibility tree instead.
  // Each file chosen anew, and then looked at by the page before the next step.
  async choose(region, label, file) {
    for (const input of await region.$$('input[type="file"]')) {
      const node = await this.page.accessibility.snapshot({ root: input, interestingOnly: false });
      if (node?.name !== label) continue;
      const before = await this.count("described");
      await input.evaluate((e) => {
        e.value = "";
      });
      await input.uploadFile(file);
      await this.page.waitForFunction(
        (n) => Number(document.body.dataset.described || 0) > n, {}, before);
      return this.settled();
    }
    throw new Error(`no file input named ${label}`);
  }
  count(key) {
    return this.page.evaluate((k) => Number(document.body.dataset[k] || 0), key);
  }
  // Until the page has looked at every file picked.
  settled() {
    return this.page.waitForFunction(() => Number(document.body.dataset.picking || 0) === 0);
  }
  // A file of the opened folder, picked from the folder's list beside the chooser.
  async pick(region, label, name) {
    const select = await region.waitForSelector(`select[aria-label="${label}（フォルダーのファイル）"]:not([hidden])`);
    await select.select(name);
    await this.page.waitForFunction((s, n) => s.value === n, {}, select, name);
    return this.settled();
  }
  // A number typed as a user types it; the page has read it once it says so.
  async type(region, label, text) {
    const input = await region.waitForSelector(`aria/${label}[role="textbox"]`);
    if ((await input.evaluate((e) => e.value)) === text) return;
    await input.click();
    await this.page.keyboard.down("Control");
    await this.page.keyboard.press("A");
    await this.page.keyboard.up("Control");
    await this.page.keyboard.press("Backspace");
    if (text !== "") await input.type(text);
    // Read once the page has read the whole text.
    const id = await input.evaluate((e) => e.id);
    await this.page.waitForFunction((read) => document.body.dataset.read === read, {}, `${id}=${text}`);
  }
  runs() {
    return this.page.evaluate(() => Number(document.body.dataset.runs || 0));
  }
  // Presses the region's button (or, where the page holds it back, submits its form as
  // the last line of defence would meet it: `force`); answers the question with `reply`
  // ("Y" or "N") where it is asked. Gives back what the page showed: the question, the
  // alerts, the listing, the links.
  async press(region, button, reply, { force = false } = {}) {
    const before = await this.runs();
    if (force) await region.$eval("form", (f) => f.requestSubmit());
    else await (await region.waitForSelector(`aria/${button}[role="button"]`)).click();
    const asked = await this.page.waitForFunction(
      (n) => document.querySelector("dialog[open]") || Number(document.body.dataset.runs || 0) > n,
      {},
      before,
    );
    let question = null;
    if (await asked.evaluate((e) => e instanceof HTMLDialogElement)) {
      const dialog = await this.page.waitForSelector('aria/[role="dialog"]');
      question = await dialog.evaluate((d) => d.querySelector("pre").textContent);
      await (await dialog.waitForSelector(`button[value="${reply}"]`)).click();
      await this.page.waitForFunction((n) => Number(document.body.dataset.runs || 0) > n, {}, before);
    }
    return { question, ...(await this.shown()) };
  }
  // What the result shows: nothing where it is hidden (a question answered N).
  async shown() {
    return this.page.evaluate(() => {
      const result = document.getElementById("result");
      const links = [...document.querySelectorAll("#offers a, #more-offers a")];
      return {
        hidden: result.hidden,
        alerts: [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent),
        listing: result.hidden ? "" : document.getElementById("listing").textContent,
        names: links.map((a) => a.download),
        linkTexts: links.map((a) => a.textContent),
        advice: document.getElementById("advice").textContent,
        written: document.getElementById("written").textContent,
      };
    }).then(async (seen) => ({ ...seen, links: await this.page.$$("#offers a, #more-offers a") }));
  }
}
