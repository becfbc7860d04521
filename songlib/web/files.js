// The file table the song library's browser platform calls into (blockio.cc, console.cc
// and web/binding.cc). A descriptor names either a file the user chose, read by slices at
// a position of its own, or a file being made: a list of parts, each a small array of
// bytes the library wrote or a slice of a file read, never the bytes of a track. The page
// turns the parts into one Blob.
//
// A file chosen is read from the page's own copy of it (Module.files.copyOf), made when it
// was chosen: what the page offers is fixed when it is offered, whatever happens to the
// chosen file afterwards. Where the browser can tell that the chosen file changed since
// (Chromium), a read says so, as the programs say a song changed under them.
Module.files = {
  table: new Map(),
  next: 3,
  // Which file a descriptor reads, as a number: one for each file chosen or made, one for
  // each file of the folder, by its name there.
  nextId: 1,
  folderIds: new Map(),
  // The folder the run in progress writes into, where the user opened one: taken once by
  // the run (beginRun), whatever the page opens meanwhile.
  folder: null,
  // What the library writes on standard output (1) and standard error (2), and the
  // question's answer: set by the page.
  onSay: (fd, text) => {},
  onAsk: async () => -1,
  onRefusing: () => {},
  // Offers a file made (a Blob, its name, and for a new song its backup's name and the
  // backup, a Blob) where no folder is open: what the run left in the page's folder in
  // memory (Module.disk). Set by the page.
  onOffer: (made) => {},
  // Progress of writing into the folder (or of a copy made under the lock), in bytes, and
  // the files written: set by the page.
  onProgress: (done, total, what) => {},
  onWriting: (names, why) => {},

  beginRun(folder) {
    this.folder = folder;
    Module.disk.begin(folder);
  },
  endRun() {
    this.folder = null;
    Module.disk.unlock();
    Module.disk.end();
  },

  // `from`: what the file is (a chosen file's copy, or a file of the folder), with
  // `original`, the file the user chose, and `handle`, the folder's entry it came from.
  open(blob, name, from = {}) {
    const fd = this.next++;
    const id = from.id || (from.handle ? this.folderId(from.handle.name) : this.nextId++);
    // A file of the folder opened is known by its name and its time.
    const stamp = from.stamp !== undefined ? from.stamp : from.handle && from.picked ? from.picked.lastModified : 0;
    this.table.set(fd, { blob, name, pos: 0, id, stamp, original: from.original || null, handle: from.handle || null, picked: from.picked || null });
    return fd;
  },
  create() {
    const fd = this.next++;
    this.table.set(fd, { parts: [], size: 0, name: "", id: this.nextId++ });
    return fd;
  },
  close(fd) {
    this.table.delete(fd);
  },
  // The file made, as one Blob, and its name.
  made(fd) {
    const f = this.table.get(fd);
    return { blob: new Blob(f.parts), name: f.name };
  },

  size(fd) {
    const f = this.table.get(fd);
    return f && f.blob ? f.blob.size : -1;
  },
  // A file being made is only ever asked where its end is.
  seek(fd, offset, fromCurrent) {
    const f = this.table.get(fd);
    if (!f) return -1;
    if (f.parts) return f.size;
    f.pos = fromCurrent ? f.pos + offset : offset;
    return f.pos;
  },
  // Whether the file the user chose is still the one copied: Chromium no longer reads a
  // chosen file that changed on disk; the other engines cannot tell.
  async unchanged(f) {
    if (!f.original || f.original === f.blob) return true;
    try {
      await f.original.slice(0, 1).arrayBuffer();
      return true;
    } catch (e) {
      return !(e && e.name === "NotReadableError");
    }
  },
  async read(fd, buffer, n) {
    const f = this.table.get(fd);
    if (!f || !f.blob) return -1;
    try {
      if (!(await this.unchanged(f))) return -2;
      const bytes = new Uint8Array(await f.blob.slice(f.pos, f.pos + n).arrayBuffer());
      HEAPU8.set(bytes, buffer);
      f.pos += bytes.length;
      return bytes.length;
    } catch (e) {
      return e && e.name === "NotReadableError" ? -2 : -1;
    }
  },
  write(fd, data, n) {
    const f = this.table.get(fd);
    if (!f || !f.parts) return -1;
    f.parts.push(HEAPU8.slice(data, data + n));
    f.size += n;
    return n;
  },
  piece(inFd, outFd, n) {
    const from = this.table.get(inFd), to = this.table.get(outFd);
    if (!from || !from.blob || !to || !to.parts) return -1;
    const end = Math.min(from.pos + n, from.blob.size);
    const count = Math.max(end - from.pos, 0);
    if (count > 0) to.parts.push(from.blob.slice(from.pos, end));
    from.pos += count;
    to.size += count;
    return count;
  },

  say(fd, text, n) {
    this.onSay(fd, UTF8ToString(text, n));
  },
  refusing() {
    this.onRefusing();
  },
  ask() {
    return this.onAsk();
  },
  described(fd, json) {
    this.table.get(fd).description = JSON.parse(json);
  },
  named(fd, name) {
    this.table.get(fd).name = name;
  },

  folderId(name) {
    const key = name.toLowerCase();
    if (!this.folderIds.has(key)) this.folderIds.set(key, this.nextId++);
    return this.folderIds.get(key);
  },
  // A name of the run stands for a file chosen under it (whatever its letters' case, as
  // the user's folders find names), else the folder's file of that name.
  chosenNamed(name) {
    const key = name.toLowerCase();
    for (const f of this.table.values()) if (f.blob && f.name.toLowerCase() === key) return f;
    return null;
  },
  storedName(name) {
    const chosen = this.chosenNamed(name);
    return chosen ? chosen.name : name;
  },

  // Whether the song chosen is the folder's file of its name: 1 where it was picked from
  // the folder and is still the entry under its name, or no folder is open; 0 where the
  // folder's file of that name is another (a file chosen from elsewhere, whatever its
  // size and time); -1 where the folder has no file of that name.
  async inFolder(fd) {
    const f = this.table.get(fd);
    if (!this.folder) return 1;
    const entry = await Module.folder.look(this.folder, f.name);
    if (entry.kind === "missing") return -1;
    // A name the browser takes no file by is refused as one that cannot be replaced.
    if (entry.kind === "refused") return f.handle ? 1 : 0;
    if (!f.handle || entry.kind !== "file") return 0;
    try {
      return (await entry.handle.isSameEntry(f.handle)) ? 1 : 0;
    } catch (e) {
      return 0;
    }
  },
  // Whether `name` may be replaced in the folder: "" or why not ("directory", "name", or
  // "protected" for a file the browser may not write, as a read-only file is).
  async replaceable(name) {
    if (!this.folder) return "";
    const entry = await Module.folder.look(this.folder, name);
    if (entry.kind === "directory") return "directory";
    if (entry.kind === "refused") return "name";
    if (entry.kind !== "file") return "";
    return (await Module.folder.writable(entry.handle)) ? "" : "protected";
  },
  // A copy of a chosen file that no later change of it reaches: in memory where it is
  // small, else in the origin's private folder, read in pieces. `progress(done, total)`
  // as it goes. Gives { blob, stored } ("memory" or "private"), or, where the browser
  // refuses the room, { blob: file, stored: "", refused } and the file read as it is.
  memoryLimit: 64 * 1024 * 1024,
  async copyOf(file, progress = () => {}) {
    progress(0, file.size);
    if (file.size <= this.memoryLimit) {
      try {
        const blob = new Blob([await file.arrayBuffer()], { type: file.type });
        progress(file.size, file.size);
        return { blob, stored: "memory" };
      } catch (e) {
        // A file that changed while it was read: the run reads it, and is told so.
        return { blob: file, stored: "", refused: String((e && e.name) || e) };
      }
    }
    let handle = null, dir = null;
    try {
      dir = await Module.folder.copies();
      handle = await dir.getFileHandle(`copy-${Date.now()}-${Math.random().toString(36).slice(2)}`, { create: true });
      const stream = await handle.createWritable();
      try {
        const kPiece = 16 * 1024 * 1024;
        for (let at = 0; at < file.size; at += kPiece) {
          await stream.write(await file.slice(at, Math.min(at + kPiece, file.size)).arrayBuffer());
          progress(Math.min(at + kPiece, file.size), file.size);
        }
        await stream.close();
      } catch (e) {
        await stream.abort().catch(() => {});
        throw e;
      }
      return { blob: await handle.getFile(), stored: "private" };
    } catch (e) {
      if (dir && handle) await dir.removeEntry(handle.name).catch(() => {});
      return { blob: file, stored: "", refused: String((e && e.name) || e) };
    }
  },
};

// The WebAssembly is inside this script: it is instantiated from there, with no fetch,
// which a page opened from the file system may not make and this page's policy forbids.
Module.instantiateWasm = (imports, receive) => {
  WebAssembly.instantiate(tryParseAsDataURI(wasmBinaryFile), imports).then(
    (result) => receive(result.instance),
    (e) => console.error("songtools: the library did not start:", e),
  );
  return {};
};
