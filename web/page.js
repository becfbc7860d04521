// The page: takes the user's choices to the library (web/binding.cc), shows what the
// library says as the programs' console would, asks the question, and offers or writes
// the file made. Nothing of the song format is known here.
(() => {
  const $ = (id) => document.getElementById(id);
  const files = Module.files;
  let busy = false;

  // What one run says: all of it, as a console shows it; where its refusal begins.
  let said = "";
  let refusalFrom = -1;
  let asked = false;
  files.onSay = (fd, text) => {
    said += text;
    if (asked) $("listing").textContent = said;
  };
  files.onRefusing = () => {
    refusalFrom = said.length;
  };
  files.onAsk = () =>
    new Promise((resolve) => {
      asked = true;
      const dialog = $("question");
      $("question-text").textContent = said.replace(/^\n/, "");
      const answer = (reply) => {
        dialog.removeEventListener("keydown", onKey);
        dialog.removeEventListener("cancel", onCancel);
        for (const b of dialog.querySelectorAll("button")) b.onclick = null;
        dialog.close();
        $("listing").textContent = said;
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
    });

  function begin() {
    said = "";
    refusalFrom = -1;
    asked = false;
    $("alerts").replaceChildren();
    $("listing").textContent = "";
    $("written").textContent = "";
    for (const a of $("offers").querySelectorAll("a")) URL.revokeObjectURL(a.href);
    $("offers").replaceChildren();
  }

  function refuse(text) {
    const alert = document.createElement("div");
    alert.setAttribute("role", "alert");
    alert.textContent = text;
    $("alerts").append(alert);
  }

  // After a run: its refusal, if it made nothing; else nothing to show but the listing.
  function ended(offered) {
    if (offered) return;
    if (!asked) {
      $("listing").textContent = "";
      refuse(said);
    } else if (refusalFrom >= 0) {
      $("listing").textContent = said.slice(0, refusalFrom);
      refuse(said.slice(refusalFrom));
    }
  }

  function offer(blob, name) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.textContent = name;
    li.append(a);
    $("offers").append(li);
  }

  // The file takes its name only when the stream is closed: until then the folder keeps
  // what it had under that name.
  async function writeInPlace(blob, name) {
    const handle = await files.folder.getFileHandle(name, { create: true });
    const stream = await handle.createWritable();
    try {
      await stream.write(blob);
      await stream.close();
    } catch (e) {
      await stream.abort().catch(() => {});
      throw e;
    }
  }

  // The commit of a run: the file made written in place or offered; for a new song first
  // its backup, the song as it was, so that the folder never lacks either. The library
  // says done, or names the file that could not be written.
  files.onCommit = async (made) => {
    const names = made.old ? [made.backup, made.name] : [made.name];
    const blobs = made.old ? [made.old, made.blob] : [made.blob];
    if (!files.folder) {
      // The new song first: it is what the user came for.
      for (let i = names.length - 1; i >= 0; --i) offer(blobs[i], names[i]);
      return "";
    }
    for (let i = 0; i < names.length; ++i) {
      try {
        await writeInPlace(blobs[i], names[i]);
      } catch (e) {
        return `${made.old && i === 0 ? "backup" : "file"}:${String(e && e.name)}`;
      }
    }
    $("written").textContent = `${files.folder.name} に ${names.join(" と ")} を書き込みました。`;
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

  // The track data is a track file, or a second song whose track is taken first.
  async function load(song, track, data, fromTrack) {
    const songFd = files.open(song, song.name);
    const dataFd = files.open(data, data.name);
    const outFd = files.create();
    const fds = [songFd, dataFd, outFd];
    try {
      let trackFd = dataFd;
      let trackName = data.name;
      if (fromTrack !== null) {
        const takenFd = files.create();
        fds.push(takenFd);
        const taken = await call(
          "TakeTrack", ["number", "string", "string", "number"], [dataFd, data.name, fromTrack, takenFd]);
        if (!taken) return ended(false);
        const made = files.made(takenFd);
        trackFd = files.open(made.blob, made.name);
        trackName = made.name;
        fds.push(trackFd);
      }
      const done = await call(
        "LoadTrack", ["number", "string", "string", "number", "string", "number"],
        [songFd, song.name, track, trackFd, trackName, outFd]);
      ended(done);
    } finally {
      for (const fd of fds) files.close(fd);
    }
  }

  async function run(form, work) {
    if (busy) return;
    busy = true;
    form.querySelector("button").disabled = true;
    begin();
    try {
      await work();
    } finally {
      // On a phone the result stands below the forms.
      $("result-title").scrollIntoView({ block: "nearest" });
      busy = false;
      form.querySelector("button").disabled = false;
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
    // A song chosen as the track data: which of its tracks to take.
    $("load-data").addEventListener("change", async () => {
      const data = $("load-data").files[0];
      let song = false;
      if (data) {
        const fd = files.open(data, data.name);
        song = await call("IsSong", ["number"], [fd]);
        files.close(fd);
      }
      $("load-from").hidden = !song;
      document.body.dataset.dataChecked = String(Number(document.body.dataset.dataChecked || 0) + 1);
    });
    if ("showDirectoryPicker" in window) {
      $("folder").hidden = false;
      $("open-folder").addEventListener("click", async () => {
        try {
          files.folder = await window.showDirectoryPicker({ mode: "readwrite" });
          $("folder-name").textContent = `${files.folder.name} に書き込みます`;
        } catch (e) {
          // The user closed the picker: downloads, as before.
        }
      });
    }
    document.body.dataset.ready = "1";
  }

  if (runtimeInitialized) start();
  else Module.onRuntimeInitialized = start;
})();
