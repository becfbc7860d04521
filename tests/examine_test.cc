// songinfo's look at a file, in-process: what the first bytes say, and how the walk over
// the blocks ends, on regular files and on pipes.
#include "songinfo/examine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fdbytes.h"
#include "tests/songbuilder.h"

namespace {

using songlib::Block;
using songlib::FormatVersion;
using songlib::Status;
using songlib::Verdict;

// What one look found. The ending keeps its default value unless the verdict is kGood, so a test
// has to check the verdict first.
struct Look {
  songinfo::Identity id;
  songinfo::Ending ending;  // of the walk, where the kind allowed one
  int listed_as = -1;       // the position the last listed track was told with
};

// Keeps only the position told last; -1 means that no track was listed.
class Recorder : public songlib::WalkListener {
 public:
  void TrackDone(int k, songlib::TrackRole, const songlib::TrackHeader&) override { k_ = k; }
  int k_ = -1;
};

Look LookAt(const std::string& bytes, bool pipe_it) {
  // An anonymous regular file, or a pipe whose size is unknown.
  int fd = pipe_it ? fdbytes::PipeWith(bytes) : fdbytes::FileWith(bytes);
  // A gtest ASSERT can only be used in a function that returns void, so this check lets the run go
  // on.
  EXPECT_GE(fd, 0);
  songlib::Input in(fd);
  // Identify comes first and the walk goes on with the same Input, since the bytes of a pipe
  // cannot be read a second time.
  Look look{songinfo::Identify(in), {}, -1};
  Recorder recorder;
  if (look.id.verdict == Verdict::kGood) look.ending = songinfo::WalkBlocks(in, look.id, recorder);
  look.listed_as = recorder.k_;
  close(fd);
  return look;
}

TEST(ExamineTest, EveryShortHeadIsToldApart) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k2, 5));
  const std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 10, {"Bass", 30, -1});
  struct Case {
    const std::string* file;
    size_t magic, header;  // magic size; header size
    Block::Kind block;
    Verdict whole;
  } cases[] = {
      {&song, 12, 115, Block::Kind::kFileHeader, Verdict::kGood},
      {&track_file, 7, 20, Block::Kind::kTrackFileHeader, Verdict::kGood},
  };
  for (const Case& c : cases) {
    // Every length from an empty file to the whole header is tried, both as a file and as a pipe.
    for (size_t cut = 0; cut <= c.header; ++cut) {
      for (bool pipe_it : {false, true}) {
        songinfo::Identity id = LookAt(c.file->substr(0, cut), pipe_it).id;
        std::string what = "header " + std::to_string(c.header) + " cut " + std::to_string(cut) +
                           (pipe_it ? " pipe" : " file");
        // Without the whole magic nothing tells the file's kind, so it is not called broken.
        if (cut < c.magic) {
          EXPECT_EQ(id.verdict, Verdict::kNotData) << what;
        } else if (cut < c.header) {
          // From the magic on the kind is known, and the status says how much of the header is
          // lacking: a song cut at 12 bytes misses 103 of its 115.
          EXPECT_EQ(id.verdict, Verdict::kBroken) << what;
          EXPECT_EQ(id.status.block().kind, c.block) << what;
          EXPECT_EQ(id.status.missing(), static_cast<int64_t>(c.header - cut)) << what;
        } else {
          // The header alone is enough for a good verdict, though no track data follows it here.
          EXPECT_EQ(id.verdict, c.whole) << what;
        }
      }
    }
  }
}

TEST(ExamineTest, VersionsAsTheLoaderReadsThem) {
  songbuilder::SongPlan v101 = songbuilder::DemoSong(FormatVersion::k1, 5);
  v101.version_text = "1.01";
  std::string tr = songbuilder::BuildTrackFile(FormatVersion::k2, 4, {"Bass", 30, -1});
  // Overwrites the three version digits in a copy of the track file, leaving the rest as built for
  // k2.
  auto with_digits = [&tr](const std::string& digits) {
    std::string t = tr;
    t.replace(songformat::kTrackFileVersionAt, 3, digits);
    return t;
  };
  // An unsupported version must still report the kind of file and its version text as stored.
  struct Case {
    const char* what;
    std::string file;
    Verdict kind;
    bool track_file;
    std::string version_text;
  } cases[] = {
      {"song 1.01", songbuilder::BuildSong(v101), Verdict::kUnsupported, false, "1.01"},
      {"track 002", tr, Verdict::kGood, true, "002"},
      {"track 003", with_digits("003"), Verdict::kUnsupported, true, "003"},
      {"track 000", with_digits("000"), Verdict::kUnsupported, true, "000"},
      // Only the last two digits are read.
      {"track x01", with_digits("x01"), Verdict::kGood, true, "x01"},
  };
  for (const Case& c : cases) {
    Look look = LookAt(c.file, false);
    EXPECT_EQ(look.id.verdict, c.kind) << c.what;
    EXPECT_EQ(look.id.track_file, c.track_file) << c.what;
    EXPECT_EQ(look.id.VersionText(), c.version_text) << c.what;
  }
  // The file was built as k2, so k1 can only come from the digits "01" put into it.
  EXPECT_EQ(LookAt(with_digits("x01"), false).id.version, FormatVersion::k1);
}

TEST(ExamineTest, TrackFileWalkCatchesEveryCutAndCountsWhatFollows) {
  const std::string tr = songbuilder::BuildTrackFile(FormatVersion::k2, 7, {"Bass", 40, -1});
  // The file header takes 20 bytes and the track's header 81, so the data starts at byte 101.
  const size_t data_at = 20 + 81;
  // Starts where the file header is just complete, so that Identify succeeds, and ends three bytes
  // past the track's end to test the trailing count.
  for (size_t cut = 20; cut <= tr.size() + 3; ++cut) {
    std::string file =
        cut <= tr.size() ? tr.substr(0, cut) : tr + std::string(cut - tr.size(), 'x');
    for (bool pipe_it : {false, true}) {
      std::string what = "cut " + std::to_string(cut) + (pipe_it ? " pipe" : " file");
      Look look = LookAt(file, pipe_it);
      ASSERT_EQ(look.id.verdict, Verdict::kGood) << what;
      if (cut < tr.size()) {
        ASSERT_EQ(look.ending.status.code(), Status::Code::kTruncated) << what;
        EXPECT_EQ(look.ending.status.block().kind, Block::Kind::kTrackFileTrack) << what;
        // Until the track's header is whole, only the rest of that header counts as missing: a cut
        // at 50 lacks 51 bytes. After that the count runs to the end of the data.
        size_t end = cut < data_at ? data_at : tr.size();
        EXPECT_EQ(look.ending.status.missing(), static_cast<int64_t>(end - cut)) << what;
        // The track is listed once its header is whole, even if its data is cut short: a cut at
        // 100 lists nothing, one at 101 lists track 7.
        EXPECT_EQ(look.listed_as, cut < data_at ? -1 : 7) << what;
      } else {
        EXPECT_TRUE(look.ending.status.ok()) << what;
        EXPECT_EQ(look.ending.trailing, static_cast<int64_t>(cut - tr.size())) << what;
        EXPECT_EQ(look.listed_as, 7) << what;
      }
    }
  }
}

TEST(ExamineTest, SongWalkCountsTheBytesBehindTheTenthTrack) {
  // The largest trailer exceeds the 65536 bytes a Linux pipe holds by default.
  for (size_t trailer : {size_t{0}, size_t{1}, size_t{200000}}) {
    songbuilder::SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 300);
    // A negative length taken as it stands would move the walk backwards and spoil the trailing
    // count.
    plan.tracks[2].length = -9;  // counts as 0
    plan.trailer = std::string(trailer, 'y');
    for (bool pipe_it : {false, true}) {
      Look look = LookAt(songbuilder::BuildSong(plan), pipe_it);
      ASSERT_EQ(look.id.verdict, Verdict::kGood);
      EXPECT_TRUE(look.ending.status.ok()) << trailer;
      EXPECT_EQ(look.ending.trailing, static_cast<int64_t>(trailer)) << trailer << pipe_it;
      // Positions in a song count from 1, so the last of the ten tracks is told as 10.
      EXPECT_EQ(look.listed_as, 10);
    }
  }
}

}  // namespace
