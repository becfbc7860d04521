// The block walk over in-memory files: what it copies, where it stops, what it lists.
#include "songlib/walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "saver/extract.h"
#include "songlib/listing.h"
#include "songlib/songfile.h"
#include "tests/fdbytes.h"
#include "tests/songbuilder.h"

namespace {

using songbuilder::SongPlan;
using songlib::Block;
using songlib::FormatVersion;
using songlib::Status;

// Runs ExtractTrack over songs built in memory and checks the bytes it copies, the status when it
// stops early and the text a listing prints. Each test goes through Extract, which walks the song
// for one target track and hands back the status with whatever reached the output. Expected
// offsets come from the SongPlan, so a test changes the plan before BuildSong and cuts only the
// finished string. Walks count tracks from 1, plan.tracks from 0.
struct Extracted {
  Status status;
  std::string track_file;
};

// Both kinds of input start behind the file header, so the song must hold at least kFileHeaderSize
// bytes: substr throws on a shorter one.
Extracted Extract(const std::string& song, FormatVersion v, int t, bool through_pipe,
                  songlib::WalkListener& listener) {
  // A pipe is an input whose size is not known, read through the buffer.
  const size_t from = songformat::kFileHeaderSize;
  int in_fd = through_pipe ? fdbytes::PipeWith(std::string_view(song).substr(from))
                           : fdbytes::FileWith(song, from);
  int out_fd = fdbytes::FileWith("");
  EXPECT_GE(in_fd, 0);
  songlib::Input in(in_fd);
  songlib::Output out(out_fd);
  Extracted e{saver::ExtractTrack(in, songlib::SizesOf(v), t, out, listener), ""};
  // The output object is still alive here, so ExtractTrack must have written everything out before
  // it returns.
  e.track_file = fdbytes::ContentsOf(out_fd);
  close(in_fd);
  close(out_fd);
  return e;
}

// The end is where track k + 1 would start; k = 10 therefore asks for offset 11, the end of the
// tenth block without the trailer.
std::string BlockOf(const std::string& song, const SongPlan& plan, int k) {
  int64_t from = songbuilder::TrackOffset(plan, k), to = songbuilder::TrackOffset(plan, k + 1);
  return song.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

TEST(WalkTest, ExtractsTheTargetBlockFromFilesAndPipes) {
  for (FormatVersion v : {FormatVersion::k1, FormatVersion::k2}) {
    SongPlan plan = songbuilder::DemoSong(v, 300);
    // Targets 1, 2 and 5 below are the blocks with lengths 0, -7 and 200000; target 10 has to pass
    // over all three.
    plan.tracks[0].length = 0;
    plan.tracks[1].length = -7;
    plan.tracks[4].length = 200000;  // more than one buffer
    plan.trailer = "bytes behind the tenth track are never read";
    std::string song = songbuilder::BuildSong(plan);
    for (bool pipe : {false, true}) {
      for (int t : {1, 2, 5, 10}) {
        songlib::WalkListener quiet;
        Extracted e = Extract(song, v, t, pipe, quiet);
        EXPECT_TRUE(e.status.ok()) << "track " << t << " pipe " << pipe;
        EXPECT_EQ(e.track_file, BlockOf(song, plan, t)) << "track " << t << " pipe " << pipe;
      }
    }
  }
}

// The target is track 4, yet cuts in tracks 5 to 10 must fail too: the walk checks the song beyond
// the block it copies.
TEST(WalkTest, EveryCutOfASongIsCaughtWithItsBlock) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 20);
  std::string song = songbuilder::BuildSong(plan);
  const int64_t size = songbuilder::SongSize(plan);
  for (int64_t cut = songformat::kFileHeaderSize; cut < size; ++cut) {
    // The block the cut falls in, and how many of its bytes are gone.
    Block::Kind kind = Block::Kind::kSongHeader;
    int track = 0;
    int64_t block_end = songbuilder::TrackOffset(plan, 1);
    for (int k = 1; k <= 10 && cut >= songbuilder::TrackOffset(plan, k); ++k) {
      kind = Block::Kind::kTrack;
      track = k;
      block_end = songbuilder::TrackOffset(plan, k + 1);
    }
    for (bool pipe : {false, true}) {
      if (pipe && cut % 7 != 0) continue;  // a sample is enough for the buffered path
      songlib::WalkListener quiet;
      Extracted e =
          Extract(song.substr(0, static_cast<size_t>(cut)), FormatVersion::k1, 4, pipe, quiet);
      ASSERT_EQ(e.status.code(), Status::Code::kTruncated) << cut;
      EXPECT_EQ(e.status.block().kind, kind) << cut;
      EXPECT_EQ(e.status.block().track, track) << cut;
      // A header is short by what it lacks; a data block by what it promised.
      int64_t header_end = kind == Block::Kind::kSongHeader
                               ? songbuilder::SongHeaderOffset() + 66
                               : songbuilder::TrackOffset(plan, track) + 80;
      // A cut 3 bytes into a track's block lacks 77 of the 80 header bytes. A cut exactly 80 bytes
      // in has the header whole and lacks the data up to block_end.
      int64_t expected = cut < header_end ? header_end - cut : block_end - cut;
      EXPECT_EQ(e.status.missing(), expected) << cut;
    }
  }
}

// A song that stands behind its file header, in a file cut at every length, measured
// before the prompt: every cut is told as the walk would tell it, and the song is left
// where it stood, for the walk.
TEST(WalkTest, MeasuringTellsEveryCutOfASong) {
  for (FormatVersion v : {FormatVersion::k1, FormatVersion::k2}) {
    const songformat::Version& sizes = songformat::Of(v);
    SongPlan plan = songbuilder::DemoSong(v, 20);
    plan.tracks[1].length = -7;  // no data
    plan.tracks[2].length = 0;
    plan.tracks[9].length = 1;
    const std::string song = songbuilder::BuildSong(plan);
    const int64_t size = songbuilder::SongSize(plan);
    const auto start = static_cast<int64_t>(songformat::kFileHeaderSize);
    for (int64_t cut = start; cut <= size; ++cut) {
      const std::string what = "version " + std::string(sizes.text) + ", cut at " +
                               std::to_string(cut) + " of " + std::to_string(size);
      // The block the cut falls in, and how many of its bytes are gone: a header's own
      // where it cuts the header, else the data its length promised.
      Block::Kind kind = Block::Kind::kSongHeader;
      int track = 0;
      int64_t header_end =
          songbuilder::SongHeaderOffset() + static_cast<int64_t>(sizes.song_header);
      int64_t block_end = songbuilder::TrackOffset(plan, 1);
      for (int k = 1; k <= 10 && cut >= songbuilder::TrackOffset(plan, k); ++k) {
        kind = Block::Kind::kTrack;
        track = k;
        header_end = songbuilder::TrackOffset(plan, k) + static_cast<int64_t>(sizes.track_header);
        block_end = songbuilder::TrackOffset(plan, k + 1);
      }
      fdbytes::Descriptor fd(fdbytes::FileWith(song.substr(0, static_cast<size_t>(cut)), start));
      ASSERT_GE(fd.fd(), 0);
      songlib::Input in(fd.fd(), "b.SNG");
      Status s = songlib::MeasureSong(in, songlib::SizesOf(v));
      if (cut == size) {
        EXPECT_TRUE(s.ok()) << what;
      } else {
        ASSERT_EQ(s.code(), Status::Code::kTruncated) << what;
        EXPECT_EQ(s.block().kind, kind) << what;
        EXPECT_EQ(s.block().track, track) << what;
        EXPECT_EQ(s.missing(), (cut < header_end ? header_end : block_end) - cut) << what;
        EXPECT_EQ(s.file(), "b.SNG") << what;
      }
      EXPECT_EQ(in.position(), start) << what;
      EXPECT_EQ(lseek(fd.fd(), 0, SEEK_CUR), start) << what;
    }
    // Bytes behind the tenth track are none of the measure's business; a pipe cannot be
    // measured before it is read, so it is told nothing.
    for (bool pipe : {false, true}) {
      const std::string input = pipe ? song.substr(0, song.size() - 3) : song + "trailer";
      fdbytes::Descriptor fd(
          fdbytes::SourceOf(std::string_view(input).substr(songformat::kFileHeaderSize), pipe));
      songlib::Input in(fd.fd(), "b.SNG");
      EXPECT_TRUE(songlib::MeasureSong(in, songlib::SizesOf(v)).ok())
          << sizes.text << (pipe ? ", a pipe" : ", bytes behind it");
    }
  }
}

// A track file that stands behind the new track's length, cut at every length: what is
// missing is counted as the walk counts it, of the header where the cut falls in it, else
// of the data the length promised.
TEST(WalkTest, MeasuringTellsEveryCutOfATrackFile) {
  struct Case {
    const char* what;
    int32_t length;
    int64_t present;  // data bytes there; -1 for all
  } cases[] = {
      {"20 data bytes", 20, -1},
      {"none", 0, -1},
      {"a negative length", -7, -1},
      {"a length far beyond the file", INT32_MAX, 10},
  };
  const auto start =
      static_cast<int64_t>(songformat::kTrackFileHeaderSize + songformat::kLengthSize);
  for (FormatVersion v : {FormatVersion::k1, FormatVersion::k2}) {
    const songformat::Version& sizes = songformat::Of(v);
    for (const Case& c : cases) {
      const std::string track_file =
          songbuilder::BuildTrackFile(v, 3, {"Drums", c.length, c.present});
      const int64_t header_end =
          static_cast<int64_t>(songformat::kTrackFileHeaderSize + sizes.track_header);
      const int64_t block_end = header_end + songformat::DataBytes(c.length);
      // Up to one byte behind the block, which is none of the measure's business.
      const std::string longer = track_file + "x";
      for (int64_t cut = start; cut <= static_cast<int64_t>(longer.size()); ++cut) {
        const std::string what = std::string(sizes.text) + ", " + c.what + ", cut at " +
                                 std::to_string(cut) + " of " + std::to_string(block_end);
        fdbytes::Descriptor fd(
            fdbytes::FileWith(longer.substr(0, static_cast<size_t>(cut)), start));
        ASSERT_GE(fd.fd(), 0);
        songlib::Input in(fd.fd(), "a.TR3");
        Status s = songlib::MeasureTrackBlock(in, songlib::SizesOf(v), c.length);
        const int64_t missing = (cut < header_end ? header_end : block_end) - cut;
        if (missing <= 0) {
          EXPECT_TRUE(s.ok()) << what;
          continue;
        }
        ASSERT_EQ(s.code(), Status::Code::kTruncated) << what;
        EXPECT_EQ(s.missing(), missing) << what;
        EXPECT_EQ(s.block().kind, Block::Kind::kTrackFileTrack) << what;
        EXPECT_EQ(s.file(), "a.TR3") << what;
      }
      // A pipe cannot be measured before it is read.
      fdbytes::Descriptor pipe(
          fdbytes::PipeWith(std::string_view(track_file).substr(static_cast<size_t>(start), 3)));
      songlib::Input in(pipe.fd(), "a.TR3");
      EXPECT_TRUE(songlib::MeasureTrackBlock(in, songlib::SizesOf(v), c.length).ok())
          << sizes.text << ", " << c.what << ", a pipe";
    }
  }
}

// Track 3 declares INT32_MAX bytes but stores 10. Whatever follows counts as its data, so the
// shortfall is the declared length less those 10 and less everything from track 4 on. Target 3
// meets it while copying, target 7 while passing over.
TEST(WalkTest, HugeDeclaredLengthsAreRefusedWithoutReadingThem) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 10);
  plan.tracks[2] = {"Huge", INT32_MAX, 10};
  std::string song = songbuilder::BuildSong(plan);
  songlib::WalkListener quiet;
  for (int t : {3, 7}) {
    Extracted e = Extract(song, FormatVersion::k2, t, false, quiet);
    EXPECT_EQ(e.status.code(), Status::Code::kTruncated);
    EXPECT_EQ(e.status.block().track, 3);
    EXPECT_EQ(e.status.missing(),
              int64_t{INT32_MAX} - 10 -
                  (songbuilder::SongSize(plan) - songbuilder::TrackOffset(plan, 4)));
  }
}

// The listing pieces as the walk prints them, also where a walk stops half-way.
class ListingTest : public ::testing::Test {
 protected:
  std::string Listed(const std::string& song, int t, songlib::ConsoleListing::Program program) {
    int err_fd = fdbytes::FileWith("");
    {
      // The inner scope destroys the listing, then the console it writes to, before the file is
      // read back.
      songlib::Console console(songlib::TextCodec::ForCodeset("UTF-8"), -1, err_fd, -1);
      songlib::ConsoleListing listing(console, program, "x.TR3");
      Extract(song, FormatVersion::k1, t, false, listing);
    }
    std::string out = fdbytes::ContentsOf(err_fd);
    close(err_fd);
    return out;
  }
};

TEST_F(ListingTest, AStopShowsThePieceBeforeIt) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 20);
  std::string song = songbuilder::BuildSong(plan);
  // Three bytes into track k's block the header is incomplete, so the listing ends with the piece
  // printed before the header was read.
  auto cut_in_header = [&](int k) {
    return song.substr(0, static_cast<size_t>(songbuilder::TrackOffset(plan, k) + 3));
  };
  using Program = songlib::ConsoleListing::Program;
  // Up to and including the saver's target the blank stands in the first piece.
  EXPECT_TRUE(Listed(cut_in_header(2), 5, Program::kSaver).ends_with("\n Track  2 "));
  EXPECT_TRUE(Listed(cut_in_header(5), 5, Program::kSaver).ends_with("\n Track  5 "));
  EXPECT_TRUE(Listed(cut_in_header(5), 5, Program::kLoader).ends_with("\n Track  5"));
  EXPECT_TRUE(Listed(cut_in_header(8), 5, Program::kSaver).ends_with("\n Track  8"));
  EXPECT_TRUE(Listed(song.substr(0, 120), 5, Program::kSaver).ends_with(" Song header\t"));
}

}  // namespace
