#include "loader/load.h"

#include <optional>
#include <string>
#include <vector>

#include "loader/checks.h"
#include "loader/rewrite.h"
#include "loader/texts.h"
#include "songlib/dialogue.h"

namespace loader {

using namespace songlib;
using namespace loader::texts;

namespace {

// The file the load replaces and the backup beside it: beside the file the song is,
// where the song's name is a link to it. A backup there already keeps the case its
// directory stores.
ReplacedFile Replaced(RunFiles& files, const SongFile& song) {
  return {"marvoln", song.target, files.StoredName(CompanionName(song.target, "BAK"))};
}

// What the load may not write over: the song must be the file its name names where it
// is replaced, the track file must be none of the files the load replaces or keeps, and
// a write-protected song or backup stays as it is.
EndStatus CheckSurroundings(Console& console, RunFiles& files, const SongFile& song,
                            const TrackFile& track) {
  const ReplacedFile replaced = Replaced(files, song);
  // A song reached through a link to a file named like a backup would be its own backup:
  // the song as it was would be lost.
  if (files.StoredName(replaced.backup) == replaced.target)
    return EndWith(console, Stream::kErr, kExitFailure, kMsgBackupIsTheSong,
                   console.codec().FileName(replaced.backup).c_str(),
                   console.codec().FileName(song.name).c_str());
  // The song read must be the one its name gives: the page's song chosen from elsewhere
  // than the folder it writes into would lose the folder's own.
  if (!files.IsTheDirectorysSong(song))
    return EndWith(console, Stream::kErr, kExitFailure, kMsgSongNotInFolder,
                   console.codec().FileName(song.name).c_str());
  std::vector<std::string> ours = files.OwnPaths();
  ours.insert(ours.begin(), {replaced.target, replaced.backup});
  Result<FileId> track_id = files.IdOfOpened(track.fd);
  for (const std::string& name : ours) {
    const bool is_song = name == replaced.target;
    // The backup's name alone is replaced: a track file with another name besides keeps it.
    if (name == replaced.backup && track_id.ok() && track_id->links > 1) continue;
    Result<FileId> id = is_song ? files.IdOfOpened(song.fd) : files.IdOfName(name);
    if (id.ok() && track_id.ok() && SameFile(*id, *track_id)) {
      const std::string shown = is_song ? song.name : name;
      if (shown == track.name)
        return EndWith(console, Stream::kErr, kExitFailure, kMsgTrackFileIsWritten,
                       console.codec().FileName(track.name).c_str());
      return EndWith(console, Stream::kErr, kExitFailure, kMsgTrackFileIsOurs,
                     console.codec().FileName(track.name).c_str(),
                     console.codec().FileName(shown).c_str());
    }
  }
  // A write-protected song or backup is not replaced behind its owner's back.
  for (const std::string& file : {replaced.target, replaced.backup}) {
    if (Status s = files.CheckReplaceable(file); !s.ok()) {
      const bool song_itself = file == replaced.target;
      const std::string shown = song_itself ? song.name : file;
      // The song was opened and read: "cannot open" would not be true of it.
      if (song_itself && files.WriteProtected(file))
        return EndWith(console, Stream::kErr, kExitFailure, kMsgSongWriteProtected,
                       console.codec().FileName(shown).c_str());
      return EndWith(console, Stream::kOut, kExitFailure, kMsgCannotOpen,
                     console.codec().FileName(shown).c_str());
    }
  }
  return std::nullopt;
}

// Under the lock, after the prompt: the song opened again through the directory the lock
// was taken in and both files tested again, so that what is written comes from one
// reading of each, the newest, of the directory written. A song put in place while the
// prompt waited is held to the same tests as the one asked about.
EndStatus ReadAgain(Console& console, RunFiles& files, SongFile& song, TrackFile& track,
                    const FileId& asked_about) {
  // The file the prompt was about, also where the song's name is a link that another
  // program has turned elsewhere since; the messages keep the name the prompt showed.
  const std::string name = song.name;
  song = ReopenedSong(files.OpenTargetAgain(), song.target);
  song.name = name;
  if (!song.opened()) return ReportFound(console, song, kSongTexts);
  Result<FileId> now = files.IdOfOpened(song.fd);
  const bool replaced = !now.ok() || !SameFile(asked_about, *now);
  // A track file from a pipe is read once; its header is behind us.
  Input track_in(track.fd, track.name);
  if (track_in.Seek(0).ok()) track = CheckTrackFile(track_in);
  if (EndStatus end = CheckFound(console, song, track)) return end;
  return replaced ? CheckSurroundings(console, files, song, track) : EndStatus();
}

// The new song into the replacement's file, listed block by block.
Status WriteNewSong(Console& console, const SongFile& song, TrackFile& track, int t, Output& out) {
  const std::string shown_track = console.codec().FileName(track.name);
  console.Say(Stream::kErr, kMsgRoute, shown_track.c_str(),
              console.codec().FileName(song.name).c_str());
  Input song_in(song.fd, song.name), track_in(track.fd, track.name);
  ConsoleListing listing(console, ConsoleListing::Program::kLoader, shown_track);
  Status status =
      loader::WriteNewSong(song_in, song.header, track_in, track.new_header, t, out, listing);
  console.Flush();
  return status;
}

}  // namespace

int Load(Console& console, RunFiles& files, int t) {
  SongFile song = files.FindSong();
  // Opened only once the song is found: a missing song is reported first.
  TrackFile track = song.opened() ? files.FindTrackFile() : TrackFile();
  if (EndStatus end = CheckInputsToLoad(console, song, track, t)) return *end;
  files.Replaces(Replaced(files, song));
  if (EndStatus end = CheckSurroundings(console, files, song, track)) return *end;
  if (Status s = files.CheckOwnNames(); !s.ok()) return ReportFailure(console, s);
  SayLeftovers(console, files.LeftoversToRemove());
  SayBackupKeptAside(console, song.target, true);
  // The song is read afresh under the lock. Held open while the user answers and the lock
  // is waited for, it would keep another run from replacing it, as Windows replaces no
  // name of an open file.
  Result<FileId> asked = files.IdOfOpened(song.fd);
  const FileId asked_about = asked.ok() ? *asked : FileId{};
  song.Close();

  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track = console.codec().FileName(track.name);
  if (EndStatus end =
          Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                              console.Format(kMsgConfirm2, shown_track.c_str()))))
    return *end;
  if (Status s = files.Lock([&](const std::string& held) { SayWaiting(console, held); }); !s.ok()) {
    files.Refusing();
    return ReportFailure(console, s.ShownAs(song.target, song.name), Stream::kOut);
  }
  if (EndStatus end = ReadAgain(console, files, song, track, asked_about)) {
    files.Refusing();
    return *end;
  }
  // What is replaced and what is read must be what this run read, up to the commit.
  Result<FileId> read = files.IdOfOpened(song.fd);
  files.Watch(song.target, read.ok() ? *read : FileId{}, false);
  Result<FileId> track_id = files.IdOfOpened(track.fd);
  if (track_id.ok() && track_id->regular) files.Watch(track.name, *track_id, true);

  Result<Output> new_song = files.Create(song.fd, true);
  if (!new_song.ok()) {
    files.Refusing();
    return ReportFailure(console, new_song.status(), Stream::kOut);
  }
  Status status = WriteNewSong(console, song, track, t, *new_song);
  // A listing nobody could see is a run nobody could follow: nothing is put in place.
  if (status.ok() && console.Failed()) return kExitFailure;
  if (status.ok()) status = files.Commit(song.fd);
  if (!status.ok()) files.Refusing();
  // A previous backup that could not be put back is named after what failed.
  const int end =
      status.ok() ? kExitOk : ReportFailure(console, status.ShownAs(song.target, song.name));
  ReportLeftBehind(console, files.LeftBehind(), files.BackupLeftAside());
  if (!status.ok()) return end;
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace loader
