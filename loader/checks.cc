/*
 * Decides whether a song and a track file that are already opened may be loaded, and tells the
 * user why not. Each check returns an empty EndStatus to go on or a filled one to stop with, so
 * the first problem met is the one reported. CheckInputsToLoad runs CheckFound, which ends in
 * CheckVersions, and only then measures the contents.
 */
#include "loader/checks.h"

#include <string>

#include "loader/texts.h"
#include "songlib/walk.h"

namespace loader {

using namespace songlib;
using namespace loader::texts;

const FoundTexts kSongTexts = {.missing = kMsgSongMissing,
                               .missing_on = Stream::kErr,
                               .not_regular = kMsgNotRegular,
                               .cannot_open = nullptr,
                               .not_data = kMsgNotSongData};
const FoundTexts kTrackFileTexts = {.missing = kMsgTrackFileUnreadable,
                                    .missing_on = Stream::kErr,
                                    .not_regular = nullptr,
                                    .cannot_open = kMsgTrackFileUnreadable,
                                    .not_data = kMsgNotTrackFile};

// Compares header fields, so both verdicts must have passed first; CheckFound therefore calls it
// last.
EndStatus CheckVersions(Console& console, const SongFile& song, const TrackFile& track) {
  int song_version = static_cast<int>(song.header.Version());
  int track_file_version = track.header.Version();
  if (song_version == track_file_version) return std::nullopt;
  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track = console.codec().FileName(track.name);
  console.Say(Stream::kErr, kMsgVersionsDiffer1, shown_song.c_str(), shown_track.c_str());
  console.Write(Stream::kErr, console.codec().Text(kMsgVersionsDiffer2));
  console.Say(Stream::kErr, kMsgVersionOf, shown_song.c_str(), song_version);
  return EndWith(console, Stream::kErr, kExitFailure, kMsgVersionOf, shown_track.c_str(),
                 track_file_version);
}

EndStatus CheckFound(Console& console, const SongFile& song, const TrackFile& track) {
  // Comes ahead of the track-first order below: a song with this verdict is reported even when the
  // track file has a problem too.
  if (song.verdict == Verdict::kIsStandardInput) return ReportFound(console, song, kSongTexts);
  if (track.verdict == Verdict::kIsStandardInput)
    return ReportFound(console, track, kTrackFileTexts);
  if (EndStatus end = ReportFound(console, track, kTrackFileTexts)) return end;
  if (EndStatus end = ReportFound(console, song, kSongTexts)) return end;
  return CheckVersions(console, song, track);
}

EndStatus CheckInputsToLoad(Console& console, const SongFile& song, const TrackFile& track, int t) {
  // Here the song goes first, unlike in CheckFound: if neither file opened, the song is reported.
  if (!song.opened()) return ReportFound(console, song, kSongTexts);
  if (!track.opened()) return ReportFound(console, track, kTrackFileTexts);
  // Refused with kExitOk although the message goes to the error stream; 0 and kTrackCount + 1 are
  // the nearest refused values.
  if (t < 1 || t > kTrackCount) return EndWith(console, Stream::kErr, kExitOk, kMsgRange, t);
  if (EndStatus end = CheckFound(console, song, track)) return end;
  // The song's sizes also fit the track block, since CheckFound has just shown the versions to be
  // equal.
  const FormatSizes sizes = SizesOf(song.header.Version());
  Input song_in(song.fd, song.name), track_in(track.fd, track.name);
  Status whole = MeasureSong(song_in, sizes);
  // Skipped after a failed song, so `whole` keeps the first failure.
  if (whole.ok()) whole = MeasureTrackBlock(track_in, sizes, track.new_header.Length());
  return whole.ok() ? EndStatus() : ReportFailure(console, whole);
}

}  // namespace loader
