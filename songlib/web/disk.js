// The directory the library's file replacement works in, in the browser (songlib/web/
// replace.cc): the folder the user opened, or where none is, a folder of the page's own in
// memory (Module.folder.MemoryFolder) that holds the song a load read, whose files the page
// then offers. Both are reached by the browser's handles alone, so that one sequence of
// calls writes either. Descriptors are entries of the page's file table (Module.files).
//
// What a call cannot do comes back to the library as a reason's number (`reasons`), which
// replace.cc turns into the system's error. A folder the user opened has no second names
// and no exchange of names, and a move writes over the name it moves to; the library's
// replacement then makes its copies and looks at a name just before it moves there. A
// file there is known by its name and its time (`identity`): the browser tells no more.
Module.disk = {
  dir: null,
  reasons: { missing: 1, exists: 2, full: 3, denied: 4, directory: 5, name: 6, busy: 7, changed: 8, other: 9 },
  reason(e) {
    const r = this.reasons;
    switch (e && e.name) {
      case "NotFoundError":
        return r.missing;
      case "InvalidModificationError":
        return r.exists;
      case "QuotaExceededError":
        return r.full;
      case "NotAllowedError":
      case "SecurityError":
        return r.denied;
      case "TypeMismatchError":
        return r.directory;
      case "TypeError":
        return r.name;
      case "NoModificationAllowedError":
        return r.busy;
      case "NotReadableError":
        return r.changed;
      default:
        return r.other;
    }
  },
  // Bytes written in the commit, for the page's progress: { done, total }.
  progress: null,
  report(n) {
    const p = this.progress;
    if (!p) return;
    p.done = Math.min(p.done + n, p.total);
    Module.files.onProgress(p.done, p.total, "write");
  },

  // The run's directory: the folder opened, or a new one in memory.
  begin(folder) {
    this.dir = folder || new Module.folder.MemoryFolder({ numbers: () => Module.files.nextId++ });
    this.progress = null;
    this.opened = [];
  },
  // The files the run opened go with it.
  end() {
    for (const fd of this.opened || []) Module.files.close(fd);
    this.opened = [];
    this.dir = null;
    this.progress = null;
  },
  opening(fd) {
    if (this.opened) this.opened.push(fd);
    return fd;
  },
  inMemory() {
    return !!this.dir && this.dir instanceof Module.folder.MemoryFolder;
  },
  // A load's song in the folder in memory, under its name: the file the run read.
  holdSong(fd) {
    const f = Module.files.table.get(fd);
    if (this.inMemory() && f && f.blob) this.dir.put(f.name, f.blob, f.id);
  },

  // The runs' lock: across the page's tabs for a folder opened (the programs cannot see
  // it); a folder in memory is this run's alone.
  async tryLock() {
    if (this.inMemory()) return 1;
    return (await Module.folder.tryLock(this.dir)) === 0 ? 0 : 1;
  },
  unlock() {
    if (!this.inMemory()) Module.folder.unlock();
  },

  // A file's identity [device, inode] and size into `out` (three doubles): in memory its
  // number; in a folder opened, its name and its time.
  async identity(name, handle, out) {
    const file = await handle.getFile();
    const id = handle.number ? [0, handle.number()] : [file.lastModified, Module.files.folderId(name)];
    HEAPF64.set([id[0], id[1], file.size], out >> 3);
  },
  // What `name` is: 0 nothing, 1 a file, 2 a directory, 3 neither (a name the browser
  // takes no file by); a file's identity into `out`. -reason where it cannot be told.
  async look(name, out) {
    try {
      const entry = await Module.folder.look(this.dir, name);
      if (entry.kind === "missing") return 0;
      if (entry.kind === "directory") return 2;
      if (entry.kind !== "file") return 3;
      await this.identity(name, entry.handle, out);
      return 1;
    } catch (e) {
      const why = this.reason(e);
      return why === this.reasons.missing ? 0 : -why;
    }
  },
  // Which file a descriptor reads.
  idOf(fd, out) {
    const f = Module.files.table.get(fd);
    if (!f) return -this.reasons.other;
    HEAPF64.set([f.stamp || 0, f.id, f.blob ? f.blob.size : f.size || 0], out >> 3);
    return 0;
  },
  // Which file a name of the run leads to: the directory's file of that name, else a file
  // chosen under it.
  async idOfPath(name, out) {
    const got = this.dir ? await this.look(name, out) : 0;
    if (got !== 0) return got;
    const chosen = Module.files.chosenNamed(name);
    if (!chosen) return 0;
    HEAPF64.set([chosen.stamp || 0, chosen.id, chosen.blob.size], out >> 3);
    return 1;
  },

  // The file `name` opened to be read: -1 where there is none, -2 where it is no file, -3
  // where it cannot be read. A file the user picked from the folder and that is still as
  // picked is read from the page's copy of it.
  async openRegular(name) {
    let entry;
    try {
      entry = await Module.folder.look(this.dir, name);
    } catch (e) {
      return -3;
    }
    if (entry.kind === "missing") return -1;
    if (entry.kind !== "file") return -2;
    try {
      const file = await entry.handle.getFile();
      const id = entry.handle.number ? entry.handle.number() : Module.files.folderId(entry.name);
      const stamp = entry.handle.number ? 0 : file.lastModified;
      for (const f of Module.files.table.values()) {
        if (!f.blob || !f.handle || !f.picked) continue;
        if (f.picked.size !== file.size || f.picked.lastModified !== file.lastModified) continue;
        if (await f.handle.isSameEntry(entry.handle))
          return this.opening(
            Module.files.open(f.blob, entry.name, { id, stamp, original: f.original, handle: entry.handle, picked: file }),
          );
      }
      return this.opening(Module.files.open(file, entry.name, { id, stamp, handle: entry.handle, picked: file }));
    } catch (e) {
      return this.reason(e) === this.reasons.missing ? -1 : -3;
    }
  },
  async openToRead(name) {
    const fd = await this.openRegular(name);
    return fd >= 0 ? fd : -(fd === -1 ? this.reasons.missing : fd === -2 ? this.reasons.directory : this.reasons.other);
  },
  // Whether the browser lets the file `name` be written.
  async mayReplace(name) {
    try {
      const entry = await Module.folder.look(this.dir, name);
      if (entry.kind !== "file") return 0;
      return (await Module.folder.writable(entry.handle)) ? 0 : this.reasons.denied;
    } catch (e) {
      return this.reason(e);
    }
  },

  // A new file without a name: the parts the library writes, until giveName.
  createTemporary() {
    return Module.files.create();
  },
  // `blob` written whole under the new name `name`, which the file takes only once it is
  // closed; where that fails, the name made is given up again.
  async writeWhole(name, blob) {
    const handle = await this.dir.getFileHandle(name, { create: true });
    let stream = null;
    try {
      stream = await handle.createWritable({ keepExistingData: false });
      const kPiece = 32 * 1024 * 1024;
      for (let at = 0; at < blob.size; at += kPiece) {
        const piece = blob.slice(at, Math.min(at + kPiece, blob.size));
        await stream.write(piece);
        this.report(piece.size);
      }
      await stream.close();
    } catch (e) {
      if (stream) await stream.abort().catch(() => {});
      await this.dir.removeEntry(name).catch(() => {});
      throw e;
    }
  },
  async giveName(fd, name) {
    const f = Module.files.table.get(fd);
    if (!f || !f.parts) return this.reasons.other;
    try {
      await this.writeWhole(name, new Blob(f.parts));
      return 0;
    } catch (e) {
      return this.reason(e);
    }
  },
  // A new file under `name`, written by `write` and taking its bytes when closed.
  async createNamed(name) {
    try {
      const handle = await this.dir.getFileHandle(name, { create: true });
      const stream = await handle.createWritable({ keepExistingData: false });
      const fd = Module.files.next++;
      Module.files.table.set(fd, { name, stream, buffer: null, pendingSize: 0, size: 0, id: Module.files.nextId++ });
      return fd;
    } catch (e) {
      return -this.reason(e);
    }
  },
  // What waits to be written out is gathered in one buffer of the file's, written out as it
  // is (bytes of the page's own heap, which its collector counts, not Blobs it does not).
  kFlush: 8 * 1024 * 1024,
  async flush(f) {
    if (!f.pendingSize) return;
    const n = f.pendingSize;
    f.pendingSize = 0;
    await f.stream.write(f.buffer.subarray(0, n));
    this.report(n);
  },
  // The bytes put with the file's others, at once: 1 where enough wait to be written out
  // (flushOut), 0 where not yet, -reason.
  put(fd, data, n) {
    const f = Module.files.table.get(fd);
    if (!f || !f.stream) return -this.reasons.other;
    if (!f.buffer || f.pendingSize + n > f.buffer.length) {
      const bigger = new Uint8Array(Math.max(this.kFlush, f.pendingSize + n));
      if (f.buffer) bigger.set(f.buffer.subarray(0, f.pendingSize));
      f.buffer = bigger;
    }
    f.buffer.set(HEAPU8.subarray(data, data + n), f.pendingSize);
    f.pendingSize += n;
    f.size += n;
    return f.pendingSize >= this.kFlush ? 1 : 0;
  },
  async flushOut(fd) {
    const f = Module.files.table.get(fd);
    if (!f || !f.stream) return this.reasons.other;
    try {
      await this.flush(f);
      return 0;
    } catch (e) {
      return this.reason(e);
    }
  },
  async sync(fd) {
    const f = Module.files.table.get(fd);
    if (!f || !f.stream) return 0;
    try {
      await this.flush(f);
      return 0;
    } catch (e) {
      return this.reason(e);
    }
  },
  async close(fd) {
    const f = Module.files.table.get(fd);
    Module.files.table.delete(fd);
    if (!f || !f.stream) return 0;
    try {
      await this.flush(f);
      await f.stream.close();
      return 0;
    } catch (e) {
      await f.stream.abort().catch(() => {});
      return this.reason(e);
    }
  },
  // `n` bytes from `offset` into `buffer`: the count, or -reason. Read ahead in large
  // slices, which the browser hands over far faster than many small ones.
  kReadAhead: 4 * 1024 * 1024,
  async readAt(fd, offset, buffer, n) {
    const f = Module.files.table.get(fd);
    if (!f || !f.blob) return -this.reasons.other;
    if (offset >= f.blob.size) return 0;
    const c = f.ahead;
    if (!c || offset < c.at || offset + n > c.at + c.bytes.length) {
      try {
        const end = Math.min(offset + Math.max(n, this.kReadAhead), f.blob.size);
        f.ahead = { at: offset, bytes: new Uint8Array(await f.blob.slice(offset, end).arrayBuffer()) };
      } catch (e) {
        return -this.reason(e);
      }
    }
    const got = f.ahead.bytes.subarray(offset - f.ahead.at, Math.min(offset - f.ahead.at + n, f.ahead.bytes.length));
    HEAPU8.set(got, buffer);
    return got.length;
  },

  // A second name `to` of the file `fd` reads, which it read as `readAs`: 1, or 0 where
  // the directory has no second names; -changed where `readAs` is another file now.
  async link(fd, readAs, to) {
    if (typeof this.dir.link !== "function") return 0;
    const f = Module.files.table.get(fd);
    try {
      const there = await this.dir.getFileHandle(readAs);
      if (!f || !there.number || there.number() !== f.id) return -this.reasons.changed;
      this.dir.link(readAs, to);
      return 1;
    } catch (e) {
      return -this.reason(e);
    }
  },
  // `from` kept under `to` as well until the commit is done: a second name (1), or moved
  // there (0).
  async keepAside(from, to) {
    try {
      if (typeof this.dir.link === "function") {
        this.dir.link(from, to);
        return 1;
      }
      await (await this.dir.getFileHandle(from)).move(to);
      return 0;
    } catch (e) {
      return -this.reason(e);
    }
  },
  // `from` given the name `to`: `how` 0 over what had it, 1 exchanging the two, 2 only
  // where the name is free. 1 done, 0 where the directory cannot do it so.
  async rename(from, to, how) {
    try {
      if (how === 1) {
        if (typeof this.dir.exchange !== "function") return 0;
        this.dir.exchange(from, to);
      } else if (how === 2) {
        if (typeof this.dir.moveIfFree !== "function") return 0;
        this.dir.moveIfFree(from, to);
      } else {
        await (await this.dir.getFileHandle(from)).move(to);
      }
      return 1;
    } catch (e) {
      return -this.reason(e);
    }
  },
  async remove(name) {
    try {
      await this.dir.removeEntry(name);
      return 0;
    } catch (e) {
      const why = this.reason(e);
      return why === this.reasons.missing ? 0 : why;
    }
  },

  // The commit begins: what it writes, for the progress and the page's notice. `newFd` is
  // the new content, `readFd` the file it replaces as read, whose copy is the backup in a
  // folder opened.
  committing(newFd, readFd, name, backup) {
    const made = Module.files.table.get(newFd);
    const read = Module.files.table.get(readFd);
    const copied = backup && !this.inMemory() && read && read.blob ? read.blob.size : 0;
    this.progress = { done: 0, total: (made ? made.size : 0) + copied };
    if (this.inMemory()) return;
    Module.files.onProgress(0, this.progress.total, "write");
    Module.files.onWriting(backup ? [backup, name] : [name], null);
  },
  // The commit ended, `failed` or not: in memory, its files offered.
  committed(name, backup, failed) {
    this.progress = null;
    if (!this.inMemory()) {
      Module.files.onWriting(backup ? [backup, name] : [name], failed ? "failed" : "");
      return;
    }
    if (failed) return;
    const song = this.dir.file(name), old = backup ? this.dir.file(backup) : null;
    Module.files.onOffer({ blob: song.blob, name, backup, old: old ? old.blob : null });
  },
};
