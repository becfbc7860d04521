// The folder the user opened, as the browser gives it: its files by handle, the runs' lock
// across the page's tabs, and the origin's private folder where the copies of large chosen
// files are kept. The browser offers less than a file system: a move writes over the name
// it moves to, and there is no exchange, no link and no file identity but isSameEntry.
// What is written into it, the library's file replacement writes (songlib/web/disk.js).
Module.folder = {
  // What `name` is in the folder: { kind: "file", handle, name } with the name as stored,
  // "directory", "missing", or "refused" where the browser takes no such name.
  async look(folder, name) {
    try {
      const handle = await folder.getFileHandle(name);
      return { kind: "file", handle, name: handle.name };
    } catch (e) {
      if (e && e.name === "TypeMismatchError") return { kind: "directory", name };
      if (e && e.name === "TypeError") return { kind: "refused", name };
      if (!e || e.name !== "NotFoundError") return { kind: "refused", name };
    }
    if (typeof folder.getDirectoryHandle === "function") {
      try {
        await folder.getDirectoryHandle(name);
        return { kind: "directory", name };
      } catch (e) {
        // Neither a file nor a directory.
      }
    }
    return { kind: "missing", name };
  },

  // Whether the browser lets the file be written: a stream opened on it, empty, and
  // given up at once, which changes nothing of it.
  async writable(handle) {
    if (typeof handle.createWritable !== "function") return true;
    try {
      const stream = await handle.createWritable({ keepExistingData: false });
      await stream.abort();
      return true;
    } catch (e) {
      return !(e && /^(NoModificationAllowedError|NotAllowedError|InvalidModificationError)$/.test(e.name));
    }
  },

  // The folder's files a user may choose, by name, with their handles: all but the
  // programs' own (their lock, and the files a run writes before they take their names).
  ownName: /^(\.songtools-lock(-2)?|marvoln\.tmp|\..+\.(marvoln-(old|keep)|quildex-tmp))$/,
  async list(folder) {
    const out = [];
    if (typeof folder.entries !== "function") return out;
    // The old compiler of this script takes no pattern in a for await.
    for await (const entry of folder.entries()) {
      const name = entry[0], handle = entry[1];
      if (handle.kind === "file" && !this.ownName.test(name)) out.push({ name, handle });
    }
    return out.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  },

  // The runs' lock on a folder, in every tab of the page, held until unlock. tryLock asks
  // for it once and then tells whether it came: 1 where it is held, 0 while runs before
  // this one hold it or are in line for it (the turns come in the order asked), -1 where
  // there is no folder or the browser has no locks. unlock lets go of it, or of its place
  // in the line.
  release: null,
  asked: null,
  async tryLock(folder) {
    if (!folder || !navigator.locks) return -1;
    if (this.release) return 1;
    if (!this.asked) {
      // Free, and nobody in line: held at once.
      const now = await new Promise((resolve, reject) => {
        navigator.locks
          .request(`songtools ${folder.name}`, { ifAvailable: true }, (lock) => {
            if (!lock) return resolve(false);
            resolve(true);
            return new Promise((r) => (this.release = r));
          })
          .catch(reject);
      });
      if (now) return 1;
      const asked = { abort: new AbortController(), held: false };
      this.asked = asked;
      navigator.locks
        .request(`songtools ${folder.name}`, { signal: asked.abort.signal }, () => {
          asked.held = true;
          return new Promise((r) => (this.release = r));
        })
        .catch(() => {});
      return 0;
    }
    // The lock's grant is told in a task of its own.
    await new Promise((r) => setTimeout(r, 0));
    if (!this.asked.held) return 0;
    this.asked = null;
    return 1;
  },
  unlock() {
    if (this.release) this.release();
    this.release = null;
    if (this.asked) this.asked.abort.abort();
    this.asked = null;
  },

  // This tab's folder for copies, in the origin's private folder, under a lock that lives
  // as long as the tab; another tab's, whose lock is gone, is removed.
  copiesDir: null,
  async copies() {
    if (this.copiesDir) return this.copiesDir;
    const root = await (await navigator.storage.getDirectory()).getDirectoryHandle(".songtools-copies", {
      create: true,
    });
    const tab = `tab-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    if (navigator.locks) {
      await new Promise((resolve) => {
        navigator.locks.request(`songtools copies ${tab}`, () => {
          resolve();
          return new Promise(() => {});
        });
      });
      const held = new Set(((await navigator.locks.query()).held || []).map((l) => l.name));
      for await (const name of root.keys())
        if (name !== tab && !held.has(`songtools copies ${name}`))
          await root.removeEntry(name, { recursive: true }).catch(() => {});
    }
    this.copiesDir = await root.getDirectoryHandle(tab, { create: true });
    return this.copiesDir;
  },
};

// A folder of the page's own in memory, as the browser's folders are to the page (the
// same handles, calls and DOMExceptions) but with what a file system has and the browser
// does not: file identity, second names of a file, and names exchanged or given only
// while free, each in one step. Where no folder is open, a run replaces its file here, in
// a folder that holds only the song it read; what it leaves there is what the page
// offers. Its files are Blobs, never copied: a second name or a move keeps the same one.
// `options.likeTheBrowsers` takes those extras away, the identity with them (a file is
// then known by its name and time, which changes at every write, as the browser's are;
// the tests run the replacement over both); `options.disturb(call, name)`, called before each call changes or reads
// anything, may throw to make it fail; `options.numbers()` gives each new file its number,
// which no file the page opened has.
Module.folder.MemoryFolder = class MemoryFolder {
  constructor(options = {}) {
    this.kind = "directory";
    this.name = options.name || "";
    this.entries_ = new Map(); // name -> { blob, number, stamp }, or "directory"
    this.numbers = 0;
    this.numbersFrom = options.numbers;
    this.nextNumber = options.numbers || (() => ++this.numbers);
    this.likeTheBrowsers = !!options.likeTheBrowsers;
    this.disturb = options.disturb || (() => {});
    if (!this.likeTheBrowsers) {
      this.link = (from, to) => this.linkName(from, to);
      this.exchange = (a, b) => this.exchangeNames(a, b);
      this.moveIfFree = (from, to) => this.moveNameIfFree(from, to);
    }
  }
  static error(name, text = name) {
    return new DOMException(text, name);
  }
  // The test's side: a file or a folder put there, and what a name holds.
  put(name, blob, number = 0) {
    this.entries_.set(name, { blob, number: number || this.nextNumber(), stamp: this.now() });
  }
  // A file's time: one later than any before it.
  now() {
    this.last = Math.max(Date.now(), (this.last || 0) + 1);
    return this.last;
  }
  putDirectory(name) {
    this.entries_.set(name, "directory");
  }
  file(name) {
    const e = this.entries_.get(name);
    return e && e !== "directory" ? e : null;
  }
  names() {
    return [...this.entries_.keys()].sort();
  }
  copy() {
    const c = new MemoryFolder({ name: this.name, likeTheBrowsers: this.likeTheBrowsers, numbers: this.numbersFrom });
    // A file under two names stays one file in the copy.
    const files = new Map();
    // (The old compiler of this script takes no pattern in a for of either.)
    for (const name of this.entries_.keys()) {
      const e = this.entries_.get(name);
      if (e !== "directory" && !files.has(e)) files.set(e, Object.assign({}, e));
      c.entries_.set(name, e === "directory" ? e : files.get(e));
    }
    c.numbers = this.numbers;
    c.last = this.last;
    return c;
  }

  // The browser's side.
  entry(name) {
    const e = this.entries_.get(name);
    if (e === undefined) throw MemoryFolder.error("NotFoundError");
    if (e === "directory") throw MemoryFolder.error("TypeMismatchError");
    return e;
  }
  handle(name) {
    const folder = this;
    return {
      kind: "file",
      name,
      // The file's identity: its number, which a second name shares.
      number: folder.likeTheBrowsers ? undefined : () => folder.entry(name).number,
      async getFile() {
        folder.disturb("getFile", name);
        const e = folder.entry(name);
        return Object.assign(e.blob.slice(), { name, lastModified: e.stamp });
      },
      async isSameEntry(other) {
        return !!other && other.name === name && other.folder === folder;
      },
      folder,
      async move(to) {
        folder.disturb("move", name, to);
        const e = folder.entry(name);
        if (folder.entries_.get(to) === "directory") throw MemoryFolder.error("InvalidModificationError");
        folder.entries_.delete(name);
        folder.entries_.set(to, e);
        this.name = to;
        name = to;
      },
      async createWritable(options = {}) {
        folder.disturb("createWritable", name);
        const at = folder.entry(name);
        const parts = options.keepExistingData ? [at.blob] : [];
        let open = true;
        return {
          async write(data) {
            folder.disturb("write", name);
            if (!open) throw new TypeError("closed");
            parts.push(data instanceof Blob ? data : new Blob([data]));
          },
          // Only now does the file take the new bytes, as the browser's swap file takes
          // its name.
          async close() {
            folder.disturb("close", name);
            open = false;
            const e = folder.entries_.get(name);
            if (e && e !== "directory") {
              e.blob = new Blob(parts);
              e.stamp = folder.now();
            }
          },
          async abort() {
            open = false;
          },
        };
      },
    };
  }
  async getFileHandle(name, options = {}) {
    this.disturb("getFileHandle", name);
    if (!this.entries_.has(name)) {
      if (!options.create) throw MemoryFolder.error("NotFoundError");
      this.put(name, new Blob([]));
    }
    this.entry(name);
    return this.handle(name);
  }
  async getDirectoryHandle(name) {
    if (this.entries_.get(name) !== "directory")
      throw MemoryFolder.error(this.entries_.has(name) ? "TypeMismatchError" : "NotFoundError");
    return { kind: "directory", name };
  }
  async removeEntry(name) {
    this.disturb("removeEntry", name);
    if (!this.entries_.has(name)) throw MemoryFolder.error("NotFoundError");
    this.entries_.delete(name);
  }
  async *entries() {
    for (const name of this.names()) {
      const e = this.entries_.get(name);
      yield [name, e === "directory" ? { kind: "directory", name } : this.handle(name)];
    }
  }
  async *keys() {
    for (const name of this.names()) yield name;
  }
  // What a file system has besides.
  linkName(from, to) {
    this.disturb("link", from, to);
    const e = this.entry(from);
    if (this.entries_.has(to)) throw MemoryFolder.error("InvalidModificationError", "exists");
    this.entries_.set(to, e);
  }
  exchangeNames(a, b) {
    this.disturb("exchange", a, b);
    const ea = this.entries_.get(a), eb = this.entries_.get(b);
    if (ea === undefined || eb === undefined) throw MemoryFolder.error("NotFoundError");
    this.entries_.set(a, eb);
    this.entries_.set(b, ea);
  }
  moveNameIfFree(from, to) {
    this.disturb("moveIfFree", from, to);
    const e = this.entry(from);
    if (this.entries_.has(to)) throw MemoryFolder.error("InvalidModificationError", "exists");
    this.entries_.delete(from);
    this.entries_.set(to, e);
  }
};
