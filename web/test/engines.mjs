// The page in Firefox and in WebKit, behind one small driver: Firefox ESR through
// puppeteer-core over WebDriver BiDi, WebKitGTK's MiniBrowser through WebKitWebDriver and
// selenium-webdriver over WebDriver classic (in an X server of its own: xvfb-run). Neither
// has a folder picker, so a file the page offers is read back where the page makes it:
// URL.createObjectURL is watched, and the Blob behind a link read with a FileReader (the
// page's policy forbids fetching a blob: URL).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

import puppeteer from "puppeteer-core";
import { Builder, By, Key } from "selenium-webdriver";

// Run in the page once it is there: every Blob offered, by its URL.
function watchOffers() {
  if (window.offeredBlobs) return;
  window.offeredBlobs = new Map();
  const make = URL.createObjectURL;
  URL.createObjectURL = (blob) => {
    const url = make.call(URL, blob);
    window.offeredBlobs.set(url, blob);
    return url;
  };
}

// The bytes of the Blob behind each link the page offers, base64, by file name.
function readOffers() {
  const read = (blob) =>
    new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  return Promise.all(
    [...document.querySelectorAll("#offers a, #more-offers a")].map(async (a) => [
      a.download,
      await read(window.offeredBlobs.get(a.href)),
    ]),
  );
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function firefox(url) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "songtools-firefox-"));
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
    headless: true,
    userDataDir: profile,
  });
  const page = await browser.newPage();
  await page.goto(url);
  return {
    name: "firefox",
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    inject: (source) => page.evaluate(source),
    setSize: (width, height) => page.setViewport({ width, height }),
    // A key pressed where the focus is: "Tab", "Space", "ArrowDown", "Enter", "Escape", "y".
    key: (name) => page.keyboard.press(name === "Space" ? " " : name),
    async choose(id, file) {
      await (await page.$(`#${id}`)).uploadFile(file);
    },
    async type(id, text) {
      await page.$eval(`#${id}`, (e) => {
        e.focus();
        e.select();
      });
      if (text === "") await page.keyboard.press("Backspace");
      else await page.keyboard.type(text);
    },
    click: (selector) => page.click(selector),
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function webkit(url) {
  const port = await freePort();
  const service = spawn(process.env.WEBKIT_WEBDRIVER || "/usr/bin/WebKitWebDriver", [`--port=${port}`], {
    stdio: "ignore",
  });
  const browser = process.env.MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
  let driver;
  for (let tries = 0; !driver; ++tries) {
    try {
      driver = await new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "MiniBrowser",
          "webkitgtk:browserOptions": { binary: browser, args: ["--automation"] },
        })
        .build();
    } catch (e) {
      // The driver takes a moment to listen.
      if (tries > 50) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  await driver.get(url);
  // WebDriver's scripts are function bodies: the function is passed as text.
  const evaluate = (fn, ...args) =>
    driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args);
  return {
    name: "webkit",
    evaluate,
    inject: (source) => driver.executeScript(source),
    async key(name) {
      const keys = { Tab: Key.TAB, Space: Key.SPACE, ArrowDown: Key.ARROW_DOWN, Enter: Key.ENTER, Escape: Key.ESCAPE };
      await driver.actions().sendKeys(keys[name] ?? name).perform();
    },
    // A window of MiniBrowser is never as narrow as a phone: the page is opened again in a
    // frame of that size, which is its screen then.
    async setSize(width, height) {
      const wrapper = path.join(os.tmpdir(), `songtools-webkit-${width}x${height}.html`);
      fs.writeFileSync(
        wrapper,
        `<!doctype html><title>${width}×${height}</title><body style="margin:0">` +
          `<iframe src="${url}" title="page" style="width:${width}px;height:${height}px;border:0"></iframe>`,
      );
      await driver.switchTo().defaultContent();
      await driver.get(`file://${wrapper}`);
      await driver.switchTo().frame(driver.findElement(By.css("iframe")));
      await waitFor(this, () => document.body?.dataset.ready === "1");
      await evaluate(watchOffers);
    },
    async choose(id, file) {
      await driver.findElement(By.id(id)).sendKeys(file);
    },
    async type(id, text) {
      const input = driver.findElement(By.id(id));
      await input.clear();
      if (text !== "") await input.sendKeys(text);
    },
    // Brought into the middle of the frame first: WebKitWebDriver aims its click wrong at
    // an element it has to scroll a frame for.
    async click(selector) {
      await evaluate((s) => document.querySelector(s).scrollIntoView({ block: "center" }), selector);
      await driver.findElement(By.css(selector)).click();
    },
    async close() {
      await driver.quit();
      service.kill();
    },
  };
}

// The engine `name` on the page at `url`, ready, with what it offers watched.
export async function openIn(name, url) {
  const engine = await (name === "webkit" ? webkit : firefox)(url);
  await waitFor(engine, () => document.body.dataset.ready === "1");
  await engine.evaluate(watchOffers);
  return engine;
}

export async function waitFor(engine, fn, ...args) {
  const until = Date.now() + 30000;
  for (;;) {
    if (await engine.evaluate(fn, ...args)) return;
    if (Date.now() > until) throw new Error(`waited in vain for ${fn}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// What the page showed after a run, and the bytes of the files it offered.
export async function shown(engine) {
  const seen = await engine.evaluate(() => ({
    hidden: document.getElementById("result").hidden,
    alerts: [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent),
    listing: document.getElementById("result").hidden ? "" : document.getElementById("listing").textContent,
    names: [...document.querySelectorAll("#offers a, #more-offers a")].map((a) => a.download),
    advice: document.getElementById("advice").textContent,
  }));
  const files = {};
  for (const [name, base64] of await engine.evaluate(readOffers)) files[name] = Buffer.from(base64, "base64");
  return { ...seen, files };
}
