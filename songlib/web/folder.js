// The folder the user opened, as the browser gives it: its files by handle, the runs' lock
// across the page's tabs, the replacement of a file in it, and the origin's private folder
// where the copies of large chosen files are kept. The browser offers less than a file
// system: a move writes over the name it moves to, and there is no exchange, no link and
// no file identity but isSameEntry.
Module.folder = {
  // The page's own names in a folder: a file being written before it takes its name, and
  // an older backup kept aside until the new song is in place.
  ownName: /^\.(.+)\.songtools-(part(-\d+)?|old)$/,
  partName: (name) => `.${name}.songtools-part`,
  asideName: (name) => `.${name}.songtools-old`,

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

  // The folder's files a user may choose, by name, with their handles: all but the page's
  // own.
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

  // What a closed tab left: files being written, to be removed, and older backups kept
  // aside, to be put back where their backup is missing (the tab closed between the two
  // moves), else removed.
  async leftovers(folder) {
    const out = [];
    if (typeof folder.entries !== "function") return out;
    for await (const entry of folder.entries()) {
      const name = entry[0], handle = entry[1];
      const own = this.ownName.exec(name);
      if (!own || handle.kind !== "file") continue;
      const restore = own[2] === "old" && (await this.look(folder, own[1])).kind === "missing";
      out.push({ name, handle, restore: restore ? own[1] : "" });
    }
    return out;
  },
  async clearLeftovers(folder) {
    for (const l of await this.leftovers(folder)) {
      if (l.restore) await l.handle.move(l.restore);
      else await folder.removeEntry(l.name);
    }
  },

  // The runs' lock on a folder, in every tab of the page, held until unlock: tryLock takes
  // it where it is free (1), else gives 0, or -1 where there is no folder or no locks;
  // lock waits for it.
  release: null,
  take(folder, options) {
    return new Promise((resolve, reject) => {
      navigator.locks
        .request(`songtools ${folder.name}`, options, (lock) => {
          if (!lock) return resolve(false);
          resolve(true);
          return new Promise((r) => (this.release = r));
        })
        .catch(reject);
    });
  },
  async tryLock(folder) {
    if (!folder || !navigator.locks) return -1;
    return (await this.take(folder, { ifAvailable: true })) ? 1 : 0;
  },
  async lock(folder) {
    await this.take(folder, {});
  },
  unlock() {
    if (this.release) this.release();
    this.release = null;
  },

  // `blob` written whole under the page's own name for `name`, and closed: its handle.
  // Where the browser cannot move files, the file is written under `name` itself (the
  // browser's stream takes the name's place only when closed).
  async writeWhole(folder, blob, name, report) {
    const part = this.partName(name);
    await folder.removeEntry(part).catch(() => {});
    let handle = await folder.getFileHandle(part, { create: true });
    const moves = typeof handle.move === "function";
    if (!moves) {
      await folder.removeEntry(part).catch(() => {});
      handle = await folder.getFileHandle(name, { create: true });
    }
    const stream = await handle.createWritable();
    try {
      const kChunk = 32 * 1024 * 1024;
      for (let at = 0; at < blob.size; at += kChunk) {
        const piece = blob.slice(at, Math.min(at + kChunk, blob.size));
        await stream.write(piece);
        report(piece.size);
      }
      await stream.close();
    } catch (e) {
      await stream.abort().catch(() => {});
      if (moves) await folder.removeEntry(part).catch(() => {});
      throw e;
    }
    return { handle, moves };
  },

  // The commit of a run into the folder: the leftovers cleared, then the file made put in
  // place; for a new song first the song itself, whole, under a name of its own; the older
  // backup kept aside; the song as read under the backup's name; the new song under the
  // song's; and only then the older backup removed. Any failure puts back what was there.
  // "" where all went well, "changed" where the song is no longer the one read, else the
  // name of the DOMException, "backup:" or "file:" in front.
  async commit(folder, made, progress) {
    const total = made.blob.size + (made.old ? made.old.size : 0);
    let done = 0;
    const report = (n) => progress((done += n), total);
    progress(0, total);
    const why = (which, e) => `${which}:${String((e && e.name) || e)}`;
    try {
      await this.clearLeftovers(folder);
    } catch (e) {
      return why("file", e);
    }
    let song;
    try {
      song = await this.writeWhole(folder, made.blob, made.name, report);
      if (!made.old && song.moves) await song.handle.move(made.name);
    } catch (e) {
      await folder.removeEntry(this.partName(made.name)).catch(() => {});
      return why("file", e);
    }
    if (!made.old) return "";
    if (!song.moves) {
      // No moves: the song was written in place; its backup after it.
      try {
        await this.writeWhole(folder, made.old, made.backup, report);
        return "";
      } catch (e) {
        return why("backup", e);
      }
    }
    const aside = this.asideName(made.backup);
    let kept = null;
    const undo = async () => {
      await folder.removeEntry(this.partName(made.name)).catch(() => {});
      await folder.removeEntry(this.partName(made.backup)).catch(() => {});
      if (kept) await kept.move(made.backup).catch(() => {});
    };
    try {
      const older = await this.look(folder, made.backup);
      if (older.kind === "file") {
        await folder.removeEntry(aside).catch(() => {});
        await older.handle.move(aside);
        kept = older.handle;
      }
      const backup = await this.writeWhole(folder, made.old, made.backup, report);
      await backup.handle.move(made.backup);
    } catch (e) {
      await undo();
      return why("backup", e);
    }
    try {
      // The song must still be the one read: what another program put there meanwhile is
      // kept, and nothing of the run's goes in. Between this look and the move, nothing
      // slow lies; the browser has no move that checks.
      if (made.read) {
        const now = await this.look(folder, made.name);
        const file = now.kind === "file" ? await now.handle.getFile() : null;
        if (!file || file.size !== made.read.size || file.lastModified !== made.read.lastModified)
          throw new DOMException("the song changed", "InvalidStateError");
      }
      await song.handle.move(made.name);
    } catch (e) {
      await folder.removeEntry(made.backup).catch(() => {});
      await undo();
      return e && e.name === "InvalidStateError" ? "changed" : why("file", e);
    }
    // What is left is named and cleared by the next run.
    if (kept) await folder.removeEntry(aside).catch(() => {});
    return "";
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
