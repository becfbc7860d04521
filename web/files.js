// The file table the song library's browser platform calls into (songlib/blockio_web.cc,
// console_web.cc, binding.cc). A descriptor names either a file the user chose, read by
// slices at a position of its own, or a file being made: a list of parts, each a small
// array of bytes the library wrote or a slice of a chosen file, never the bytes of a
// track. The page turns the parts into one Blob, so a song of any size is offered without
// being read into memory.
Module.files = {
  table: new Map(),
  next: 3,
  // What the library writes on standard output (1) and standard error (2), and the
  // question's answer: set by the page.
  onSay: (fd, text) => {},
  onAsk: async () => -1,
  onRefusing: () => {},
  onDone: () => {},

  open(blob, name) {
    const fd = this.next++;
    this.table.set(fd, { blob, name, pos: 0 });
    return fd;
  },
  create() {
    const fd = this.next++;
    this.table.set(fd, { parts: [], size: 0, name: "", backup: "" });
    return fd;
  },
  close(fd) {
    this.table.delete(fd);
  },
  // The file made, as one Blob; its name, and for a new song its backup's.
  made(fd) {
    const f = this.table.get(fd);
    return { blob: new Blob(f.parts), name: f.name, backup: f.backup };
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
      return -1;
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
  done() {
    this.onDone();
  },
  ask() {
    return this.onAsk();
  },
  described(fd, json) {
    this.table.get(fd).description = JSON.parse(json);
  },
  offer(fd, name, backup) {
    const f = this.table.get(fd);
    f.name = name;
    f.backup = backup;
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
