#include "saver/save.h"

#include <functional>
#include <memory>
#include <string>

#include "saver/checks.h"
#include "saver/extract.h"
#include "saver/texts.h"
#include "songlib/listing.h"
#include "songlib/messages.h"
#include "songlib/prompt.h"
#include "songlib/walk.h"

namespace saver {

using namespace songlib;
using namespace saver::texts;

namespace {

// The save's extract step: the track file's header for track t of `song`, then the walk
// that copies the track, every block of the song passed to `listener`; `started` once the
// header is written.
Status Extract(
    const SongFile& song, int t, Output& out, WalkListener& listener,
    const std::function<void()>& started = [] {}) {
  const FormatVersion version = song.header.Version();
  const TrackFileHeader header = TrackFileHeader::For(version, t);
  if (Status s = out.Write(header.bytes.data(), header.bytes.size()); !s.ok()) return s;
  started();
  Input in(song.fd, song.name);
  return ExtractTrack(in, SizesOf(version), t, out, listener);
}

// Under the lock the song is tested again, as the question found it: one that another
// program made something else or cut short while the question waited ends the run as one
// that changed nothing. The song stands behind its FileHeader again.
Status TestedAgain(SongFile& song) {
  Input in(song.fd, song.name);
  if (Status s = in.Seek(0); !s.ok()) return s;
  SongFile again = CheckSong(in);
  const bool cut =
      again.verdict == Verdict::kBroken && again.status.code() == Status::Code::kTruncated;
  if (again.verdict == Verdict::kBroken && !cut) return again.status;
  if (!again.good() || again.header.Version() != song.header.Version())
    return Status::Changed().In(song.name);
  Status whole = MeasureSong(in, SizesOf(again.header.Version()));
  if (whole.code() == Status::Code::kTruncated) return Status::Changed().In(song.name);
  song.header = again.header;
  return whole;
}

// Under the lock, the file the track is written to before it takes the track file's name.
Result<std::unique_ptr<NewContent>> MakeTrackFile(Console& console, Front& front,
                                                  Replacement& replacement, SongFile& song,
                                                  const std::string& target) {
  if (Status s = front.CheckReplaceable(target); !s.ok()) return s;
  Result<std::unique_ptr<LockedReplacement>> locked =
      replacement.Lock([&](const std::string& held) { SayWaiting(console, held); });
  if (!locked.ok()) return locked.status();
  if (Status s = TestedAgain(song); !s.ok()) return s;
  // A track file replaced stays its owner's, as a song does.
  return (*locked)->Create(-1, true);
}

}  // namespace

int Save(Console& console, Front& front, int t) {
  SongFile song = front.FindSong();
  if (EndStatus end = CheckSongToSave(console, song, t)) return *end;

  const std::string track_file_name = CompanionName(song.name, TrackExtension(t));
  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track_file = console.codec().FileName(track_file_name);
  // A track file reached through a link is replaced where it stands; the link stays.
  const std::string target = front.StoredName(track_file_name, true);
  // A track file's name that leads to the song itself would put the track in its place.
  Result<FileId> song_id = front.Identify(song), there = front.Identify(target);
  if (song_id.ok() && there.ok() && SameFile(*song_id, *there))
    return EndWith(console, Stream::kErr, kExitFailure, kMsgTrackFileIsTheSong,
                   shown_track_file.c_str(), shown_song.c_str());
  std::unique_ptr<Replacement> replacement = front.Replace({"quildex", target, ""});
  // A link into a directory that is not there is told by the name the user knows.
  if (Status s = replacement->CheckOwnNames(); !s.ok())
    return ReportFailure(console, s.ShownAs(target, track_file_name));
  SayLeftovers(console, replacement->LeftoversToRemove());
  if (EndStatus end =
          Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                              console.Format(kMsgConfirm2, shown_track_file.c_str()))))
    return *end;

  Result<std::unique_ptr<NewContent>> made =
      MakeTrackFile(console, front, *replacement, song, target);
  Status status = made.status();
  if (status.code() == Status::Code::kCannotOpen) {
    front.Refusing();
    return EndWith(console, Stream::kErr, kExitFailure, kMsgCannotOpen, shown_track_file.c_str());
  }
  if (made.ok()) {
    NewContent& content = **made;
    Output out(content.fd(), track_file_name);
    ConsoleListing listing(console, ConsoleListing::Program::kSaver, shown_track_file);
    status = Extract(song, t, out, listing, [&] {
      console.Say(Stream::kErr, kMsgRoute, shown_song.c_str(), shown_track_file.c_str());
    });
    console.Flush();
    // A listing nobody could see is a run nobody could follow: nothing is put in place.
    if (status.ok() && console.Failed()) return kExitFailure;
    if (status.ok()) status = content.Commit(-1);
    ReportLeftBehind(console, content.LeftBehind(), false);
  }
  if (!status.ok()) {
    front.Refusing();
    return ReportFailure(console, status.ShownAs(target, track_file_name));
  }
  song.Close();
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

EndStatus TakeTrack(Console& console, const SongFile& song, int t, Output& out) {
  if (EndStatus end = CheckSongToSave(console, song, t)) return end;
  WalkListener quiet;
  if (Status s = Extract(song, t, out, quiet); !s.ok()) return ReportFailure(console, s);
  return std::nullopt;
}

}  // namespace saver
