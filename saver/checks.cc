#include "saver/checks.h"

#include "saver/texts.h"
#include "songlib/walk.h"

namespace saver {

using namespace songlib;
using namespace saver::texts;

const FoundTexts kSongTexts = {.missing = kMsgSongMissing,
                               .missing_on = Stream::kOut,
                               .not_regular = kMsgNotRegular,
                               .cannot_open = nullptr,
                               .not_data = kMsgNotSongData};

EndStatus CheckSongToSave(Console& console, const SongFile& song, int t) {
  // The missing song is reported before the track number is looked at.
  if (!song.opened()) return ReportFound(console, song, kSongTexts);
  if (t < 1 || t > kTrackCount) return EndWith(console, Stream::kErr, kExitOk, kMsgRange, t);
  if (EndStatus end = ReportFound(console, song, kSongTexts)) return end;
  // A song cut short is refused before the prompt: its headers tell.
  Input in(song.fd, song.name);
  if (Status whole = MeasureSong(in, SizesOf(song.header.Version())); !whole.ok())
    return ReportFailure(console, whole);
  return std::nullopt;
}

}  // namespace saver
