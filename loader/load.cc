#include "loader/load.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/checks.h"
#include "loader/rewrite.h"
#include "loader/texts.h"
#include "songlib/listing.h"
#include "songlib/messages.h"
#include "songlib/prompt.h"

namespace loader {

using namespace songlib;
using namespace loader::texts;

namespace {

// The sources as found and the file the load replaces with the backup beside it: beside
// the file the song is, where the song's name is a link to it. A backup there already
// keeps the case its directory stores.
Sources SourcesOf(Front& front, SongFile song, TrackFile track) {
  Sources sources;
  sources.song = std::move(song);
  sources.track = std::move(track);
  const std::string& target = sources.song.target;
  sources.replaced = {"marvoln", target, front.StoredName(CompanionName(target, "BAK"), false)};
  return sources;
}

// Where the song stands: not its own backup, and the file its directory holds under its
// name (in the page, the song is read from the folder's own file from here on).
EndStatus CheckPlace(Console& console, Front& front, Sources& sources) {
  const ReplacedFile& replaced = sources.replaced;
  SongFile& song = sources.song;
  // A song reached through a link to a file named like a backup would be its own backup:
  // the song as it was would be lost.
  if (replaced.backup == replaced.target)
    return EndWith(console, Stream::kErr, kExitFailure, kMsgBackupIsTheSong,
                   console.codec().FileName(replaced.backup).c_str(),
                   console.codec().FileName(song.name).c_str());
  // The song read must be the one its name gives: the page's song chosen from elsewhere
  // than the folder it writes into would lose the folder's own.
  if (!front.IsTheDirectorysSong(song))
    return EndWith(console, Stream::kErr, kExitFailure, kMsgSongNotInFolder,
                   console.codec().FileName(song.name).c_str());
  return std::nullopt;
}

// What the load may not write over: the track file must be none of the files the load
// replaces or keeps, and a write-protected song or backup stays as it is.
EndStatus CheckSurroundings(Console& console, Front& front, const Sources& sources,
                            const Replacement& replacement) {
  const ReplacedFile& replaced = sources.replaced;
  const SongFile& song = sources.song;
  const TrackFile& track = sources.track;
  std::vector<std::string> ours = replacement.OwnPaths();
  ours.insert(ours.begin(), {replaced.target, replaced.backup});
  const Result<FileId>& track_id = sources.track_id;
  for (const std::string& name : ours) {
    const bool is_song = name == replaced.target;
    // The backup's name alone is replaced: a track file with another name besides keeps it.
    if (name == replaced.backup && track_id.ok() && track_id->links > 1) continue;
    Result<FileId> id = is_song ? sources.song_id : front.Identify(name);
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
    if (Status s = front.CheckReplaceable(file); !s.ok()) {
      const bool song_itself = file == replaced.target;
      const std::string shown = song_itself ? song.name : file;
      // The song was opened and read: "cannot open" would not be true of it.
      if (song_itself && front.WriteProtected(file))
        return EndWith(console, Stream::kErr, kExitFailure, kMsgSongWriteProtected,
                       console.codec().FileName(shown).c_str());
      return EndWith(console, Stream::kOut, kExitFailure, kMsgCannotOpen,
                     console.codec().FileName(shown).c_str());
    }
  }
  return std::nullopt;
}

// After the "y", a file that is no longer song or track data, or no longer holds what its
// lengths declare, was changed by another program while the question waited: nothing is
// written from it, and the run ends as one that changed nothing.
EndStatus NoLongerWhole(Console& console, const Found& found, const Status& measured) {
  const bool other_kind =
      found.verdict == Verdict::kNotData || found.verdict == Verdict::kUnsupported;
  const bool cut =
      (found.verdict == Verdict::kBroken && found.status.code() == Status::Code::kTruncated) ||
      measured.code() == Status::Code::kTruncated;
  if (!other_kind && !cut) return std::nullopt;
  return ReportFailure(console, Status::Changed().In(found.name));
}

// Under the lock, after the prompt: the song opened again through the directory the lock
// was taken in and both files tested again, so that what is written comes from one
// reading of each, the newest, of the directory written. A song put in place while the
// prompt waited is held to the same tests as the one asked about.
EndStatus ReadAgain(Console& console, Front& front, Sources& sources, const Replacement& checked,
                    LockedReplacement& locked) {
  SongFile& song = sources.song;
  TrackFile& track = sources.track;
  // The file the prompt was about, also where the song's name is a link that another
  // program has turned elsewhere since; the messages keep the name the prompt showed.
  const std::string name = song.name;
  const Result<FileId> asked_about = sources.song_id;
  song = ReopenedSong(locked.OpenTarget(), song.target);
  song.name = name;
  if (!song.opened()) return ReportFound(console, song, kSongTexts);
  // A track file from a pipe is read once; its header is behind us.
  Input track_in(track.fd, track.name);
  const bool track_again = track_in.Seek(0).ok();
  if (track_again) track = CheckTrackFile(track_in);
  // Each as read now: the track file's size too, which the commit holds it to.
  sources.song_id = front.Identify(song);
  if (track_again) sources.track_id = front.Identify(track);
  const bool replaced =
      !sources.song_id.ok() || !asked_about.ok() || !SameFile(*asked_about, *sources.song_id);
  // Measured where both are read again and of one version; a difference is told below.
  const bool both_good = song.good() && track.good() &&
                         static_cast<int>(song.header.Version()) == track.header.Version();
  const FormatSizes sizes = SizesOf(song.header.Version());
  Input song_in(song.fd, song.name);
  const Status song_whole = both_good ? MeasureSong(song_in, sizes) : Status();
  const Status track_whole = both_good && track_again
                                 ? MeasureTrackBlock(track_in, sizes, track.new_header.Length())
                                 : Status();
  if (track.verdict != Verdict::kIsStandardInput && song.verdict != Verdict::kIsStandardInput) {
    if (EndStatus end = NoLongerWhole(console, track, track_whole)) return end;
    if (EndStatus end = NoLongerWhole(console, song, song_whole)) return end;
  }
  if (EndStatus end = CheckFound(console, song, track)) return end;
  if (!song_whole.ok()) return ReportFailure(console, song_whole);
  if (!track_whole.ok()) return ReportFailure(console, track_whole);
  if (!replaced) return std::nullopt;
  if (EndStatus end = CheckPlace(console, front, sources)) return end;
  sources.song_id = front.Identify(song);
  return CheckSurroundings(console, front, sources, checked);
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

// After the "y": the lock, the second reading, the new song written and put in place.
int Replace(Console& console, Front& front, Sources& sources, Replacement& replacement, int t) {
  SongFile& song = sources.song;
  TrackFile& track = sources.track;
  Result<std::unique_ptr<LockedReplacement>> locked =
      replacement.Lock([&](const std::string& held) { SayWaiting(console, held); });
  if (!locked.ok()) {
    front.Refusing();
    return ReportFailure(console, Status(locked.status()).ShownAs(song.target, song.name),
                         Stream::kOut);
  }
  if (EndStatus end = ReadAgain(console, front, sources, replacement, **locked)) {
    front.Refusing();
    return *end;
  }
  // What is replaced and what is read must be what this run read, up to the commit.
  (*locked)->Watch(song.target, sources.song_id.ok() ? *sources.song_id : FileId{}, false);
  const Result<FileId>& track_id = sources.track_id;
  if (track_id.ok() && track_id->regular) (*locked)->Watch(track.name, *track_id, true);

  Result<std::unique_ptr<NewContent>> made = (*locked)->Create(song.fd, true);
  if (!made.ok()) {
    front.Refusing();
    return ReportFailure(console, made.status(), Stream::kOut);
  }
  NewContent& content = **made;
  Output out(content.fd(), content.path());
  Status status = WriteNewSong(console, song, track, t, out);
  // A listing nobody could see is a run nobody could follow: nothing is put in place.
  if (status.ok() && console.Failed()) return kExitFailure;
  if (status.ok()) status = content.Commit(song.fd);
  if (!status.ok()) front.Refusing();
  // A previous backup that could not be put back is named after what failed.
  const int end =
      status.ok() ? kExitOk : ReportFailure(console, status.ShownAs(song.target, song.name));
  ReportLeftBehind(console, content.LeftBehind(), content.BackupLeftAside());
  if (!status.ok()) return end;
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace

int Load(Console& console, Front& front, int t) {
  SongFile song = front.FindSong();
  // Opened only once the song is found: a missing song is reported first.
  TrackFound found = song.opened() ? front.FindTrackFile(console) : TrackFound();
  if (found.end) return *found.end;
  if (EndStatus end = CheckInputsToLoad(console, song, found.track, t)) return *end;
  Sources sources = SourcesOf(front, std::move(song), std::move(found.track));
  if (EndStatus end = CheckPlace(console, front, sources)) return *end;
  // Which files the sources are, each told once for this reading.
  sources.song_id = front.Identify(sources.song);
  sources.track_id = front.Identify(sources.track);
  std::unique_ptr<Replacement> replacement = front.Replace(sources.replaced);
  if (EndStatus end = CheckSurroundings(console, front, sources, *replacement)) return *end;
  if (Status s = replacement->CheckOwnNames(); !s.ok()) return ReportFailure(console, s);
  SayLeftovers(console, replacement->LeftoversToRemove());
  // The song is read afresh under the lock. Held open while the user answers and the lock
  // is waited for, it would keep another run from replacing it, as Windows replaces no
  // name of an open file.
  sources.song.Close();

  const std::string shown_song = console.codec().FileName(sources.song.name);
  const std::string shown_track = console.codec().FileName(sources.track.name);
  if (EndStatus end =
          Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                              console.Format(kMsgConfirm2, shown_track.c_str()))))
    return *end;
  return Replace(console, front, sources, *replacement, t);
}

}  // namespace loader
