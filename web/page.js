// The page: takes the user's choices to the library (web/binding.cc), says what the
// library finds in each file as soon as it is chosen, asks the question in plain words,
// and offers or writes the file made. Nothing of the song format is known here: what a
// chosen file holds, and every test and message, come from the library.
(() => {
  const $ = (id) => document.getElementById(id);
  const files = Module.files;
  let folder = null; // where files are written in place, once the user opened one
  let busy = null; // the form whose run is going on
  let writing = false;
  // The file picked in each chooser: { file, handle (where it is the folder's), copy, a
  // promise of the page's own copy of it (Module.files.copyOf) }.
  const picks = new Map();
  const pickedFile = (id) => (picks.get(id) ? picks.get(id).file : null);

  // Sizes in one unit, the programs' own: the exact count of bytes, digits grouped, for a
  // file as for a track, so that a file and its tracks add up before the reader's eyes.
  const grouped = (n) => n.toLocaleString("ja-JP");
  const bytes = (n) => `${grouped(n)} バイト`;
  const size = bytes;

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
  // The programs' transcript, for the log: without the blank line it opens with.
  const show = (text) => {
    $("listing").textContent = columns(text.replace(/^\n+/, ""));
  };
  // A refusal as a sentence: the programs' words, without their frame of "===".
  const sentence = (text) =>
    text
      .trim()
      .split("\n")
      .map((l) => l.replace(/^=== (.*) ===$/, "$1"))
      .join("\n");

  // What one run says: all of it, as a console shows it; where its refusal begins.
  let said = "";
  let refusalFrom = -1;
  let asked = false;
  let declined = false;
  // What the question says in plain words, set by the task before it runs.
  let plain = { title: "", text: "", yes: "書き込む" };
  files.onSay = (fd, text) => {
    said += text;
    // After the answer, what the run says (that it waits for the folder) is shown as it comes.
    if (asked && !$("question").open && !declined) {
      show(said);
      $("result").hidden = false;
    }
  };
  files.onRefusing = () => {
    refusalFrom = said.length;
  };
  // The question starts on the safe answer, as an empty line is No to the programs: N,
  // Enter on it and Escape decline; only Y (the key or the button) goes on. Declined, the
  // run leaves no result: the form stays as it was.
  files.onAsk = () =>
    new Promise((resolve) => {
      asked = true;
      const dialog = $("question");
      $("question-title").textContent = plain.title;
      $("question-plain").textContent = plain.text;
      $("answer-y").textContent = `${plain.yes}（Y）`;
      $("question-text").textContent = columns(said.replace(/^\n+/, ""));
      // A run of the page's own (a restore) has no words of the programs to show.
      $("question").querySelector("details").hidden = said.trim() === "";
      const answer = (reply) => {
        dialog.removeEventListener("keydown", onKey);
        dialog.removeEventListener("cancel", onCancel);
        for (const b of dialog.querySelectorAll("button")) b.onclick = null;
        dialog.close();
        declined = reply !== "Y";
        show(said);
        resolve(reply.charCodeAt(0));
      };
      const onKey = (e) => {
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
      $("answer-n").focus();
    });

  // The result stands under the form that was used.
  // What the result showed before a run, kept until the run shows something: a question
  // answered N puts it back as it was, its downloads still there.
  let before = null;
  function begin(form) {
    said = "";
    refusalFrom = -1;
    asked = false;
    declined = false;
    const result = $("result");
    const keep = (id) => [...$(id).childNodes];
    before = {
      after: result.previousElementSibling,
      hidden: result.hidden,
      className: result.className,
      texts: ["outcome", "written", "advice", "listing"].map((id) => $(id).textContent),
      nodes: ["alerts", "offers", "more-offers"].map(keep),
    };
    form.closest("section").after(result);
    // Shown once there is something to show: during the question it would be empty.
    result.hidden = true;
    result.classList.remove("refused", "done");
    $("alerts").replaceChildren();
    $("listing").textContent = "";
    $("outcome").textContent = "";
    $("written").textContent = "";
    $("advice").textContent = "";
    $("log").open = false;
    $("progress").hidden = true;
    $("offers").replaceChildren();
    $("more-offers").replaceChildren();
  }
  // After the run: the result before it put back (N), or let go, its downloads with it.
  function settle(putBack) {
    if (!before) return;
    const result = $("result");
    if (putBack) {
      if (before.after) before.after.after(result);
      result.hidden = before.hidden;
      result.className = before.className;
      ["outcome", "written", "advice", "listing"].forEach((id, i) => ($(id).textContent = before.texts[i]));
      ["alerts", "offers", "more-offers"].forEach((id, i) => $(id).replaceChildren(...before.nodes[i]));
    } else {
      for (const nodes of before.nodes)
        for (const node of nodes)
          for (const a of node.querySelectorAll ? node.querySelectorAll("a") : []) URL.revokeObjectURL(a.href);
    }
    before = null;
  }

  function refuse(text) {
    const alert = document.createElement("div");
    alert.className = "alert";
    alert.setAttribute("role", "alert");
    alert.textContent = sentence(text);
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
  // A link that downloads `blob` as `name`, named by what it is.
  function offer(list, blob, name, what, secondary) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.className = secondary ? "download secondary-link" : "download";
    a.innerHTML = download;
    // What the file is stays on one line, its name may take the next: "まま" is never cut.
    const text = cell("span", "", "link-text");
    text.append(cell("span", what, "link-what"), " ", cell("span", name, "link-name"));
    a.append(text, cell("span", size(blob.size), "link-size"));
    li.append(a);
    $(list).append(li);
    return a;
  }

  // Progress over all the files of one run, in bytes.
  function progress(done, total, what = "write") {
    $("progress").hidden = false;
    $("progress-bar").max = total || 1;
    $("progress-bar").value = done;
    const doing = what === "copy" ? "ファイルの写しを作成中…" : "書き込み中…";
    // A share of the whole: two counts of ten digits would not fit beside the bar on a phone.
    const percent = total ? Math.floor((done * 100) / total) : 100;
    $("progress-text").textContent = `${doing} ${percent}%（${size(total)}）`;
  }

  // What the run in hand is: set by the task before the library is called.
  //   onDisk: the song as it is on disk, for a load: its backup in download mode
  //   round: which run on that song this is, in download mode (1 for the first)
  //   key: where its result is kept for the next run on the same song
  let current = null;
  // The last result of each song in download mode, by the song on disk: the next run on
  // it starts from there, as the song on disk never got it.
  const results = new Map();
  const songKey = (file) => `${file.name}\n${file.size}\n${file.lastModified}`;
  // The second result of B.SNG is B-2.SNG, and so on: never taken for the first.
  const roundName = (name, round) =>
    round > 1 ? name.replace(/(\.[^.]*)?$/, (ext) => `-${round}${ext}`) : name;

  // The commit of a run: the file made written in place or offered; for a new song first
  // its backup, the song as it was, so that the folder never lacks either. The library
  // says done once this returns "", or names the file that could not be written.
  files.onOffer = (made) => {
    if (!made.old) {
      offer("offers", made.blob, made.name, "トラックファイル");
      $("outcome").textContent = `トラックファイル ${made.name} ができました。`;
      return;
    }
    // One download for what the user came for, the new song; the song on disk as the
    // backup beside it, for whoever wants a copy.
    const round = current ? current.round : 1;
    const onDisk = (current && current.onDisk) || made.old;
    const named = roundName(made.name, round);
    offer("offers", made.blob, named, "新しい曲");
    offer("more-offers", onDisk, made.backup, "元の曲（ディスクのまま）", true);
    $("outcome").textContent =
      round > 1 ? `新しい ${made.name} ができました（${round} 回目の変更まで入っています）。`
        : `新しい ${made.name} ができました。`;
    $("advice").textContent =
      round > 1
        ? `ディスクの ${made.name} はまだ変わっていません。ダウンロードした ${named} の名前を ${made.name} にして、元の ${made.name} と置き換えてください。`
        : `ディスクの ${made.name} はまだ変わっていません。ダウンロードした新しい ${made.name} で、元の ${made.name} を置き換えてください。`;
    if (current && current.key) {
      results.set(current.key, { blob: made.blob, round, named });
      current.kept = true;
    }
  };
  files.onProgress = (done, total, what) => {
    $("result").hidden = false;
    progress(done, total, what);
    // The bar stays in view while the folder is written.
    const r = $("progress").getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight) $("progress").scrollIntoView({ block: "center", behavior: "instant" });
  };
  // Writing into the folder: begun (why is null), then ended with why it failed, or "".
  files.onWriting = (names, why) => {
    if (why === null) {
      show(said);
      writing = true;
      $("result").hidden = false;
      $("result").classList.add("writing");
      $("progress").hidden = false;
      $("progress").scrollIntoView({ block: "center", behavior: "instant" });
      return;
    }
    writing = false;
    $("result").classList.remove("writing");
    $("progress").hidden = true;
    if (why) return;
    // Only now is every file closed and under its name.
    $("written").textContent = `${files.folder.name} に ${names.join(" と ")} を書き込みました。`;
    $("outcome").textContent = $("written").textContent;
    if (names.length === 2) offerUndo(names[1]);
  };

  // The backup's name of a song, as the programs name it: NAME.BAK beside NAME.SNG.
  const backupOf = (name) => `${name.replace(/\.[^.]*$/, "")}.BAK`;

  // A song just replaced in the folder can be put back from its backup at once.
  function offerUndo(name) {
    const li = document.createElement("li");
    const b = document.createElement("button");
    b.type = "button";
    b.className = "secondary";
    b.id = "undo";
    b.textContent = `${name} を元に戻す（${backupOf(name)} から）`;
    const form = lastForm;
    b.addEventListener("click", () => run(form, () => restoreIn(name)));
    li.append(b);
    $("more-offers").append(li);
  }

  // NAME.SNG put back from NAME.BAK, asked first; afterwards NAME.BAK holds the song that
  // was replaced, as after any load. It is a load's replacement, the library's (RestoreSong
  // in web/binding.cc), whose new content is the page's copy of NAME.BAK: under the
  // folder's lock from the answer on, the older backup kept aside until the song is in
  // place, and any failure puts back what was there.
  async function restoreIn(name) {
    const bakName = backupOf(name);
    const song = await Module.folder.look(folder, name);
    const backup = await Module.folder.look(folder, bakName);
    if (song.kind !== "file" || backup.kind !== "file") {
      refuse(`開いたフォルダー「${folder.name}」に ${name} と ${bakName} の両方はありません。`);
      return;
    }
    const found = { song: await song.handle.getFile(), backup: await backup.handle.getFile() };
    plain = {
      title: `${name} を元に戻しますか`,
      text: [
        `フォルダー「${folder.name}」の ${name} を、${bakName} の曲ファイル（大きさ ${size(found.backup.size)}）に戻します。`,
        `今の ${name}（大きさ ${size(found.song.size)}）は ${bakName} に残ります。`,
      ].join(""),
      yes: "元に戻す",
    };
    if ((await files.onAsk()) !== "Y".charCodeAt(0)) return;
    // What is put back is the backup as it is now, copied: the commit moves the file
    // itself aside. Another program's change to it before the commit ends the run.
    const now = await backup.handle.getFile().catch(() => null);
    if (!now) {
      refuse(`開いたフォルダー「${folder.name}」に ${name} と ${bakName} の両方はありません。`);
      return;
    }
    const copy = await files.copyOf(now, (done, total) => files.onProgress(done, total, "copy"));
    const fd = files.open(copy.blob, backup.name, { handle: backup.handle, picked: now, original: copy.blob === now ? null : now });
    try {
      if (!(await call("RestoreSong", ["string", "string", "number"], [song.name, backup.name, fd]))) {
        refuse(said.slice(Math.max(refusalFrom, 0)));
        return;
      }
    } finally {
      files.close(fd);
    }
    $("more-offers").replaceChildren();
    $("outcome").textContent = `${folder.name} の ${name} を ${bakName} から元に戻しました。${bakName} には戻す前の曲ファイルが残っています。`;
  }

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
    try {
      const done = await call("SaveTrack", ["number", "string", "string"], [songFd, song.name, track]);
      ended(done);
    } finally {
      files.close(songFd);
    }
  }

  // The track data is a track file, or a second song whose track is taken first, in the
  // same run. The song is read from the folder's file where it is that file
  // (Module.files.inFolder); in download mode a song whose last result was never written
  // to disk is read from that result (`chained`), its backup still the song on disk.
  async function load(songId, dataId, track, fromTrack, chained) {
    const disk = await source(songId);
    const song = chained ? { blob: chained, name: disk.name, from: {} } : disk;
    if (current) current.onDisk = disk.blob;
    const data = await source(dataId);
    const songFd = openSource(song);
    const dataFd = openSource(data);
    const takenFd = files.create();
    try {
      const done = await call(
        "LoadTrack",
        ["number", "string", "string", "number", "string", "number", "string", "number"],
        [songFd, song.name, track, dataFd, data.name, fromTrack === null ? 0 : 1, fromTrack === null ? "" : fromTrack,
          takenFd]);
      ended(done);
    } finally {
      for (const fd of [songFd, dataFd, takenFd]) files.close(fd);
    }
  }

  // One run at a time, and into the folder open when it began, whatever is opened while it
  // runs (the folder cannot be changed meanwhile). Runs into one folder take turns, in
  // every tab of the page, from the answer on (Module.folder.tryLock).
  let lastForm = null;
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
    lastForm = form;
    for (const note of document.querySelectorAll(".busy-note")) note.remove();
    $("open-folder").disabled = true;
    const buttons = [...document.querySelectorAll('form button[type="submit"]')];
    for (const b of buttons) b.disabled = true;
    const why = form.querySelector(".why");
    if (why) why.textContent = "";
    begin(form);
    files.beginRun(folder);
    try {
      await work();
    } catch (e) {
      refuse(`処理を続けられませんでした（理由は ${String((e && e.message) || e)}）。`);
    } finally {
      // The song whose result is kept is shown as the next run will find it.
      const kept = current && current.kept ? $(current.input) : null;
      current = null;
      files.endRun();
      if (kept && picks.get(kept.id)) await chose(kept);
      busy = null;
      $("open-folder").disabled = false;
      refreshLists();
      const result = $("result");
      const refused = result.classList.contains("refused");
      document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
      if (declined && !refused) {
        // No is no: nothing written, the form and the result as they were.
        settle(true);
        if (why) why.textContent = "やめました。何も書き込んでいません。";
        for (const t of Object.keys(tasks)) check(t);
        form.querySelector('button[type="submit"]').focus();
      } else {
        settle(false);
        result.hidden = false;
        if (!refused) result.classList.add("done");
        if (!$("outcome").textContent && !refused)
          $("outcome").textContent = said.trim().split("\n").at(-1) || "";
        for (const t of Object.keys(tasks)) check(t);
        result.scrollIntoView({ block: "start", behavior: "instant" });
        // The focus goes where the user goes next: the file offered, or the result.
        const link = $("offers").querySelector("a");
        if (link) link.focus();
        else $("result-title").focus({ preventScroll: true });
      }
    }
  }

  // What a chosen file holds, as the library reads it: a song's tracks, to be picked by
  // their row, or a track file's one track; or why it is neither.
  async function describe(blob, name) {
    const fd = files.open(blob, name, {});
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

  // What is known of each chosen file, by the id of its control.
  const known = new Map();

  // The tracks as a table of radio buttons, one row each: number, name, size. Two
  // columns of five where the screen is wide, one of ten on a phone.
  function trackTable(about, description, pick) {
    const group = document.createElement("div");
    group.className = "tracks";
    group.setAttribute("role", "radiogroup");
    group.setAttribute("aria-label", `${about.dataset.what}を選ぶ`);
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
    group.append(cell("p", `${about.dataset.what}を選んでください（バージョン ${description.version}）`, "version"), grid);
    about.append(group);
  }

  // The one sentence that says what is wrong with a chosen file for its place, or "".
  // `wants`: "song", or "data" where a track file or a song will do.
  function fault(d, wants) {
    if (!d) return "";
    if (d.kind === "other")
      return d.why === "cut" ? "トラックファイルですが、途中で切れています。" : "このファイルは、曲ファイルとトラックファイルのどちらでもありません。";
    if (d.kind === "track") {
      if (wants === "song")
        return "これはトラックファイル（トラックデータ）です。ここには曲ファイル（.SNG）を選んでください。";
      return d.cut ? "トラックファイルが途中で切れています。" : "";
    }
    if (d.why === "version") return "このバージョンの曲は扱えません（扱えるのは 1.00 と 2.00）。";
    if (d.why === "cut") return "曲ファイルが、先頭のヘッダーの途中で切れています。";
    if (!d.complete)
      return d.cutIn > 0
        ? `曲ファイルがトラック ${d.cutIn} の途中で切れています。この曲ファイルは使えません。`
        : "曲ファイルが曲ヘッダーの途中で切れています。この曲ファイルは使えません。";
    return "";
  }

  async function chose(input) {
    const pick = picks.get(input.id);
    const file = pick && pick.file;
    const about = $(`${input.id}-about`);
    const label = $(`${input.id}-chosen`);
    if (about) about.replaceChildren();
    input.closest(".chooser").classList.toggle("has-file", !!file);
    known.delete(input.id);
    if (!file) {
      label.textContent = "選ぶか、ここへドロップ";
      return null;
    }
    label.replaceChildren(cell("span", file.name, "file-name"), cell("span", `（${size(file.size)}）`, "size"));
    if (pick.handle) label.prepend(cell("span", "フォルダー内", "from-folder"));
    const copied = cell("span", "", "copy");
    label.append(copied);
    pick.copy.then((c) => {
      if (picks.get(input.id) !== pick) return;
      copied.textContent = "";
      if (c.refused && picks.get(input.id) === pick)
        (about || input.closest(".chooser")).prepend(
          cell(
            "p",
            `このファイルの写しを作れませんでした（理由は ${c.refused}）。選んだファイルをそのまま読むので、この後でこのファイルが変わると、用意したファイルが読めなくなったり、変わったりします。`,
            "note",
          ),
        );
    });
    pick.progress = (done, total) => {
      copied.textContent = done < total ? `写しを作成中… ${Math.floor((done / (total || 1)) * 100)}%` : "";
    };
    // A song whose last result was never written to disk: the next run starts there.
    const last = !folder && about && about.dataset.chain ? results.get(songKey(file)) : null;
    const description = await describe(last ? last.blob : file, file.name);
    if (picks.get(input.id) !== pick) return description;
    description.file = file;
    description.last = last;
    known.set(input.id, description);
    if (about && last)
      about.append(
        cell(
          "p",
          `前回の結果 ${last.named} から始めます。ディスクの ${file.name} にはまだ無い、前回までの変更も残ります。`,
          "from-last",
        ),
      );
    if (about && description.kind === "song" && description.complete)
      trackTable(about, description, about.dataset.pick);
    else if (about && description.kind === "track" && !description.cut)
      about.append(
        cell(
          "p",
          `トラックファイル「${description.name}」、バージョン ${description.version}、トラック ${description.from} から、${bytes(description.length)}`,
          "track-file",
        ),
      );
    return description;
  }

  // Each task: its form, its files (each with what it wants), its track numbers.
  const tasks = {
    move: {
      files: [["move-from", "song"], ["move-to", "song"]],
      picks: ["move-from-track", "move-to-track"],
    },
    save: { files: [["save-song", "song"]], numbers: ["save-track"] },
    load: { files: [["load-song", "song"], ["load-data", "data"]], numbers: ["load-track"] },
    restore: { files: [] },
  };

  // What the library reads in a typed track number: the number, or 0 for none.
  const numbers = new Map();
  async function readNumber(input) {
    const text = input.value;
    const n = await call("TrackNumber", ["string"], [text]);
    // A reading overtaken by the next key is no reading.
    if (input.value !== text) return false;
    numbers.set(input.id, { text, n });
    const say = $(`${input.id}-check`);
    if (n >= 1 && n <= 10) say.textContent = text === String(n) ? "" : `「${text}」はトラック ${n} と読みます。`;
    else if (text.trim() === "") say.textContent = "トラックの番号（1 から 10）を入れてください。";
    else say.textContent = `「${text}」はトラックの番号として読めません（1 から 10 を入れてください）。`;
    say.classList.toggle("bad", !(n >= 1 && n <= 10));
    return true;
  }
  const readAs = (id) => {
    const r = numbers.get(id);
    return r && r.text === $(id).value ? r.n : 0;
  };
  const numberOk = (id) => {
    const r = numbers.get(id);
    return !r || r.text !== $(id).value || (r.n >= 1 && r.n <= 10);
  };

  // The first reason the task's button cannot succeed, or "": every refusal the chosen
  // files and numbers show, said under the file or field and beside the button.
  // The restore: the folder must hold the song chosen and its backup.
  let restoreWhy = "元に戻す曲ファイルを、開いたフォルダーから選んでください。";
  async function lookRestore() {
    const file = pickedFile("restore-song");
    restoreWhy = "元に戻す曲ファイルを、開いたフォルダーから選んでください。";
    if (!file || !folder) return;
    restoreWhy = "フォルダーを調べています…";
    const has = (n) => folder.getFileHandle(n).then(() => true, () => false);
    if (!(await has(file.name))) restoreWhy = `開いたフォルダー「${folder.name}」に ${file.name} がありません。`;
    else if (!(await has(backupOf(file.name))))
      restoreWhy = `開いたフォルダー「${folder.name}」に ${backupOf(file.name)} がありません。戻すものがありません。`;
    else restoreWhy = "";
  }

  function reason(name) {
    if (name === "restore") return restoreWhy;
    const task = tasks[name];
    // (The old minifier of this script breaks a pattern in a for-of: entries are indexed.)
    for (const entry of task.files) {
      const id = entry[0], wants = entry[1];
      const d = known.get(id);
      const say = $(`${id}-check`);
      const text = fault(d, wants);
      say.textContent = text;
      say.classList.toggle("bad", text !== "");
    }
    for (const entry of task.files) {
      const id = entry[0], wants = entry[1];
      const label = $(id).labels[0].textContent.replace(/^\d\. /, "");
      if (!picks.get(id)) return `${label}を選んでください。`;
      if (!known.has(id)) return "ファイルを読んでいます…";
      if (fault(known.get(id), wants)) return `${label}: ${fault(known.get(id), wants)}`;
    }
    const versions = task.files.map((entry) => known.get(entry[0]).version);
    if (versions.length === 2 && versions[0] && versions[1] && versions[0] !== versions[1]) {
      const sides =
        name === "move"
          ? `送り側のバージョンは ${versions[0]}、受け側のバージョンは ${versions[1]} です。`
          : `受け側のバージョンは ${versions[0]}、トラックデータのバージョンは ${versions[1]} です。`;
      const text = [sides, "バージョンの違うファイルの間では移せません。"].join("");
      const say = $(`${task.files[1][0]}-check`);
      say.textContent = text;
      say.classList.add("bad");
      return text;
    }
    for (const id of task.picks || []) {
      const what = $(`${id.replace(/-track$/, "")}-about`).dataset.what;
      if (!$(id).value) return `${what}を表から選んでください。`;
    }
    const numberIds = [...(task.numbers || []), ...(name === "load" && !$("load-from").hidden ? ["load-from-track"] : [])];
    for (const id of numberIds) if (!numberOk(id)) return $(`${id}-check`).textContent;
    return "";
  }

  // The move's button names what it does: which track of which song, into which place.
  function trackOf(id, number) {
    const d = known.get(id);
    return d && d.tracks ? d.tracks.find((t) => String(t.number) === String(number)) : null;
  }
  function check(name) {
    if (busy) return;
    const why = reason(name);
    const button = $(`${name}-go`);
    button.disabled = why !== "";
    const say = $(`${name}-why`);
    if (why || !say.textContent.startsWith("やめました")) say.textContent = why;
    if (name === "move") {
      const from = trackOf("move-from", $("move-from-track").value);
      const to = pickedFile("move-to");
      button.textContent =
        !why && from
          ? `トラック ${from.number}「${from.name}」を ${to.name} の ${$("move-to-track").value} 番に入れる`
          : "トラックを入れる";
      $("swap-row").hidden = !(picks.get("move-from") && picks.get("move-to"));
    }
  }

  // Dropped files go to the control they were dropped on; on a form elsewhere, or on the
  // page, to its first empty control in order (the page's: the move's).
  // `handle`: where a folder is open, a promise of the dropped file's entry, which tells
  // whether it is the folder's own.
  function put(input, file, handle) {
    const list = new DataTransfer();
    if (file) list.items.add(file);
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
    const form = (section && section.querySelector("form")) || $("move");
    const inputs = zone ? [$(zone.dataset.drop)] : [...form.querySelectorAll('input[type="file"]')];
    let order = zone ? inputs : inputs.filter((i) => !picks.get(i.id));
    if (order.length < dropped.length) order = inputs;
    dropped.slice(0, order.length).forEach((file, i) => put(order[i], file, handles[i]));
    // Two songs at once: which is which is a guess, said, and undone by the swap.
    if (form.id === "move" && !zone && dropped.length >= 2)
      $("swap-note").textContent = `${dropped[0].name} を送り側、${dropped[1].name} を受け側にしました。`;
  }

  // A task started over forgets the results of its songs: the next run is on the song on
  // disk again.
  function clear(name) {
    const form = $(name);
    for (const input of form.querySelectorAll('input[type="file"]')) {
      if (pickedFile(input.id)) results.delete(songKey(pickedFile(input.id)));
      input.value = "";
      picks.delete(input.id);
      known.delete(input.id);
      const select = $(`${input.id}-folder`);
      if (select) select.value = "";
      chose(input);
    }
    for (const input of form.querySelectorAll('input[type="hidden"]')) input.value = "";
    for (const input of form.querySelectorAll("input.number")) {
      input.value = "1";
      numbers.delete(input.id);
    }
    for (const p of form.querySelectorAll(".check, .why, .note")) p.textContent = "";
    if (name === "load") $("load-from").hidden = true;
    if ($("result").previousElementSibling === form.closest("section")) $("result").hidden = true;
    check(name);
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
    await onPicked(id);
  }

  // In an opened folder, each chooser also lists the folder's files, picked by their
  // handle: a file of the folder is known to be the folder's by its entry, not by its
  // size and time.
  const kChoosers = ["move-from", "move-to", "save-song", "load-song", "load-data", "restore-song"];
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

  // What the page says of a file just picked (or let go), and what it then allows.
  async function onPicked(id) {
    const body = document.body.dataset;
    if (id === "move-from" || id === "move-to") $("swap-note").textContent = "";
    const d = await chose($(id));
    if (id === "load-data") $("load-from").hidden = !(d && d.kind === "song");
    if (id === "restore-song") await lookRestore();
    check($(id).closest("form").id);
    body.described = String(Number(body.described || 0) + 1);
    if (id === "load-data") body.dataChecked = String(Number(body.dataChecked || 0) + 1);
  }

  // What the question says, in plain words, for each task.
  // `what`: the track put in, as the user knows it.
  function askMove(what, toName, p, old) {
    const replaced = old ? `今の ${p} 番「${old.name}」は、新しい曲ファイルからなくなります。` : "";
    plain = folder
      ? {
          title: `${toName} の ${p} 番を書き換えますか`,
          text: [
            `${what}を、フォルダー「${folder.name}」の ${toName} の ${p} 番に入れます。`,
            replaced,
            "書き換える前の曲ファイルは、バックアップ（.BAK）に残ります。",
          ].join(""),
          yes: "書き換える",
        }
      : {
          title: `${toName} の ${p} 番に入れますか`,
          text: [
            `${what}を ${toName} の ${p} 番に入れた、新しい ${toName} を作ります。`,
            replaced,
            "ディスクのファイルは変わりません。",
          ].join(""),
          yes: "入れる",
        };
  }

  function start() {
    for (const about of [$("move-to-about"), $("load-song-about")]) about.dataset.chain = "1";
    $("move").addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return run($("move"), null);
      const from = pickedFile("move-from");
      const to = pickedFile("move-to");
      if (!from || !to) return check("move");
      const t = $("move-from-track").value || "1";
      const p = $("move-to-track").value || "1";
      const target = known.get("move-to");
      const last = !folder && target && target.file === to ? target.last : null;
      current = { round: last ? last.round + 1 : 1, key: folder ? null : songKey(to), input: "move-to" };
      const taken = trackOf("move-from", t);
      askMove(`${from.name} のトラック ${t}${taken ? `「${taken.name}」` : ""}`, to.name, p, trackOf("move-to", p));
      run($("move"), () => load("move-to", "move-from", p, t, last && last.blob));
    });
    $("save").addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return run($("save"), null);
      const song = pickedFile("save-song");
      if (!song) return check("save");
      const track = $("save-track").value;
      const t = trackOf("save-song", Number(readAs("save-track") || track));
      const which = t ? `${t.number}「${t.name}」` : track;
      const where = folder ? `フォルダー「${folder.name}」に書き込みます。` : "ダウンロードできるようにします。";
      plain = {
        title: "トラックファイルに保存しますか",
        text: [`${song.name} のトラック ${which} をトラックファイルに保存します。`, where].join(""),
        yes: "保存する",
      };
      current = null;
      run($("save"), () => save(track));
    });
    $("load").addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return run($("load"), null);
      const song = pickedFile("load-song");
      const data = pickedFile("load-data");
      if (!song || !data) return check("load");
      const fromTrack = $("load-from").hidden ? null : $("load-from-track").value;
      const track = $("load-track").value;
      const target = known.get("load-song");
      const last = !folder && target && target.file === song ? target.last : null;
      current = { round: last ? last.round + 1 : 1, key: folder ? null : songKey(song), input: "load-song" };
      const n = readAs("load-track") || track;
      const d = known.get("load-data");
      const t = fromTrack === null ? null : trackOf("load-data", readAs("load-from-track") || fromTrack);
      const what =
        fromTrack === null
          ? `トラックファイル ${data.name}${d && d.name ? `「${d.name}」` : ""}`
          : `${data.name} のトラック ${t ? `${t.number}「${t.name}」` : fromTrack}`;
      askMove(what, song.name, n, trackOf("load-song", n));
      run($("load"), () => load("load-song", "load-data", track, fromTrack, last && last.blob));
    });
    $("restore").addEventListener("submit", (e) => {
      e.preventDefault();
      if (busy) return run($("restore"), null);
      const file = pickedFile("restore-song");
      if (!file || !folder) return check("restore");
      run($("restore"), () => restoreIn(file.name));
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
    const taskOf = (el) => el.closest("form").id;
    // A row picked, or a number typed: the row of that number is shown as chosen, and
    // the number said as the programs will read it.
    for (const pair of [
      ["move-from-track", "move-from-about"],
      ["move-to-track", "move-to-about"],
      ["save-track", "save-song-about"],
      ["load-track", "load-song-about"],
      ["load-from-track", "load-data-about"],
    ]) {
      const pick = pair[0], about = pair[1];
      $(pick).addEventListener("input", async () => {
        for (const radio of $(about).querySelectorAll('input[type="radio"]'))
          radio.checked = radio.value === $(pick).value;
        if ($(pick).classList.contains("number") && !(await readNumber($(pick)))) return;
        check(taskOf($(pick)));
        document.body.dataset.numbered = String(Number(document.body.dataset.numbered || 0) + 1);
        document.body.dataset.read = `${pick}=${$(pick).value}`;
      });
    }
    // The two songs change sides, each with its row picked.
    $("swap").addEventListener("click", async () => {
      const from = picks.get("move-from"), to = picks.get("move-to");
      const rows = [$("move-from-track").value, $("move-to-track").value];
      $("move-from-track").value = rows[1];
      $("move-to-track").value = rows[0];
      for (const id of ["move-from", "move-to"]) {
        $(id).value = "";
        const select = $(`${id}-folder`);
        if (select) select.value = "";
      }
      picks.set("move-from", to);
      picks.set("move-to", from);
      await onPicked("move-from");
      await onPicked("move-to");
      refreshLists();
    });
    for (const b of document.querySelectorAll("[data-clear]")) b.addEventListener("click", () => clear(b.dataset.clear));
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
    // A file written into a folder takes its name by a move: a browser whose files cannot
    // move offers downloads only.
    const moves = typeof FileSystemFileHandle === "function" && "move" in FileSystemFileHandle.prototype;
    if ("showDirectoryPicker" in window && moves) {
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
          $("restore-box").hidden = false;
          await lookRestore();
          check("restore");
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
    for (const t of Object.keys(tasks)) check(t);
    document.body.dataset.ready = "1";
  }

  if (runtimeInitialized) start();
  else Module.onRuntimeInitialized = start;
})();
