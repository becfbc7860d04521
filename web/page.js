// The page: takes the user's choices to the library (web/binding.cc), shows what the
// library says as the programs' console would, asks the question, and offers or writes
// the file made. Nothing of the song format is known here: what a chosen file holds, and
// every test and message, come from the library.
(() => {
  const $ = (id) => document.getElementById(id);
  const files = Module.files;
  let folder = null; // where files are written in place, once the user opened one
  let busy = false;
  let writing = false;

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
  function progress(done, total) {
    $("progress").hidden = false;
    $("progress-bar").max = total || 1;
    $("progress-bar").value = done;
    $("progress-text").textContent = `書き込み中… ${size(done)} / ${size(total)}`;
  }

  // A name no file of the folder has, for a file to be written before it takes its own.
  async function freeName(name) {
    for (let i = 0; ; ++i) {
      const candidate = `.${name}.songtools-part${i ? `-${i}` : ""}`;
      try {
        await folder.getFileHandle(candidate);
      } catch (e) {
        if (e && e.name === "NotFoundError") return candidate;
        throw e;
      }
    }
  }

  // The file takes its name only when it is whole. A file the folder already holds keeps
  // what it had until the stream is closed; a new name is made under a name of its own and
  // moved into place, so that a tab closed meanwhile never leaves an empty file under it.
  const kChunk = 32 * 1024 * 1024;
  async function writeInPlace(blob, name, report) {
    let handle, part = null;
    try {
      handle = await folder.getFileHandle(name);
    } catch (e) {
      if (!e || e.name !== "NotFoundError") throw e;
      handle = null;
    }
    if (!handle) {
      const probe = await folder.getFileHandle(await freeName(name), { create: true });
      if (typeof probe.move === "function") {
        part = handle = probe;
      } else {
        await folder.removeEntry(probe.name).catch(() => {});
        handle = await folder.getFileHandle(name, { create: true });
      }
    }
    const stream = await handle.createWritable();
    try {
      for (let at = 0; at < blob.size; at += kChunk) {
        const piece = blob.slice(at, Math.min(at + kChunk, blob.size));
        await stream.write(piece);
        report(piece.size);
      }
      await stream.close();
    } catch (e) {
      await stream.abort().catch(() => {});
      if (part) await folder.removeEntry(part.name).catch(() => {});
      throw e;
    }
    if (part) {
      try {
        await part.move(name);
      } catch (e) {
        // A folder in which this browser cannot rename: the file is written again under
        // its own name, as a browser without renaming writes it.
        await folder.removeEntry(part.name).catch(() => {});
        if (e && (e.name === "QuotaExceededError" || e.name === "NotFoundError")) throw e;
        const direct = await folder.getFileHandle(name, { create: true });
        const again = await direct.createWritable();
        try {
          await again.write(blob);
          await again.close();
        } catch (e2) {
          await again.abort().catch(() => {});
          throw e2;
        }
      }
    }
  }

  // The commit of a run: the file made written in place or offered; for a new song first
  // its backup, the song as it was, so that the folder never lacks either. The library
  // says done once this returns "", or names the file that could not be written.
  files.onCommit = async (made) => {
    const names = made.old ? [made.backup, made.name] : [made.name];
    const blobs = made.old ? [made.old, made.blob] : [made.blob];
    if (!folder) {
      // The new song first: it is what the user came for.
      for (let i = names.length - 1; i >= 0; --i) offer(blobs[i], names[i]);
      $("outcome").textContent = `${names.slice().reverse().join(" と ")} をダウンロードできます。`;
      return "";
    }
    show(said);
    const total = blobs.reduce((n, b) => n + b.size, 0);
    let done = 0;
    writing = true;
    $("result").hidden = false;
    $("result").classList.add("writing");
    progress(0, total);
    try {
      for (let i = 0; i < names.length; ++i) {
        try {
          await writeInPlace(blobs[i], names[i], (n) => progress((done += n), total));
        } catch (e) {
          return `${made.old && i === 0 ? "backup" : "file"}:${String(e && e.name)}`;
        }
      }
    } finally {
      writing = false;
      $("result").classList.remove("writing");
      $("progress").hidden = true;
    }
    // Only now is every file closed and under its name.
    $("written").textContent = `${folder.name} に ${names.join(" と ")} を書き込みました。`;
    $("outcome").textContent = $("written").textContent;
    return "";
  };

  // One call into the library at a time: a call waiting for the browser must not be
  // entered again.
  let calls = Promise.resolve();
  const call = (name, types, args) => {
    const result = calls.then(() => Module.ccall(name, "number", types, args, { async: true }));
    calls = result.catch(() => {});
    return result;
  };

  async function save(song, track) {
    const songFd = files.open(song, song.name);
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
  // (Module.files.takeFromFolder).
  async function load(song, track, data, fromTrack) {
    const songFd = files.open(song, song.name);
    const dataFd = files.open(data, data.name);
    const takenFd = files.create();
    const outFd = files.create();
    try {
      const done = await call(
        "LoadTrack",
        ["number", "string", "string", "number", "string", "number", "string", "number", "number"],
        [songFd, song.name, track, dataFd, data.name, fromTrack === null ? 0 : 1, fromTrack ?? "",
          takenFd, outFd]);
      ended(done);
    } finally {
      for (const fd of [songFd, dataFd, takenFd, outFd]) files.close(fd);
    }
  }

  // Runs into one folder take turns, in every tab of the page.
  const turn = (work) =>
    folder && navigator.locks ? navigator.locks.request(`songtools ${folder.name}`, work) : work();

  async function run(form, work) {
    if (busy) return;
    busy = true;
    const button = form.querySelector('button[type="submit"]');
    button.disabled = true;
    begin(form);
    try {
      await turn(work);
    } finally {
      busy = false;
      button.disabled = false;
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
    const file = input.files[0];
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
    const fd = files.open(file, file.name);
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
    const file = input.files[0];
    const about = $(`${input.id}-about`);
    const label = $(`${input.id}-chosen`);
    about.replaceChildren();
    input.closest(".chooser").classList.toggle("has-file", !!file);
    if (!file) {
      label.textContent = "選ぶか、ここへドロップ";
      return null;
    }
    label.replaceChildren(cell("span", file.name, "file-name"), cell("span", size(file.size), "size"));
    const description = await describe(file);
    if (input.files[0] !== file) return description;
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
  function put(input, file) {
    const list = new DataTransfer();
    list.items.add(file);
    input.files = list.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }
  function drop(e) {
    const dropped = [...((e.dataTransfer && e.dataTransfer.files) || [])];
    if (!dropped.length) return;
    e.preventDefault();
    document.body.classList.remove("dragging");
    // The old compiler of this script knows no optional chaining.
    const at = e.target instanceof Element ? e.target : document.body;
    const zone = at.closest("[data-drop]");
    const section = at.closest("section");
    const form = (section && section.querySelector("form")) || $("save");
    const inputs = zone ? [$(zone.dataset.drop)] : [...form.querySelectorAll('input[type="file"]')];
    let order = zone ? inputs : inputs.filter((i) => !i.files.length);
    if (order.length < dropped.length) order = inputs;
    dropped.slice(0, order.length).forEach((file, i) => put(order[i], file));
  }

  function start() {
    $("save").addEventListener("submit", (e) => {
      e.preventDefault();
      const song = chosen($("save-song"));
      if (song) run($("save"), () => save(song, $("save-track").value));
    });
    $("load").addEventListener("submit", (e) => {
      e.preventDefault();
      const song = chosen($("load-song"));
      const data = song && chosen($("load-data"));
      if (!data) return;
      const fromTrack = $("load-from").hidden ? null : $("load-from-track").value;
      run($("load"), () => load(song, $("load-track").value, data, fromTrack));
    });
    for (const id of ["save-song", "load-song"]) {
      $(id).addEventListener("change", async () => {
        await chose($(id));
        document.body.dataset.described = String(Number(document.body.dataset.described || 0) + 1);
      });
    }
    follow($("save-track"), $("save-song-about"));
    follow($("load-track"), $("load-song-about"));
    follow($("load-from-track"), $("load-data-about"));
    // A song chosen as the track data: which of its tracks to take.
    $("load-data").addEventListener("change", async () => {
      const data = $("load-data").files[0];
      let song = false;
      await chose($("load-data"));
      if (data) {
        const fd = files.open(data, data.name);
        song = await call("IsSong", ["number"], [fd]);
        files.close(fd);
      }
      $("load-from").hidden = !song;
      document.body.dataset.dataChecked = String(Number(document.body.dataset.dataChecked || 0) + 1);
    });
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
        try {
          folder = await window.showDirectoryPicker({ mode: "readwrite" });
          files.folder = folder;
          $("folder-name").textContent = `${folder.name} に書き込みます`;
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
