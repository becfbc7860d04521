// The block walk over in-memory files: what it copies, where it stops, what it lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "saver/extract.h"
#include "songlib/dialogue.h"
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
