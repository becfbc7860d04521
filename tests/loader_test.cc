// marvoln end to end: run as a user runs it, in a scratch directory; every stream, status
// and file compared, and on every refusal no file changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <sstream>

#include "tests/endtoend.h"

namespace {

using namespace testing_support;

// Gives each test a fresh directory with the version 1 song b.SNG and the track file a.TR3, whose
// track ドラム has 56 data bytes. Track k of the song has 30 + 3(k - 1) data bytes, so track 4 has 39
// and track 7 has 48. The tests' sizes and missing-byte counts rest on these numbers, so a change
// here has to be carried into them.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    plan_ = songbuilder::DemoSong(FormatVersion::k1, 30, 5);
    song_ = songbuilder::BuildSong(plan_);
    WriteFile(dir_ / "b.SNG", song_);
    track_file_ = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {Cp932("ドラム"), 56, -1});
    WriteFile(dir_ / "a.TR3", track_file_);
  }
  // Runs marvoln inside the scratch directory, answering the question with yes unless told
  // otherwise. Of the fixture it reads only dir_, which lets several threads call it at once. A
  // limit in fsize makes a write fail part way.
  RunResult Load(std::vector<std::string> args, std::string input = "y\n",
                 std::string locale = "C.UTF-8", long fsize = -1) {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = std::move(input);
    options.locale = std::move(locale);
    options.file_size_limit = fsize;
    return RunProgram(kMarvoln, args, options);
  }

  ScratchDir dir_;
  SongPlan plan_;
  std::string song_, track_file_;
};

// The whole of stderr for a load into track 7, from the question to the closing line. The sizes
// are data bytes without headers, and only the target's line has the arrow and the new track. A
// name up to six columns wide is followed by two tabs, a wider one by a single tab.
const std::string kLoadTrack7 =
    "\n受け側の b.SNG ( TRACK  7 ) に、 a.TR3 をＬＯＡＤします。\n"
    "\nこれで良ろしければ Y を入力して下さい。 -> 処理を開始いたします。\n\n"
    "<< a.TR3 >>\t\t\t\t<< b.SNG >>\n\n"
    " Song header\t\t    16 Byte"
    "\n Track  1 Piano\t\t    30 Byte   "
    "\n Track  2 ベース\t\t    33 Byte   "
    "\n Track  3 Drums\t\t    36 Byte   "
    "\n Track  4 ストリングス\t    39 Byte   "
    "\n Track  5 Guitar\t\t    42 Byte   "
    "\n Track  6 ブラス\t\t    45 Byte   "
    "\n Track  7 Synth Lead\t    48 Byte  <-  a.TR3   ドラム     56 Byte"
    "\n Track  8 コーラス\t    51 Byte   "
    "\n Track  9 Pad\t\t    54 Byte   "
    "\n Track 10 効果音\t\t    57 Byte   "
    "\n\t\t\t処理を正常終了します。\n\n";

TEST_F(LoaderTest, FullRunIsExactInEveryLocale) {
  const std::string expected = songbuilder::ExpectedLoad(plan_, song_, 7, track_file_);
  // A check on the expectation itself: both tracks have a header of the same size, so only the
  // data counts, 48 bytes out and 56 in.
  EXPECT_EQ(expected.size(), song_.size() - 48 + 56);
  for (std::string locale : {"C.UTF-8", "C", "ja_JP.SJIS"}) {
    // A missing locale counts as a failure and not as a skip, so a machine without it cannot pass
    // unnoticed; the other locales are still run.
    if (!testing_support::HasLocale(locale)) {
      ADD_FAILURE() << "locale " << locale << " is missing; the CI script makes it";
      continue;
    }
    // The round before has replaced the song, so each locale starts again from the original.
    WriteFile(dir_ / "b.SNG", song_);
    RunResult r = Load({"b", "7", "a.TR3"}, "y\n", locale);
    EXPECT_EQ(r.status, 0) << locale;
    EXPECT_EQ(r.out, "") << locale;
    // The Shift_JIS locale gets the same text in CP932; in the C locale the output stays UTF-8,
    // byte for byte.
    EXPECT_EQ(r.err, locale == "ja_JP.SJIS" ? Convert(kLoadTrack7, "CP932") : kLoadTrack7)
        << locale;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), expected) << locale;
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song_) << locale;
    // The exact list also proves that no temporary file is left behind.
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG"}));
  }
}

TEST_F(LoaderTest, EveryRefusalChangesNothing) {
  SongPlan v2 = songbuilder::DemoSong(FormatVersion::k2, 30);
  SongPlan bad_version = plan_;
  bad_version.version_text = "3.00";
  // The question as it is printed before an answer is read. Only the cases that get as far as the
  // question expect it; the others must be refused without asking.
  const std::string ask = AskLoad("b.SNG", 3, "a.TR3");
  const std::string usage =
      "\nUSAGE: " + kMarvoln + "  rec.[SNG] recTR# send.TRn \n( Version 1.00  DATE:91/09/30 )\n";
  // Each case is one refusal with its exact output. The cases also fix the order of the checks: a
  // missing song is reported before a track number out of range. In the last one the file has 13
  // of the header's 20 bytes, so 7 are missing.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // written before the run; "" deletes
    std::string input;
    // Several refusals end with 0, such as track 11, a file of the wrong kind or the answer n, so
    // the status alone does not tell a refusal from a load; the text and the unchanged files do.
    int status;
    std::string out, err;
  } cases[] = {
      {"two arguments", {"b", "3"}, {}, "", 0, "", usage},
      {"song missing",
       {"c", "3", "a.TR3"},
       {},
       "",
       255,
       "",
       "\n受け側ファイル c.SNG が見つかりません\n"},
      {"song missing wins over track 11",
       {"c", "11", "a.TR3"},
       {},
       "",
       255,
       "",
       "\n受け側ファイル c.SNG が見つかりません\n"},
      {"track file without its extension",
       {"b", "3", "a"},
       {},
       "",
       255,
       "",
       "\nトラックデータ a がオープン出来ません\n"},
#ifndef _WIN32
      // A name longer than the system keeps is never a missing file (Linux).
      {"song name too long",
       {std::string(300, 'q'), "3", "a.TR3"},
       {},
       "",
       255,
       "",
       "\n=== " + std::string(300, 'q') + ".SNG は名前が長すぎます（File name too long） ===\n"},
      {"track file name too long",
       {"b", "3", std::string(300, 't') + ".TR3"},
       {},
       "",
       255,
       "",
       "\n=== " + std::string(300, 't') + ".TR3 は名前が長すぎます（File name too long） ===\n"},
#endif
      {"track 11",
       {"b", "11", "a.TR3"},
       {},
       "",
       0,
       "",
       "\nトラック指定 11 が間違いです（１≦１０）\n"},
      {"not a track file",
       {"b", "3", "b.SNG"},
       {},
       "",
       0,
       "",
       "\n=== ﾄﾗｯｸﾃﾞｰﾀ b.SNG は QUILDEXで作成されたデータではありません ===\n"},
      {"not song data",
       {"b", "3", "a.TR3"},
       {{"b.SNG", std::string(300, 'z')}},
       "",
       0,
       "",
       "\n=== 受け側 b.SNG がＳＮＧデータではありません ===\n"},
      {"bad version",
       {"b", "3", "a.TR3"},
       {{"b.SNG", songbuilder::BuildSong(bad_version)}},
       "",
       255,
       "",
       "\nＳＮＧデータのバージョンが正しくありません。\n"},
      {"versions differ",
       {"b", "3", "a.TR3"},
       {{"b.SNG", songbuilder::BuildSong(v2)}},
       "",
       255,
       "",
       "\nb.SNG と a.TR3 の、ＳＮＧデータのバージョンが同じではありません。\n"
       "b.SNG ファイルのＳＮＧバージョンは 2 です。\n"
       "a.TR3 ファイルのＳＮＧバージョンは 1 です。\n"},
      {"answer n", {"b", "3", "a.TR3"}, {}, "n\n", 0, "", ask + kAbort},
      {"input closed", {"b", "3", "a.TR3"}, {}, "", 0, "", ask + kAbort},
      {"truncated track file header",
       {"b", "3", "a.TR3"},
       {{"a.TR3", "QUILDEX1.0001"}},
       "",
       255,
       "",
       "\n=== a.TR3 が「ヘッダ」の途中で終わっています（7 バイト不足） ===\n"},
  };
  // Both files are written anew for each case, since a case may have put its own bytes in their
  // place.
  for (const Case& c : cases) {
    WriteFile(dir_ / "b.SNG", song_);
    WriteFile(dir_ / "a.TR3", track_file_);
    for (const auto& [name, bytes] : c.files) WriteFile(dir_ / name, bytes);
    // Taken after the case's own files are in place, so that the comparison shows only what the
    // run did.
    auto before = Snapshot(dir_.path());
    RunResult r = Load(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
  }
}

// The temporary file's name is taken by a directory that cannot simply be removed. The error is
// expected on stdout, unlike the refusals above, which leave stdout empty, and stderr must end
// with kStart.
TEST_F(LoaderTest, TemporaryFileThatCannotBeMade) {
  ASSERT_EQ(mkdir((dir_ / "marvoln.tmp").c_str(), 0755), 0);
  WriteFile(dir_ / "marvoln.tmp/keep", "x");  // a directory, and not empty: not stale
  auto before = Snapshot(dir_.path());
  RunResult r = Load({"b", "3", "a.TR3"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "\nmarvoln.tmp ファイルがオープン出来ません\n");
  EXPECT_TRUE(r.err.ends_with(kStart)) << r.err;
  EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "");
}

// Takes tracks out with quildex and puts them back with marvoln, in both format versions, with
// different lengths in the two songs so that every later block has to move.
TEST_F(LoaderTest, RoundTripBetweenPositionsAndVersions) {
  for (FormatVersion v : {FormatVersion::k1, FormatVersion::k2}) {
    SongPlan from = songbuilder::DemoSong(v, 70, 1);
    SongPlan into = songbuilder::DemoSong(v, 20, 2);
    const std::string from_song = songbuilder::BuildSong(from);
    const std::string into_song = songbuilder::BuildSong(into);
    WriteFile(dir_ / "from.SNG", from_song);
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    ASSERT_EQ(RunProgram(kQuildex, {"from", "3"}, options).status, 0);
    ASSERT_EQ(RunProgram(kQuildex, {"from", "10"}, options).status, 0);
    const std::string tr3 = ReadFile(dir_ / "from.TR3");
    // Tracks 7, 1 and 10 cover a middle position and both ends. The file of track 10 ends in TR0,
    // as the extension has room for one digit only.
    for (auto [t, file] : {std::pair{7, "from.TR3"}, {1, "from.TR3"}, {10, "from.TR0"}}) {
      // Starts each load from the same song, which is also what the backup must then hold.
      WriteFile(dir_ / "into.SNG", into_song);
      RunResult r = Load({"into", std::to_string(t), file});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(dir_ / "into.SNG"),
                songbuilder::ExpectedLoad(into, into_song, t, ReadFile(dir_ / file)))
          << "version " << static_cast<int>(v) << " track " << t;
      EXPECT_EQ(ReadFile(dir_ / "into.BAK"), into_song);
    }
    // Saved from track 3 and loaded into 7, the track's block comes out as it went in.
    WriteFile(dir_ / "into.SNG", into_song);
    ASSERT_EQ(Load({"into", "7", "from.TR3"}).status, 0);
    WriteFile(dir_ / "into.BAK", "");
    ASSERT_EQ(RunProgram(kQuildex, {"into", "7"}, options).status, 0);
    // The first 20 bytes are the track file's own header and are left out; the comparison covers
    // the track's header and its data.
    EXPECT_EQ(ReadFile(dir_ / "into.TR7").substr(20), tr3.substr(20));
  }
}

// The first and the last track have a neighbour on one side only: track 1 comes straight after the
// song header's line, and behind track 10 only the closing text may follow.
TEST_F(LoaderTest, TargetEntriesAtTheEnds) {
  RunResult first = Load({"b", "1", "a.TR3"});
  ASSERT_EQ(first.status, 0);
  EXPECT_NE(first.err.find(" Song header\t\t    16 Byte\n Track  1 Piano\t\t    30 Byte  <-  a.TR3"
                           "   ドラム     56 Byte\n Track  2 ベース"),
            std::string::npos)
      << first.err;
  // The first load changed the song; without this the second listing would show 56 bytes for track
  // 1.
  WriteFile(dir_ / "b.SNG", song_);
  RunResult last = Load({"b", "10", "a.TR3"});
  ASSERT_EQ(last.status, 0);
  EXPECT_TRUE(last.err.ends_with(
      "\n Track 10 効果音\t\t    57 Byte  <-  a.TR3   ドラム     56 Byte" + kDone))
      << last.err;
}

// The backup is the song as it was just before the latest run, not the oldest one: after the
// second load it holds the first load's result. The second run names the song with its extension,
// which must lead to the same file.
TEST_F(LoaderTest, TwoRunsKeepThePreviousSongAsBackup) {
  ASSERT_EQ(Load({"b", "2", "a.TR3"}).status, 0);
  const std::string after_first = ReadFile(dir_ / "b.SNG");
  ASSERT_EQ(Load({"b.SNG", "9", "a.TR3"}).status, 0);
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), after_first);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG"}));
}

// The song lies in another directory and has a lower-case extension: it is found from the bare
// name, and its backup is spelled .bak to match.
TEST_F(LoaderTest, SongElsewhereKeepsItsModeAndItsTemporaryBesideIt) {
  SKIP_WITHOUT(Need::kPosixModes);
  ASSERT_EQ(mkdir((dir_ / "songs").c_str(), 0755), 0);
  WriteFile(dir_ / "songs/mysong.sng", song_);
  // An unusual mode, so that a new file made with default permissions would be noticed.
  ASSERT_EQ(chmod((dir_ / "songs/mysong.sng").c_str(), 0640), 0);
  RunResult r = Load({"songs/mysong", "5", "a.TR3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("<< a.TR3 >>\t\t\t\t<< songs/mysong.sng >>"), std::string::npos);
  EXPECT_EQ(ListDir(dir_ / "songs"), (std::vector<std::string>{"mysong.bak", "mysong.sng"}));
  EXPECT_EQ(ReadFile(dir_ / "songs/mysong.bak"), song_);
  EXPECT_EQ(ReadFile(dir_ / "songs/mysong.sng"),
            songbuilder::ExpectedLoad(plan_, song_, 5, track_file_));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "songs/mysong.sng").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing may appear in the current directory either; the b.SNG there is the fixture's and plays
  // no part.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.SNG", "songs"}));
}

// The new song needs more than 1235 bytes, ten track headers of 80 and 435 bytes of data before
// anything else, so a limit of 1000 stops the write part way. By then the question has been
// answered, yet the song and the old backup must both survive.
TEST_F(LoaderTest, FailedWriteLeavesSongAndBackupAsTheyWere) {
  SKIP_WITHOUT(Need::kFileSizeLimit);
  WriteFile(dir_ / "b.BAK", "the backup of an earlier run");
  auto before = Snapshot(dir_.path());
  RunResult r = Load({"b", "4", "a.TR3"}, "y\n", "C.UTF-8", 1000);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("\nmarvoln.tmp ファイルに書き込めません（File too large）\n"))
      << r.err;
  EXPECT_EQ(r.err.find("処理を正常終了"), std::string::npos);
  EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "");
}

TEST_F(LoaderTest, TruncatedInputChangesNothing) {
  // Every block has an 80-byte header. Track 8 is 80 + 51 = 131 bytes, of which 90 are kept, so 41
  // are missing; track 4 is 80 + 39 = 119, and 81 kept leave 38. The track being replaced must be
  // complete too, although its data is not used. In the track file 50 of 56 data bytes leave 6,
  // and 40 of 80 header bytes leave 40.
  struct Case {
    const char* what;
    std::string song, track_file, message;
  } cases[] = {
      {"song cut in track 8",
       song_.substr(0, static_cast<size_t>(songbuilder::TrackOffset(plan_, 8) + 90)), track_file_,
       "\n=== b.SNG が「Track 8」の途中で終わっています（41 バイト不足） ===\n"},
      {"song cut in the replaced track",
       song_.substr(0, static_cast<size_t>(songbuilder::TrackOffset(plan_, 4) + 81)), track_file_,
       "\n=== b.SNG が「Track 4」の途中で終わっています（38 バイト不足） ===\n"},
      {"track data cut", song_, track_file_.substr(0, 20 + 80 + 50),
       "\n=== a.TR3 が「トラックのブロック」の途中で終わっています（6 バイト不足） ===\n"},
      {"track header cut", song_, track_file_.substr(0, 20 + 40),
       "\n=== a.TR3 が「トラックのブロック」の途中で終わっています（40 バイト不足） ===\n"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "b.SNG", c.song);
    WriteFile(dir_ / "a.TR3", c.track_file);
    auto before = Snapshot(dir_.path());
    RunResult r = Load({"b", "4", "a.TR3"});
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;  // refused before the prompt
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
  }
}

// marvoln reads the track file's header together with the length behind it, songinfo
// one after the other: a file cut anywhere in them is still one cut, told alike by both.
TEST_F(LoaderTest, CutTrackFileIsToldAsSonginfoTellsIt) {
  // Below 20 bytes the count runs to the end of the file header, so 19 leaves 1. From 20 on it
  // runs to the end of the 80-byte track header: 23 leaves 77. At 24 the length field is complete,
  // but the data it declares is still not counted, so 76 are missing and not 132.
  struct Case {
    size_t length;
    std::string message;
  } cases[] = {
      {10, "\n=== a.TR3 が「ヘッダ」の途中で終わっています（10 バイト不足） ===\n"},
      {19, "\n=== a.TR3 が「ヘッダ」の途中で終わっています（1 バイト不足） ===\n"},
      {20, "\n=== a.TR3 が「トラックのブロック」の途中で終わっています（80 バイト不足） ===\n"},
      {23, "\n=== a.TR3 が「トラックのブロック」の途中で終わっています（77 バイト不足） ===\n"},
      {24, "\n=== a.TR3 が「トラックのブロック」の途中で終わっています（76 バイト不足） ===\n"},
  };
  RunOptions options;
  options.cwd = dir_.path();
  for (const Case& c : cases) {
    WriteFile(dir_ / "a.TR3", track_file_.substr(0, c.length));
    RunResult loaded = Load({"b", "4", "a.TR3"});
    EXPECT_EQ(loaded.status, 255) << c.length;
    EXPECT_EQ(loaded.err, c.message) << c.length;
    RunResult looked = RunProgram(kSonginfo, {"a.TR3"}, options);
    // songinfo fails with 1 where marvoln gives 255; only the message is shared.
    EXPECT_EQ(looked.status, 1) << c.length;
    EXPECT_EQ(looked.err, c.message) << c.length;
  }
}

// Both links point at victim, so a run that opened one of them for writing instead of removing it
// would overwrite that file. marvoln.old only resembles a temporary name and must be left alone.
TEST_F(LoaderTest, StaleTemporaryFilesAreRemovedNeverFollowed) {
  WriteFile(dir_ / "victim", "must stay");
  WriteFile(dir_ / "marvoln.old", "a file of the user's");
  ASSERT_EQ(symlink("victim", (dir_ / "marvoln.tmp").c_str()), 0);
  ASSERT_EQ(symlink("victim", (dir_ / ".b.SNG.marvoln-old").c_str()), 0);
  // The exact contents after either run: the links and leftovers are gone, and only the backup is
  // new.
  const std::vector<std::string> after = {"a.TR3", "b.BAK", "b.SNG", "marvoln.old", "victim"};
  RunResult r = Load({"b", "6", "a.TR3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "victim"), "must stay");
  EXPECT_EQ(ReadFile(dir_ / "marvoln.old"), "a file of the user's");
  EXPECT_EQ(ListDir(dir_.path()), after);

  // A killed commit's leftovers: the temporary file, and the previous backup kept aside.
  WriteFile(dir_ / "marvoln.tmp", "left by a killed run");
  WriteFile(dir_ / ".b.SNG.marvoln-keep", "the backup before");
  ASSERT_EQ(Load({"b", "6", "a.TR3"}).status, 0);
  EXPECT_EQ(ListDir(dir_.path()), after);
}

// A song reached through a link to a file under the load's own temporary name is the
// user's song: refused before the question, and nothing is removed.
TEST_F(LoaderTest, ASongUnderTheTemporarysNameIsRefusedAndKept) {
  SKIP_WITHOUT(Need::kSymbolicLinks);
  std::filesystem::rename(dir_ / "b.SNG", dir_ / "marvoln.tmp");
  ASSERT_EQ(symlink("marvoln.tmp", (dir_ / "b.SNG").c_str()), 0);
  const std::vector<std::string> before = ListDir(dir_.path());
  RunResult r = Load({"b", "6", "a.TR3"});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.out.find(kPrompt), std::string::npos) << r.out;
  // The message may come on either stream, but it has to name the file that is in the way.
  EXPECT_NE((r.out + r.err).find("marvoln.tmp"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(ReadFile(dir_ / "marvoln.tmp"), song_);
  EXPECT_EQ(ListDir(dir_.path()), before);
}

// Eight runs share one song, one backup name and one temporary name. Two that read the same song
// and wrote it one after the other would lose a track, so the final song must show all eight
// loads.
TEST_F(LoaderTest, LoadersStartedTogetherKeepEachOthersWork) {
  std::vector<std::future<RunResult>> runs;
  for (int t = 1; t <= 8; ++t)
    runs.push_back(std::async(std::launch::async, [this, t] {
      return Load({"b", std::to_string(t), "a.TR3"});
    }));
  std::string expected = song_;
  for (int t = 1; t <= 8; ++t) {
    RunResult r = runs[static_cast<size_t>(t - 1)].get();
    EXPECT_EQ(r.status, 0) << "track " << t << ": " << r.err;
    // Each run replaced one track of whatever song the one before it left.
    SongPlan now = plan_;
    // ExpectedLoad finds the blocks by the plan's lengths, so the plan has to follow the song: for
    // t = 3, tracks 1 and 2 already have 56 bytes instead of 30 and 33. After all eight the song
    // is 448 - 324 = 124 bytes longer.
    for (int k = 1; k < t; ++k) now.tracks[static_cast<size_t>(k - 1)].length = 56;
    expected = songbuilder::ExpectedLoad(now, expected, t, track_file_);
  }
  // Loads commute here: every track ends as the track file's, whatever the order.
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), expected);
  // The backup's bytes are not compared, because they depend on which run came last.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG"}));
}

// Uses strace to make chosen system calls fail, first for a load that must succeed by copying,
// then for one whose final rename fails and must be undone.
TEST_F(LoaderTest, WithoutHardLinksTheBackupIsACopy) {
  SKIP_WITHOUT(Need::kStrace);
  // A file system without hard links (FAT) has no unnamed temporary files either, and
  // answers link() with EPERM. Which openat makes the unnamed file, a plain run tells.
  auto traced = [&](std::vector<std::string> injections, const std::string& log) {
    // The leak checker of a sanitizer build cannot run under a tracer.
    std::vector<std::string> args = {"-f",
                                     "-o",
                                     log,
                                     "-e",
                                     "trace=openat,linkat,rename,renameat,renameat2",
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& inject : injections)
      args.insert(args.end(), {"-e", "inject=" + inject});
    args.insert(args.end(), {kMarvoln, "b", "4", "a.TR3"});
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    return RunProgram(StracePath(), args, options);
  };
  // The logs lie in a directory of their own, so they do not show up in the listing of the songs'
  // directory.
  ScratchDir logs;
  ASSERT_EQ(traced({}, logs / "plain").status, 0);
  // Puts the directory back as it was before the plain run, so that the next run makes the same
  // calls in the same order.
  WriteFile(dir_ / "b.SNG", song_);
  unlink((dir_ / "b.BAK").c_str());
  std::istringstream plain(ReadFile(logs / "plain"));
  int nth = 0;
  for (std::string line; std::getline(plain, line);) {
    // With -f each line of the log starts with a process number, hence the space before the name.
    if (line.find(" openat(") == std::string::npos) continue;
    ++nth;
    if (line.find("O_TMPFILE") != std::string::npos) break;
  }
  // Only that one call is made to fail: if the fifth openat asks for the unnamed file, when=5 hits
  // it and the other opens work as usual.
  const std::string no_unnamed = "openat:error=EOPNOTSUPP:when=" + std::to_string(nth);
  auto load = [&](const std::string& inject_rename) {
    // As FAT through FUSE: no links, and neither an exchange nor a rename that keeps.
    std::vector<std::string> injections = {no_unnamed, "linkat:error=EPERM",
                                           "renameat2:error=EINVAL"};
    // An injection given by the caller comes on top of the missing links; an empty string adds
    // none.
    if (!inject_rename.empty()) injections.push_back(inject_rename);
    return traced(injections, "/dev/null");
  };
  RunResult ok = load("");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), songbuilder::ExpectedLoad(plan_, song_, 4, track_file_));
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song_);

  struct stat st;
  ASSERT_EQ(stat((dir_ / "b.BAK").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // a copy, not a second name of the song

  // The new song cannot take the song's name (the third rename, behind the previous
  // backup's and the copy's): the song and the previous backup stay, the run fails.
  WriteFile(dir_ / "b.SNG", song_);
  // Differs from the song, so a backup already replaced when the rename fails would be noticed.
  WriteFile(dir_ / "b.BAK", "the backup before");
  RunResult failed = load("rename,renameat:error=EIO:when=3");
  EXPECT_EQ(failed.status, 255);
  EXPECT_TRUE(failed.err.ends_with("\nb.SNG ファイルに書き込めません（Input/output error）\n"))
      << failed.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song_);
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), "the backup before");
  // The copy made for the backup and the new song's temporary file must both be gone after the
  // failure.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG"}));
}

}  // namespace

namespace {

// The name has a dot of its own, and .song is not taken for the extension: .SNG is added behind
// it, and the backup changes only that last part. In UTF-8 the name is 7 x 3 + 5 = 26 bytes, 30
// with its extension.
TEST_F(LoaderTest, LongJapaneseNameKeepsItsBackupBesideIt) {
  const std::string name = "日本語の曲たち.song";
  WriteFile(dir_ / (name + ".SNG"), song_);
  unlink((dir_ / "b.SNG").c_str());
  RunResult r = Load({name, "2", "a.TR3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / (name + ".BAK")), song_);
  EXPECT_EQ(ReadFile(dir_ / (name + ".SNG")),
            songbuilder::ExpectedLoad(plan_, song_, 2, track_file_));
}

}  // namespace
