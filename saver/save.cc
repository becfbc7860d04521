#include "saver/save.h"

#include <string>

#include "saver/checks.h"
#include "saver/extract.h"
#include "saver/texts.h"
#include "songlib/dialogue.h"

namespace saver {

using namespace songlib;
using namespace saver::texts;

namespace {

// The track file's header, for track t of a song of this version.
Status WriteHeader(Output& out, FormatVersion version, int t) {
  TrackFileHeader header = TrackFileHeader::For(version, t);
  return out.Write(header.bytes.data(), header.bytes.size());
}

// Under the lock, the file the track is written to before it takes the track file's name,
// and the song read again.
Result<Output> MakeTrackFile(Console& console, RunFiles& files, const std::string& target,
                             int song_fd) {
  if (Status s = files.CheckReplaceable(target); !s.ok()) return s;
  if (Status s = files.Lock([&](const std::string& held) { SayWaiting(console, held); }); !s.ok())
    return s;
  if (Status s = TakeBack(song_fd); !s.ok()) return s;
  // A track file replaced stays its owner's, as a song does.
  return files.Create(-1, true);
}

}  // namespace

int Save(Console& console, RunFiles& files, int t) {
  SongFile song = files.FindSong();
  if (EndStatus end = CheckSongToSave(console, song, t)) return *end;

  const std::string track_file_name = CompanionName(song.name, TrackExtension(t));
  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track_file = console.codec().FileName(track_file_name);
  // A track file reached through a link is replaced where it stands; the link stays.
  const std::string target = files.Target(track_file_name);
  // A track file's name that leads to the song itself would put the track in its place.
  Result<FileId> song_id = files.IdOfOpened(song.fd), there = files.IdOfName(target);
  if (song_id.ok() && there.ok() && SameFile(*song_id, *there))
    return EndWith(console, Stream::kErr, kExitFailure, kMsgTrackFileIsTheSong,
                   shown_track_file.c_str(), shown_song.c_str());
  files.Replaces({"quildex", target, ""});
  // A link into a directory that is not there is told by the name the user knows.
  if (Status s = files.CheckOwnNames(); !s.ok())
    return ReportFailure(console, s.ShownAs(target, track_file_name));
  SayLeftovers(console, files.LeftoversToRemove());
  SayBackupKeptAside(console, song.target, false);
  // Not held while the user answers and the lock is waited for, as a load holds none: on
  // Windows it would keep every load of the song from its commit.
  LetGoForNow(song.fd);
  if (EndStatus end =
          Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                              console.Format(kMsgConfirm2, shown_track_file.c_str()))))
    return *end;

  Result<Output> made = MakeTrackFile(console, files, target, song.fd);
  Status status = made.status();
  if (status.code() == Status::Code::kCannotOpen) {
    files.Refusing();
    return EndWith(console, Stream::kErr, kExitFailure, kMsgCannotOpen, shown_track_file.c_str());
  }
  if (made.ok()) {
    Output out(made->fd(), track_file_name);
    Input in(song.fd, song.name);
    const FormatVersion version = song.header.Version();
    status = WriteHeader(out, version, t);
    if (status.ok()) {
      console.Say(Stream::kErr, kMsgRoute, shown_song.c_str(), shown_track_file.c_str());
      ConsoleListing listing(console, ConsoleListing::Program::kSaver, shown_track_file);
      status = ExtractTrack(in, SizesOf(version), t, out, listing);
    }
    console.Flush();
    // A listing nobody could see is a run nobody could follow: nothing is put in place.
    if (status.ok() && console.Failed()) return kExitFailure;
    if (status.ok()) status = files.Commit(-1);
    ReportLeftBehind(console, files.LeftBehind(), false);
  }
  if (!status.ok()) {
    files.Refusing();
    return ReportFailure(console, status.ShownAs(target, track_file_name));
  }
  song.Close();
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

int TakeTrack(Console& console, RunFiles& files, int t) {
  SongFile song = files.FindSong();
  if (EndStatus end = CheckSongToSave(console, song, t)) return *end;
  const std::string track_file_name = CompanionName(song.name, TrackExtension(t));
  files.Replaces({"quildex", files.Target(track_file_name), ""});
  Result<Output> made = files.Create(-1, true);
  Status status = made.status();
  if (made.ok()) {
    Output out(made->fd(), track_file_name);
    Input in(song.fd, song.name);
    const FormatVersion version = song.header.Version();
    status = WriteHeader(out, version, t);
    WalkListener quiet;
    if (status.ok()) status = ExtractTrack(in, SizesOf(version), t, out, quiet);
    if (status.ok()) status = files.Commit(-1);
  }
  if (!status.ok()) {
    files.Refusing();
    return ReportFailure(console, status);
  }
  return kExitOk;
}

}  // namespace saver
