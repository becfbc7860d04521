// The file table the song library's browser platform calls into (songlib/web/blockio.cc,
// songlib/web/console.cc, binding.cc). A descriptor names either a file the user chose, read by
// slices at a position of its own, or a file being made: a list of parts, each a small
// array of bytes the library wrote or a slice of a chosen file, never the bytes of a
// track. The page turns the parts into one Blob, so a song of any size is offered without
// being read into memory.
Module.files = {
  table: new Map(),
  next: 3,
  // Which file a descriptor reads, as a number: one for each file chosen or made, one for
  // each file of the folder, by its name there.
  nextId: 1,
  folderIds: new Map(),
  // The folder written into, where the user opened one; set by the page.
  folder: null,
  // What the library writes on standard output (1) and standard error (2), and the
  // question's answer: set by the page.
  onSay: (fd, text) => {},
  onAsk: async () => -1,
  onRefusing: () => {},
  // Writes or offers a file made (a Blob, its name, and for a new song its backup's name
  // and the song as read); the name of the DOMException where a write failed, with
  // "backup:" or "file:" in front, else "". Set by the page.
  onCommit: async (made) => "",

  open(blob, name) {
    const fd = this.next++;
    this.table.set(fd, { blob, name, pos: 0, id: this.nextId++ });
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
  // The file made, as one Blob; its name, and for a new song its backup's.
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
  async read(fd, buffer, n) {
    const f = this.table.get(fd);
    if (!f || !f.blob) return -1;
    try {
      const bytes = new Uint8Array(await f.blob.slice(f.pos, f.pos + n).arrayBuffer());
      HEAPU8.set(bytes, buffer);
      f.pos += bytes.length;
      return bytes.length;
    } catch (e) {
      // The browser no longer reads a chosen file that changed on disk since it was chosen.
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

  identity(fd) {
    const f = this.table.get(fd);
    return f ? f.id : -1;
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
  async identityOfName(name) {
    const chosen = this.chosenNamed(name);
    if (chosen) return chosen.id;
    if (!this.folder) return -1;
    try {
      return this.folderId((await this.folder.getFileHandle(name)).name);
    } catch (e) {
      return -1;
    }
  },
  storedName(name) {
    const chosen = this.chosenNamed(name);
    return chosen ? chosen.name : name;
  },

  // The versions of the folder's files that runs of the page replaced, in any tab: a file
  // chosen before such a run is still the folder's file, as it was.
  knownKey(name) {
    return `songtools ${this.folder.name}/${name.toLowerCase()}`;
  },
  known(name, file) {
    try {
      const versions = JSON.parse(localStorage.getItem(this.knownKey(name)) || "[]");
      return versions.some((v) => v.size === file.size && v.lastModified === file.lastModified);
    } catch (e) {
      return false;
    }
  },
  remember(name, file) {
    try {
      const key = this.knownKey(name);
      const versions = JSON.parse(localStorage.getItem(key) || "[]");
      versions.push({ size: file.size, lastModified: file.lastModified });
      localStorage.setItem(key, JSON.stringify(versions.slice(-16)));
    } catch (e) {
      // Without storage, such a file is to be chosen again.
    }
  },
  // Whether the file chosen is the folder's file of its name: the same entry where the
  // browser gave a handle, else the same size and time of change, or a version of it that
  // a run replaced. It is then read from the folder's file as it is now, so that what is
  // written comes from what the folder holds. A folder without a file of that name loses
  // nothing: 1 too, as where no folder is open.
  async takeFromFolder(fd) {
    const f = this.table.get(fd);
    if (!this.folder) return 1;
    let handle;
    try {
      handle = await this.folder.getFileHandle(f.name);
    } catch (e) {
      return e && e.name === "NotFoundError" ? 1 : 0;
    }
    try {
      const file = await handle.getFile();
      const chosen = f.chosen || f.blob;
      const same = f.handle
        ? await f.handle.isSameEntry(handle)
        : (chosen.size === file.size && chosen.lastModified === file.lastModified) ||
          this.known(f.name, chosen);
      if (!same) return 0;
      f.chosen = chosen;
      f.blob = file;
      f.id = this.folderId(handle.name);
      return 1;
    } catch (e) {
      return 0;
    }
  },
  async commit(fd, name, backup, songFd) {
    const f = this.table.get(fd);
    const song = this.table.get(songFd);
    const why = await this.onCommit({
      blob: new Blob(f.parts),
      name,
      backup,
      old: backup ? song.blob : null,
    });
    if (!why && backup && this.folder && song.chosen) this.remember(song.name, song.chosen);
    return why;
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
