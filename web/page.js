// The page: takes the user's choices to the library (web/binding.cc), shows what the
// library says as the programs' console would, asks the question, and offers or writes
// the file made. Nothing of the song format is known here: what a chosen file holds, and
// every test and message, come from the library.
(() => {
  const $ = (id) => document.getElementById(id);
  const files = Module.files;
  let folder = null; // where files are written in place, once the user opened one
  let busy = null; // the form whose run is going on
  let writing = false;
  // The file picked in each chooser: { file, handle (where it is the folder's), copy, a
  // promise of the page's own copy of it (Module.files.copyOf) }.
  const picks = new Map();

  // Sizes as a person reads them; the exact count where it is small.
  const bytes = (n) => `${n.toLocaleString("ja-JP")} バイト`;
  function size(n) {
    const units = ["KB", "MB", "GB", "TB"];
    if (n < 1024) return bytes(n);
    let v = n / 1024, u = 0;
    for (; v >= 1024 && u < units.length - 1; ++u) v /= 1024;
    return `${v.toFixed(v < 10 ? 1 : 0)} ${units[u]}`;
  }

  // The console's listing with its columns lined up: a run of tabs parts a line into
  // cells, and in a block of lines that hold tabs, each column is as wide as its widest
  // cell, a wide (Japanese) character counted as two, as in the monospace font. Stops
  // every eight columns would not do: the programs count their tabs by a name's bytes,
  // and a name of wide characters ends past a stop that a narrow one falls short of.
  // Wide: every character from the Hangul jamo on, as a Japanese terminal and the CJK
  // monospace font take them, but the half-width katakana and forms.
  const width = (text) => {
    let n = 0;
    for (const c of text) {
      const u = c.codePointAt(0);
      n += u >= 0x1100 && !(u >= 0xff61 && u <= 0xffdc) && !(u >= 0xffe8 && u <= 0xffee) ? 2 : 1;
    }
    return n;
  };
  const kGap = 2;
  function columns(text) {
    const lines = text.split("\n");
    const out = [];
    for (let i = 0; i < lines.length; ) {
      if (!lines[i].includes("\t")) {
        out.push(lines[i++]);
        continue;
      }
      const block = [];
      for (; i < lines.length && lines[i].includes("\t"); ++i) block.push(lines[i].split(/\t+/));
      const widths = [];
      for (const cells of block)
        cells.slice(0, -1).forEach((c, k) => (widths[k] = Math.max(widths[k] || 0, width(c))));
      for (const cells of block)
        out.push(
          cells.map((c, k) => (k < cells.length - 1 ? c + " ".repeat(widths[k] - width(c) + kGap) : c)).join(""),
        );
    }
    return out.join("\n");
  }
  const nowrap = (text) => {
    const span = document.createElement("span");
    span.className = "word";
    span.textContent = text;
    return span;
  };
  const show = (text) => {
    $("listing").textContent = columns(text);
  };

  // What one run says: all of it, as a console shows it; where its refusal begins.
  let said = "";
  let refusalFrom = -1;
  let asked = false;
  files.onSay = (fd, text) => {
    said += text;
    // After the answer, what the run says (that it waits for the folder) is shown as it comes.
    if (asked && !$("question").open) {
      show(said);
      $("result").hidden = false;
    }
  };
  files.onRefusing = () => {
    refusalFrom = said.length;
  };
  // The question starts on N, as an empty line is No to the programs: Enter and Escape
  // answer N, and only Y (the key or the button) goes on.
  files.onAsk = () =>
    new Promise((resolve) => {
      asked = true;
      const dialog = $("question");
      // The prompt's "->" may not be parted across lines, as a line break after a hyphen
      // would.
      const question = columns(said.replace(/^\n/, ""));
      const arrow = question.lastIndexOf("->");
      const parts = arrow < 0 ? [question] : [question.slice(0, arrow), nowrap("->"), question.slice(arrow + 2)];
      $("question-text").replaceChildren(...parts);
      const answer = (reply) => {
        dialog.removeEventListener("keydown", onKey);
        dialog.removeEventListener("cancel", onCancel);
        for (const b of dialog.querySelectorAll("button")) b.onclick = null;
        dialog.close();
        show(said);
        resolve(reply.charCodeAt(0));
      };
      const onKey = (e) => {
        // Ctrl+Y and the like are the browser's, not an answer.
        if (e.ctrlKey || e.altKey || e.metaKey) return;
        const key = e.key.toUpperCase();
        if (key === "Y" || key === "N") {
          e.preventDefault();
          answer(key);
        }
      };
      const onCancel = (e) => {
        e.preventDefault();
        answer("N");
      };
      for (const b of dialog.querySelectorAll("button")) b.onclick = () => answer(b.value);
      dialog.addEventListener("keydown", onKey);
      dialog.addEventListener("cancel", onCancel);
      dialog.showModal();
      dialog.querySelector('button[value="N"]').focus();
    });

  // The result stands under the form that was used.
  function begin(form) {
    said = "";
    refusalFrom = -1;
    asked = false;
    const result = $("result");
    form.closest("section").after(result);
    // Shown once there is something to show: during the question it would be empty.
    result.hidden = true;
    result.classList.remove("refused", "done");
    $("alerts").replaceChildren();
    $("listing").textContent = "";
    $("outcome").textContent = "";
    $("written").textContent = "";
    $("progress").hidden = true;
    for (const a of $("offers").querySelectorAll("a")) URL.revokeObjectURL(a.href);
    $("offers").replaceChildren();
  }

  function refuse(text) {
    const alert = document.createElement("div");
    alert.className = "alert";
    alert.setAttribute("role", "alert");
    alert.textContent = text;
    $("alerts").append(alert);
    $("result").classList.add("refused");
  }

  // After a run: its refusal, if it made nothing; else the listing.
  function ended(offered) {
    if (offered) return show(said);
    if (!asked) {
      $("listing").textContent = "";
      refuse(said);
    } else if (refusalFrom >= 0) {
      show(said.slice(0, refusalFrom));
      refuse(said.slice(refusalFrom));
    } else {
      show(said);
    }
  }

  const download =
    '<svg aria-hidden="true" viewBox="0 0 24 24" width="20" height="20"><path d="M12 4v11m0 0-5-5m5 5 5-5M5 20h14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>';
  function offer(blob, name) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.className = "download";
    a.innerHTML = download;
    a.append(name);
    const s = document.createElement("span");
    s.className = "size";
    s.textContent = size(blob.size);
    li.append(a, s);
    $("offers").append(li);
  }

  // Progress over all the files of one run, in bytes.
  function progress(done, total, what = "write") {
    $("progress").hidden = false;
    $("progress-bar").max = total || 1;
    $("progress-bar").value = done;
    const doing = what === "copy" ? "ファイルの写しを作成中…" : "書き込み中…";
    $("progress-text").textContent = `${doing} ${size(done)} / ${size(total)}`;
  }

  // Where no folder is open, the files made are offered; the new song first: it is what
  // the user came for.
  files.onOffer = (made) => {
    const names = made.old ? [made.backup, made.name] : [made.name];
    const blobs = made.old ? [made.old, made.blob] : [made.blob];
    for (let i = names.length - 1; i >= 0; --i) offer(blobs[i], names[i]);
    $("outcome").textContent = `${names.slice().reverse().join(" と ")} をダウンロードできます。`;
  };
  files.onProgress = (done, total, what) => {
    $("result").hidden = false;
    progress(done, total, what);
  };
  // Writing into the folder: begun (why is null), then ended with why it failed, or "".
  files.onWriting = (names, why) => {
    if (why === null) {
      show(said);
      writing = true;
      $("result").hidden = false;
      $("result").classList.add("writing");
      return;
    }
    writing = false;
    $("result").classList.remove("writing");
    $("progress").hidden = true;
    if (why) return;
    // Only now is every file closed and under its name.
    $("written").textContent = `${files.folder.name} に ${names.join(" と ")} を書き込みました。`;
    $("outcome").textContent = $("written").textContent;
  };

  // One call into the library at a time: a call waiting for the browser must not be
  // entered again.
  // Texts go on the heap, not the stack: a track number may be as long as the user types
  // it.
  let calls = Promise.resolve();
  const call = (name, types, args) => {
    const result = calls.then(async () => {
      const held = [];
      const passed = args.map((a, i) => {
        if (types[i] !== "string") return a;
        const n = lengthBytesUTF8(a) + 1;
        const at = _malloc(n);
        if (!at) throw new Error("no room for the text");
        stringToUTF8(a, at, n);
        held.push(at);
        return at;
      });
      try {
        return await Module.ccall(name, "number", types.map(() => "number"), passed, { async: true });
      } finally {
        for (const at of held) _free(at);
      }
    });
    calls = result.catch(() => {});
    return result;
  };

  // The chooser's file as the run reads it: the page's copy, made when it was picked; for
  // a file of the folder, its file as it is now, copied anew where it changed since. The
  // question waits for the copy.
  async function source(id) {
    const pick = picks.get(id);
    if (pick.handle) {
      // A file gone from the folder is left to the library to tell.
      const now = await pick.handle.getFile().catch(() => null);
      if (now && (now.size !== pick.file.size || now.lastModified !== pick.file.lastModified))
        repick(id, { file: now, handle: pick.handle });
    }
    const current = picks.get(id);
    // A copy not yet made is waited for with its progress in the result too.
    const shown = current.progress;
    current.progress = (done, total) => {
      shown(done, total);
      $("result").hidden = false;
      progress(done, total, "copy");
    };
    let copy;
    try {
      copy = await current.copy;
    } finally {
      current.progress = shown;
      $("progress").hidden = true;
    }
    return {
      blob: copy.blob,
      name: current.file.name,
      from: { original: copy.blob === current.file ? null : current.file, handle: current.handle, picked: current.file },
    };
  }
  const openSource = (s) => files.open(s.blob, s.name, s.from);

  async function save(track) {
    const song = await source("save-song");
    const songFd = openSource(song);
    const outFd = files.create();
    try {
      const done = await call(
        "SaveTrack", ["number", "string", "string", "number"], [songFd, song.name, track, outFd]);
      ended(done);
    } finally {
      files.close(songFd);
      files.close(outFd);
    }
  }

  // The track data is a track file, or a second song whose track is taken first, in the
  // same run. The song is read from the folder's file where it is that file
  // (Module.files.inFolder).
  async function load(track, fromTrack) {
    const song = await source("load-song");
    const data = await source("load-data");
    const songFd = openSource(song);
    const dataFd = openSource(data);
    const takenFd = files.create();
    const outFd = files.create();
    try {
      const done = await call(
        "LoadTrack",
        ["number", "string", "string", "number", "string", "number", "string", "number", "number"],
        [songFd, song.name, track, dataFd, data.name, fromTrack === null ? 0 : 1, fromTrack === null ? "" : fromTrack,
          takenFd, outFd]);
      ended(done);
    } finally {
      for (const fd of [songFd, dataFd, takenFd, outFd]) files.close(fd);
    }
  }

  // One run at a time, and into the folder open when it began, whatever is opened while it
  // runs (the folder cannot be changed meanwhile). Runs into one folder take turns, in
  // every tab of the page, from the answer on (Module.folder.lock).
  async function run(form, work) {
    if (busy) {
      // A second task pressed while one runs: said where it was pressed.
      const note = form.querySelector(".busy-note") || document.createElement("p");
      note.className = "busy-note";
      note.setAttribute("role", "status");
      note.textContent = `${busy.querySelector('button[type="submit"]').textContent} の処理中です。終わってからもう一度押してください。`;
      form.append(note);
      return;
    }
    busy = form;
    for (const note of document.querySelectorAll(".busy-note")) note.remove();
    const button = form.querySelector('button[type="submit"]');
    button.disabled = true;
    $("open-folder").disabled = true;
    begin(form);
    files.beginRun(folder);
    try {
      await work();
    } catch (e) {
      refuse(`処理を続けられませんでした（${String((e && e.message) || e)}）。`);
    } finally {
      files.endRun();
      busy = null;
      button.disabled = false;
      $("open-folder").disabled = false;
      refreshLists();
      const result = $("result");
      result.hidden = false;
      if (!result.classList.contains("refused")) result.classList.add("done");
      // Said once: the refusal by its alert, anything else by the outcome.
      if (!$("outcome").textContent && !result.classList.contains("refused"))
        $("outcome").textContent = said.trim().split("\n").at(-1) || "";
      result.scrollIntoView({ block: "start", behavior: "instant" });
      // The focus goes where the user goes next: the file offered, or the result.
      const link = $("offers").querySelector("a");
      if (link) link.focus();
      else $("result-title").focus({ preventScroll: true });
      document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
    }
  }

  // A file input left empty: the browser says so in its own words.
  function chosen(input) {
    const file = picks.get(input.id);
    if (!file) {
      input.setCustomValidity("ファイルを選んでください。");
      input.reportValidity();
      input.addEventListener("change", () => input.setCustomValidity(""), { once: true });
    }
    return file;
  }

  // What a chosen file holds, as the library reads it: a song's tracks, to be picked by
  // their row, or a track file's one track.
  async function describe(file) {
    const fd = files.open(file, file.name, {});
    try {
      await call("DescribeFile", ["number"], [fd]);
      return files.table.get(fd).description || { kind: "other" };
    } finally {
      files.close(fd);
    }
  }

  function cell(tag, text, className) {
    const c = document.createElement(tag);
    c.textContent = text;
    if (className) c.className = className;
    return c;
  }

  // The tracks as a table of radio buttons, one row each: number, name, size. Two
  // columns of five where the screen is wide, one of ten on a phone.
  function trackTable(about, description, pick) {
    const group = document.createElement("div");
    group.className = "tracks";
    group.setAttribute("role", "radiogroup");
    group.setAttribute("aria-label", `${$(pick).labels[0].textContent}を選ぶ`);
    const grid = document.createElement("div");
    grid.className = "track-grid";
    const head = () => {
      const h = document.createElement("div");
      h.className = "track-head";
      h.setAttribute("aria-hidden", "true");
      h.append(cell("span", "番号"), cell("span", "名前"), cell("span", "サイズ", "size"));
      return h;
    };
    grid.append(head());
    description.tracks.forEach((track, i) => {
      if (i === 5) grid.append(head());
      const row = document.createElement("label");
      row.className = "track";
      const radio = document.createElement("input");
      radio.type = "radio";
      radio.name = `${about.id}-pick`;
      radio.value = String(track.number);
      radio.checked = $(pick).value === radio.value;
      radio.addEventListener("change", () => {
        $(pick).value = radio.value;
        $(pick).dispatchEvent(new Event("input"));
      });
      row.append(
        radio,
        cell("span", String(track.number), "track-number"),
        cell("span", track.name, "name"),
        cell("span", bytes(track.length), "size"),
      );
      grid.append(row);
    });
    group.append(cell("p", `バージョン ${description.version}`, "version"), grid);
    about.append(group);
    if (!description.complete) about.append(cell("p", "ファイルはこの先で終わっているか、読めません。", "note"));
  }

  async function chose(input) {
    const pick = picks.get(input.id);
    const file = pick && pick.file;
    const about = $(`${input.id}-about`);
    const label = $(`${input.id}-chosen`);
    about.replaceChildren();
    input.closest(".chooser").classList.toggle("has-file", !!file);
    if (!file) {
      label.textContent = "選ぶか、ここへドロップ";
      return null;
    }
    label.replaceChildren(cell("span", file.name, "file-name"), cell("span", size(file.size), "size"));
    const copied = cell("span", "", "copy");
    label.append(copied);
    pick.copy.then((c) => {
      if (picks.get(input.id) !== pick) return;
      copied.textContent = "";
      if (c.refused)
        about.prepend(
          cell(
            "p",
            `このファイルの写しを作れませんでした（${c.refused}）。選んだファイルをそのまま読むので、この後でこのファイルが変わると、用意したファイルが読めなくなったり、変わったりします。`,
            "note",
          ),
        );
    });
    pick.progress = (done, total) => {
      copied.textContent = done < total ? `写しを作成中… ${Math.floor((done / (total || 1)) * 100)}%` : "";
    };
    const description = await describe(file);
    if (picks.get(input.id) !== pick) return description;
    if (description.kind === "song") {
      trackTable(about, description, about.dataset.pick);
    } else if (description.kind === "track") {
      about.append(
        cell(
          "p",
          `トラックファイル「${description.name}」 バージョン ${description.version}、トラック ${description.from} から、${bytes(description.length)}`,
          "track-file",
        ),
      );
    }
    return description;
  }

  // A track number typed: the row of that number is shown as chosen.
  function follow(input, about) {
    input.addEventListener("input", () => {
      for (const radio of about.querySelectorAll('input[type="radio"]'))
        radio.checked = radio.value === input.value;
    });
  }

  // Dropped files go to the control they were dropped on; on a form elsewhere, or on the
  // page, to its first empty control in order (the page's: SAVE's song).
  // `handle`: where a folder is open, a promise of the dropped file's entry, which tells
  // whether it is the folder's own.
  function put(input, file, handle) {
    const list = new DataTransfer();
    list.items.add(file);
    input.files = list.files;
    input.droppedHandle = handle || null;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }
  function drop(e) {
    const dropped = [...((e.dataTransfer && e.dataTransfer.files) || [])];
    if (!dropped.length) return;
    // The entries are to be asked for while the drop is handled, or never (Chromium).
    const items = [...e.dataTransfer.items].filter((i) => i.kind === "file");
    const handles = items.map((i) =>
      folder && items.length === dropped.length && typeof i.getAsFileSystemHandle === "function"
        ? i.getAsFileSystemHandle().catch(() => null)
        : null,
    );
    e.preventDefault();
    document.body.classList.remove("dragging");
    // The old compiler of this script knows no optional chaining.
    const at = e.target instanceof Element ? e.target : document.body;
    const zone = at.closest("[data-drop]");
    const section = at.closest("section");
    const form = (section && section.querySelector("form")) || $("save");
    const inputs = zone ? [$(zone.dataset.drop)] : [...form.querySelectorAll('input[type="file"]')];
    let order = zone ? inputs : inputs.filter((i) => !picks.get(i.id));
    if (order.length < dropped.length) order = inputs;
    dropped.slice(0, order.length).forEach((file, i) => put(order[i], file, handles[i]));
  }

  // A file picked: the page's copy of it begun at once, in the background, with progress
  // by the chooser; what the page then shows of it.
  function repick(id, { file, handle }) {
    const pick = { file, handle, progress: () => {} };
    pick.copy = files.copyOf(file, (done, total) => pick.progress(done, total));
    picks.set(id, pick);
    return pick;
  }
  async function picked(id, file, handle, dropped = null) {
    const body = document.body.dataset;
    body.picking = String(Number(body.picking || 0) + 1);
    try {
      if (dropped) {
        const entry = await dropped;
        if (entry && entry.kind === "file") handle = entry;
      }
      await pickedNow(id, handle && !file ? await handle.getFile() : file, handle);
    } finally {
      body.picking = String(Number(body.picking) - 1);
    }
  }
  async function pickedNow(id, file, handle) {
    if (file) repick(id, { file, handle });
    else picks.delete(id);
    await chose($(id));
    if (id === "load-data") {
      // A song chosen as the track data: which of its tracks to take.
      let song = false;
      if (file) {
        const fd = files.open(file, file.name, {});
        song = await call("IsSong", ["number"], [fd]);
        files.close(fd);
      }
      if (picks.has(id) && picks.get(id).file !== file) return;
      $("load-from").hidden = !song;
      document.body.dataset.dataChecked = String(Number(document.body.dataset.dataChecked || 0) + 1);
    } else {
      document.body.dataset.described = String(Number(document.body.dataset.described || 0) + 1);
    }
  }

  // In an opened folder, each chooser also lists the folder's files, picked by their
  // handle: a file of the folder is known to be the folder's by its entry, not by its
  // size and time.
  const kChoosers = ["save-song", "load-song", "load-data"];
  async function refreshLists() {
    const listed = folder ? await Module.folder.list(folder).catch(() => []) : [];
    for (const id of kChoosers) {
      let select = $(`${id}-folder`);
      if (!select) {
        select = document.createElement("select");
        select.id = `${id}-folder`;
        select.className = "folder-files";
        select.setAttribute("aria-label", `${$(id).labels[0].textContent}（フォルダーのファイル）`);
        select.addEventListener("change", async () => {
          const entry = (select.entries || []).find((e) => e.name === select.value);
          if (!entry) return;
          $(id).value = "";
          await picked(id, null, entry.handle);
        });
        $(id).closest(".chooser").after(select);
      }
      const pick = picks.get(id);
      select.entries = listed;
      const first = document.createElement("option");
      first.value = "";
      first.textContent = "フォルダーのファイルから選ぶ";
      select.replaceChildren(
        first,
        ...listed.map((e) => {
          const o = document.createElement("option");
          o.value = o.textContent = e.name;
          return o;
        }),
      );
      select.value = pick && pick.handle ? pick.handle.name : "";
      select.hidden = !folder;
    }
  }

  function start() {
    $("save").addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return run($("save"), null);
      if (chosen($("save-song"))) run($("save"), () => save($("save-track").value));
    });
    $("load").addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return run($("load"), null);
      if (!chosen($("load-song")) || !chosen($("load-data"))) return;
      const fromTrack = $("load-from").hidden ? null : $("load-from-track").value;
      run($("load"), () => load($("load-track").value, fromTrack));
    });
    for (const id of kChoosers) {
      $(id).addEventListener("change", () => {
        const select = $(`${id}-folder`);
        if (select) select.value = "";
        const dropped = $(id).droppedHandle;
        $(id).droppedHandle = null;
        return picked(id, $(id).files[0] || null, null, dropped);
      });
    }
    follow($("save-track"), $("save-song-about"));
    follow($("load-track"), $("load-song-about"));
    follow($("load-from-track"), $("load-data-about"));
    document.addEventListener("dragover", (e) => {
      if (![...((e.dataTransfer && e.dataTransfer.types) || [])].includes("Files")) return;
      e.preventDefault();
      document.body.classList.add("dragging");
    });
    document.addEventListener("dragleave", (e) => {
      if (!e.relatedTarget) document.body.classList.remove("dragging");
    });
    document.addEventListener("drop", drop);
    // Leaving while files are written would leave them half made.
    window.addEventListener("beforeunload", (e) => {
      if (!writing) return;
      e.preventDefault();
      e.returnValue = "";
    });
    if ("showDirectoryPicker" in window) {
      $("folder").hidden = false;
      $("open-folder").addEventListener("click", async () => {
        // A run writes into the folder it began with: none other is taken meanwhile.
        if (busy) return;
        try {
          const opened = await window.showDirectoryPicker({ mode: "readwrite" });
          if (busy) return;
          folder = opened;
          $("folder-name").textContent = `${folder.name} に書き込みます`;
          await refreshLists();
        } catch (e) {
          // The user closed the picker: downloads, as before.
        }
      });
    }
    // Served over http(s), the page can be installed and keeps its own files for when
    // there is no network. From the file system there is neither, and nothing to ask for.
    if (/^https?:$/.test(location.protocol)) {
      const manifest = document.createElement("link");
      manifest.rel = "manifest";
      manifest.href = "manifest.webmanifest";
      document.head.append(manifest);
      if ("serviceWorker" in navigator) navigator.serviceWorker.register("offline.js").catch(() => {});
    }
    document.body.dataset.ready = "1";
  }

  if (runtimeInitialized) start();
  else Module.onRuntimeInitialized = start;
})();
