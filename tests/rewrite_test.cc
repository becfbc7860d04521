// The loader's rewrite over in-memory files.
#include "loader/rewrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "songlib/listing.h"
#include "songlib/messages.h"
#include "songlib/songfile.h"
#include "tests/fdbytes.h"
#include "tests/songbuilder.h"

namespace {

using songbuilder::SongPlan;
using songbuilder::TrackPlan;
using songlib::FormatVersion;
using songlib::Status;

// What one call of Rewrite leaves behind. status comes from CheckTrackFile when that check fails
// and from WriteNewSong otherwise; song and listing are read back from the output files once the
// run is over.
struct Rewritten {
  Status status;
  std::string song;  // the new song, FileHeader included
  std::string listing;
};

// Runs the two checks and then the writing, handing the headers the checks return to WriteNewSong.
// A track file that fails its check ends the run there: its status is kept and WriteNewSong is not
// called. t counts the tracks from 1, and v is merely compared with the version found in the song.
Rewritten Rewrite(const std::string& old, const std::string& track_file, int t, FormatVersion v) {
  // From the start of both files, as the loader reads them: the tests, then the new song.
  int song_fd = fdbytes::FileWith(old);
  int track_fd = fdbytes::FileWith(track_file);
  int out_fd = fdbytes::FileWith("");
  int err_fd = fdbytes::FileWith("");
  Rewritten r;
  {
    // The second descriptor is the one that leads somewhere, so the listing lands in err_fd as
    // UTF-8 text.
    songlib::Console console(songlib::TextCodec::ForCodeset("UTF-8"), -1, err_fd, -1);
    songlib::ConsoleListing listing(console, songlib::ConsoleListing::Program::kLoader, "n.TR1");
    songlib::Input song(song_fd), track(track_fd);
    songlib::Output out(out_fd);
    songlib::SongFile found_song = songlib::CheckSong(song);
    EXPECT_TRUE(found_song.good());
    songlib::TrackFile found_track = songlib::CheckTrackFile(track);
    r.status = found_track.status;
    if (found_track.good()) {
      EXPECT_EQ(found_song.header.Version(), v);
      r.status = loader::WriteNewSong(song, found_song.header, track, found_track.new_header, t,
                                      out, listing);
    }
  }
  // The objects built on the descriptors are destroyed by here, which has to come before the files
  // are read back and the descriptors closed.
  r.song = fdbytes::ContentsOf(out_fd);
  r.listing = fdbytes::ContentsOf(err_fd);
  for (int fd : {song_fd, track_fd, out_fd, err_fd}) close(fd);
  return r;
}

// A length of zero or less stands for a block without data, on the old side as on the new. For
// "longer" the new song has the old size less 35 bytes of trailer and 40 of old data, plus 70000:
// 69925 bytes more.
TEST(RewriteTest, ReplacesOneBlockAndPassesTheRestThrough) {
  struct Case {
    const char* what;
    int t;
    int32_t old_length, new_length;
  } cases[] = {
      {"longer", 5, 40, 70000},
      {"empty new track", 1, 40, 0},
      {"negative new length", 10, 40, -3},
      {"negative old length", 4, -9, 12},
      {"both empty", 7, 0, 0},
  };
  for (FormatVersion v : {FormatVersion::k1, FormatVersion::k2}) {
    for (const Case& c : cases) {
      SongPlan plan = songbuilder::DemoSong(v, 25);
      // Length and trailer must be set before BuildSong turns the plan into bytes; ExpectedLoad
      // later needs the same plan. Tracks count from 1, the vector from 0.
      plan.tracks[static_cast<size_t>(c.t - 1)].length = c.old_length;
      plan.trailer = "behind the tenth track: not carried";
      std::string old = songbuilder::BuildSong(plan);
      std::string track_file =
          songbuilder::BuildTrackFile(v, 2, {"New", c.new_length, -1}) + "ignored tail";
      Rewritten r = Rewrite(old, track_file, c.t, v);
      ASSERT_TRUE(r.status.ok()) << c.what;
      EXPECT_EQ(r.song, songbuilder::ExpectedLoad(plan, old, c.t, track_file)) << c.what;
      // Old length, less the old block and the trailer, plus the new block; both blocks
      // have a header of the same size.
      EXPECT_EQ(r.song.size(), old.size() - plan.trailer.size() -
                                   static_cast<size_t>(songformat::DataBytes(c.old_length)) +
                                   static_cast<size_t>(songformat::DataBytes(c.new_length)))
          << c.what;
    }
  }
}

// The names of 100 and 90 characters are both cut to the 76 the header holds, and reading one must
// stop there although no zero byte ends it. Track 3 of a demo song that starts at 5 bytes has 5 +
// 2 * 3 = 11, the length expected in the listing.
TEST(RewriteTest, NamesThatFillTheirHeaderEndWithIt) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 5);
  plan.tracks[2].name = std::string(100, 'O');  // 76 bytes fit, no zero byte
  std::string old = songbuilder::BuildSong(plan);
  std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 1, {std::string(90, 'N'), 4, -1});
  Rewritten r = Rewrite(old, track_file, 3, FormatVersion::k1);
  ASSERT_TRUE(r.status.ok());
  EXPECT_NE(r.listing.find("\n Track  3 " + std::string(76, 'O') + "\t    11 Byte  <-  n.TR1   " +
                           std::string(76, 'N') + "      4 Byte\n Track  4 "),
            std::string::npos)
      << r.listing;
}

// The status must name the file and block that ended early: the track file when its last byte is
// gone, track 10 when the song lacks two. Track 6 is the one replaced, so the second case shows
// that tracks behind the target are checked too.
TEST(RewriteTest, TruncationTellsWhichFile) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 25);
  std::string old = songbuilder::BuildSong(plan);
  std::string track_file = songbuilder::BuildTrackFile(FormatVersion::k2, 2, {"New", 30, -1});
  Rewritten short_track =
      Rewrite(old, track_file.substr(0, track_file.size() - 1), 6, FormatVersion::k2);
  EXPECT_EQ(short_track.status.code(), Status::Code::kTruncated);
  EXPECT_EQ(short_track.status.block().kind, songlib::Block::Kind::kTrackFileTrack);
  EXPECT_EQ(short_track.status.missing(), 1);
  Rewritten short_song = Rewrite(old.substr(0, old.size() - 2), track_file, 6, FormatVersion::k2);
  EXPECT_EQ(short_song.status.code(), Status::Code::kTruncated);
  EXPECT_EQ(short_song.status.block().kind, songlib::Block::Kind::kTrack);
  EXPECT_EQ(short_song.status.block().track, 10);
}

}  // namespace
