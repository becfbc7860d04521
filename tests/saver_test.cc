// quildex end to end: run as a user runs it, in a scratch directory, every stream, status
// and file compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "tests/columns.h"
#include "tests/endtoend.h"

namespace {

using namespace testing_support;

// What a confirmed save of track 3 of DemoSong(k1, 50) prints, in UTF-8.
const std::string kSaveTrack3 =
    "\n送り側の demo.SNG ( TRACK  3 ) を、 demo.TR3 にＳＡＶＥします。\n"
    "\nこれで良ろしければ Y を入力して下さい。 -> 処理を開始いたします。\n\n"
    "<< demo.SNG >>\t\t\t\t<< demo.TR3 >>\n\n"
    " Song header\t\t    16 Byte"
    "\n Track  1 Piano\t\t    50 Byte   "
    "\n Track  2 ベース\t\t    53 Byte   "
    "\n Track  3 Drums\t\t    56 Byte     ->  demo.TR3"
    "\n Track  4 ストリングス\t    59 Byte   "
    "\n Track  5 Guitar\t\t    62 Byte   "
    "\n Track  6 ブラス\t\t    65 Byte   "
    "\n Track  7 Synth Lead\t    68 Byte   "
    "\n Track  8 コーラス\t    71 Byte   "
    "\n Track  9 Pad\t\t    74 Byte   "
    "\n Track 10 効果音\t\t    77 Byte   "
    "\n\t\t\t処理を正常終了します。\n\n";

// Gives each test a scratch directory of its own, as gtest builds a new fixture for every TEST_F.
// The usual order is PutSong, then Save, then a comparison of the written track file with what
// ExpectedSave derives from the plan and song_.
class SaverTest : public ::testing::Test {
 protected:
  // Keeps the bytes in song_ as well as on disk, so the expected track file is worked out from the
  // song written last. A second call replaces song_, and expectations for an earlier song no
  // longer hold after it.
  void PutSong(const SongPlan& plan, const std::string& name = "demo.SNG") {
    song_ = songbuilder::BuildSong(plan);
    WriteFile(dir_ / name, song_);
  }
  // Runs quildex inside the scratch directory, so relative names in args are looked up there. The
  // default input answers the prompt with Y; tests that should end before the prompt can pass an
  // empty one.
  RunResult Save(std::vector<std::string> args, std::string input = "y\n",
                 std::string locale = "C.UTF-8") {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = std::move(input);
    options.locale = std::move(locale);
    return RunProgram(kQuildex, args, options);
  }

  ScratchDir dir_;
  std::string song_;
};

// The locale changes the encoding of the console text and nothing else: the track file must have
// the same bytes in all three runs. The second and third run replace the demo.TR3 of the run
// before.
TEST_F(SaverTest, FullRunIsExactInEveryLocale) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  PutSong(plan);
  struct Case {
    std::string locale;
    std::string expected_err;
  } cases[] = {
      {"C.UTF-8", kSaveTrack3},
      {"C", kSaveTrack3},  // no Japanese in ASCII: the texts stay UTF-8
      {"ja_JP.SJIS", Convert(kSaveTrack3, "CP932")},
  };
  for (const Case& c : cases) {
    if (!testing_support::HasLocale(c.locale)) {
      // A missing locale fails the test but does not end it, so the remaining locales are still
      // tried.
      ADD_FAILURE() << "locale " << c.locale << " is missing; the CI script makes it";
      continue;
    }
    RunResult r = Save({"demo", "3"}, "y\n", c.locale);
    EXPECT_EQ(r.status, 0) << c.locale;
    EXPECT_EQ(r.out, "") << c.locale;
    EXPECT_EQ(r.err, c.expected_err) << c.locale;
    EXPECT_EQ(ReadFile(dir_ / "demo.TR3"), songbuilder::ExpectedSave(plan, song_, 3)) << c.locale;
    // Two names and no more: a run may not leave a working file behind.
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"demo.SNG", "demo.TR3"}));
  }
}

// The expected text is spelled out in bytes, so this check does not depend on Convert as the full
// run does. Track 11 is refused before the prompt, which is why no input is given.
TEST_F(SaverTest, ShiftJisTextsAreTheOldBytes) {
  if (!testing_support::HasLocale("ja_JP.SJIS")) GTEST_SKIP() << "no ja_JP.SJIS locale";
  PutSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  RunResult r = Save({"demo", "11"}, "", "ja_JP.SJIS");
  // "トラック指定 11 が間違いです（１≦１０）" as the old console showed it.
  EXPECT_EQ(r.err,
            "\n\x83\x67\x83\x89\x83\x62\x83\x4e\x8e\x77\x92\xe8 11 \x82\xaa\x8a\xd4\x88\xe1"
            "\x82\xa2\x82\xc5\x82\xb7\x81\x69\x82\x50\x81\x85\x82\x50\x82\x4f\x81\x6a\n");
}

// The cases fix which stream and status belong to which ending. A song that cannot be found or
// opened reports on standard output with 255; usage, a wrong track, data of another kind and a
// declined prompt report on standard error with 0; a wrong version uses standard error with 255.
// The song is looked for before the track is judged, and a track that is no number counts as 0.
TEST_F(SaverTest, EveryEndBeforeWritingChangesNothing) {
  struct Case {
    const char* what;
    std::string song;  // bytes of demo.SNG; empty for none
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out, err;
  };
  SongPlan v101 = songbuilder::DemoSong(FormatVersion::k1, 50);
  v101.version_text = "1.01";
  const std::string good = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  // Ends that come after the question show its full text first, followed by the abort message.
  const std::string ask = AskSave("demo.SNG", 3, "demo.TR3");
  Case cases[] = {
      {"no arguments",
       good,
       {},
       "",
       0,
       "",
       "\nUSAGE: " + kQuildex + "  send.[SNG] sendTR#\n( Version 1.00  DATE:91/09/30 )\n"},
      {"one argument",
       good,
       {"demo"},
       "",
       0,
       "",
       "\nUSAGE: " + kQuildex + "  send.[SNG] sendTR#\n( Version 1.00  DATE:91/09/30 )\n"},
      {"song missing",
       "",
       {"demo", "3"},
       "",
       255,
       "\n送り側ファイル demo.SNG が見つかりません\n",
       ""},
      {"song missing wins over track 0",
       "",
       {"demo", "0"},
       "",
       255,
       "\n送り側ファイル demo.SNG が見つかりません\n",
       ""},
#ifndef _WIN32
      // A name longer than the system keeps is never a missing file (Linux).
      {"song name too long",
       "",
       {std::string(300, 'q'), "3"},
       "",
       255,
       "\n=== " + std::string(300, 'q') + ".SNG は名前が長すぎます（File name too long） ===\n",
       ""},
#endif
      {"track 11", good, {"demo", "11"}, "", 0, "", "\nトラック指定 11 が間違いです（１≦１０）\n"},
      {"track -1", good, {"demo", "-1"}, "", 0, "", "\nトラック指定 -1 が間違いです（１≦１０）\n"},
      {"track x", good, {"demo", "x"}, "", 0, "", "\nトラック指定 0 が間違いです（１≦１０）\n"},
      {"not song data",
       std::string(200, 'x'),
       {"demo", "3"},
       "",
       0,
       "",
       "\n=== 送り側 demo.SNG がＳＮＧデータではありません ===\n"},
      {"empty file",
       std::string(),
       {"demo.SNG", "3"},
       "",
       0,
       "",
       "\n=== 送り側 demo.SNG がＳＮＧデータではありません ===\n"},
      {"version 1.01",
       songbuilder::BuildSong(v101),
       {"demo", "3"},
       "",
       255,
       "",
       "\nＳＮＧデータのバージョンが正しくありません。\n"},
      {"answer n", good, {"demo", "3"}, "n\n", 0, "", ask + kAbort},
      {"empty answer", good, {"demo", "3"}, "\n", 0, "", ask + kAbort},
      {"input closed", good, {"demo", "3"}, "", 0, "", ask + kAbort},
  };
  for (const Case& c : cases) {
    // A directory per case, not dir_, because a demo.SNG left by an earlier case would be found by
    // the cases that need it missing.
    ScratchDir dir;
    // The empty-file case writes an empty song; the missing-song cases write none.
    bool put = !c.song.empty() || std::string(c.what) == "empty file";
    if (put) WriteFile(dir / "demo.SNG", c.song);
    RunOptions options;
    options.cwd = dir.path();
    options.input = c.input;
    RunResult r = RunProgram(kQuildex, c.args, options);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // The directory must be as it was before the run: the song alone if one was put there,
    // otherwise empty.
    EXPECT_EQ(ListDir(dir.path()),
              put ? std::vector<std::string>{"demo.SNG"} : std::vector<std::string>{})
        << c.what;
  }
}

// Arguments after the track number are ignored, and "yes" counts as Y. Track 10 goes to the
// extension TR0, its last digit.
TEST_F(SaverTest, FirstAndLastTrackOfBothVersions) {
  for (FormatVersion v : {FormatVersion::k1, FormatVersion::k2}) {
    SongPlan plan = songbuilder::DemoSong(v, 40);
    PutSong(plan);
    RunResult first = Save({"demo", "1", "extra", "args"}, "yes\n");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("\n Song header\t\t    16 Byte\n Track  1 Piano\t\t    40 Byte"
                             "     ->  demo.TR1\n Track  2 ベース"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir_ / "demo.TR1"), songbuilder::ExpectedSave(plan, song_, 1));

    RunResult last = Save({"demo.SNG", "10"});
    ASSERT_EQ(last.status, 0) << last.err;
    // Track 10 of a song that starts at 40 bytes has 40 + 9 * 3 = 67 bytes, the number the listing
    // must show.
    EXPECT_NE(last.err.find("<< demo.SNG >>\t\t\t\t<< demo.TR0 >>"), std::string::npos);
    EXPECT_NE(last.err.find("\n Track 10 効果音\t\t    67 Byte     ->  demo.TR0" + kDone),
              std::string::npos);
    std::string tr0 = ReadFile(dir_ / "demo.TR0");
    EXPECT_EQ(tr0, songbuilder::ExpectedSave(plan, song_, 10));
    size_t t_size = songformat::Of(v).track_header;
    // A track file is a 20-byte head, the track header and the data. With headers of 80 and 81
    // bytes this makes 167 bytes for k1 and 168 for k2.
    EXPECT_EQ(tr0.size(), 20 + t_size + 67);
    // The text fills 15 of the 20 bytes and zeros the rest. The two versions differ in its 13th
    // character alone. The zeros are appended as a counted string, since a literal converted to
    // std::string would end at the first one.
    EXPECT_EQ(tr0.substr(0, 20),
              std::string(v == FormatVersion::k1 ? "QUILDEX1.000110" : "QUILDEX1.000210") +
                  std::string(5, '\0'));
  }
}

// Puts the odd values into one song so that a single listing shows them next to each other. Track
// 3, the one saved, has the negative length, which covers the file written for it as well.
TEST_F(SaverTest, OddLengthsAndNames) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 10);
  plan.song_data_length = -5;                           // counts as 0
  plan.tracks[1] = {"", 0, -1};                         // empty name gets the extra tab
  plan.tracks[2] = {"Six666", -100, -1};                // 6 bytes: extra tab
  plan.tracks[3] = {"Seven77", 1234567, -1};            // 7 bytes: none; seven columns
  plan.tracks[4] = {std::string(77, 'N'), 12, -1};      // fills its field: no zero byte
  plan.tracks[5] = {"\x1b]0;pwned\x07\x1b[2J", 1, -1};  // escapes never reach the terminal
  PutSong(plan);
  RunResult r = Save({"demo", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Lengths are listed as stored, -5 and -100, even though they count as no data. They are set to
  // six columns, and 1234567 simply runs one wider. In the name of track 6 each of the three
  // control bytes becomes one question mark, while the printable rest stays.
  EXPECT_NE(r.err.find(" Song header\t\t    -5 Byte\n Track  1 Piano\t\t    10 Byte   "
                       "\n Track  2 \t\t     0 Byte   "
                       "\n Track  3 Six666\t\t  -100 Byte     ->  demo.TR3"
                       "\n Track  4 Seven77\t1234567 Byte   "
                       "\n Track  5 " +
                       std::string(77, 'N') +
                       "\t    12 Byte   "
                       "\n Track  6 ?]0;pwned??[2J\t     1 Byte   "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir_ / "demo.TR3"), songbuilder::ExpectedSave(plan, song_, 3));
  EXPECT_EQ(ReadFile(dir_ / "demo.TR3").size(), 20u + 81u);  // negative length: no data
}

// A song that ends early is refused wherever the cut lies, even behind the track asked for, and
// the old demo.TR3 must survive. Save still sends its Y, so an error text equal to the message
// alone proves that no prompt came first.
TEST_F(SaverTest, TruncatedSongIsRefusedAndKeepsThePreviousTrackFile) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  const std::string whole = songbuilder::BuildSong(plan);
  // at is the size the song is cut to, block the name the message must give, and missing the bytes
  // that block lacks. In track 3, 80 bytes of header and 20 of its 56 data bytes are there, so 36
  // are missing. A cut inside a track header counts the header alone, as the length of the data is
  // not known yet: 80 - 5 = 75 for track 10.
  struct Cut {
    int64_t at;
    std::string block;
    int64_t missing;
  } cuts[] = {
      {100, "ファイルヘッダ", 15},
      {songbuilder::SongHeaderOffset() + 10, "Song header", 56},
      {songbuilder::TrackOffset(plan, 3) + 80 + 20, "Track 3", 36},  // inside the target
      {songbuilder::TrackOffset(plan, 10) + 5, "Track 10", 75},      // behind the target
      {songbuilder::TrackOffset(plan, 11) - 1, "Track 10", 1},
  };
  for (const Cut& cut : cuts) {
    // Song and track file are both written anew for every cut, so no round depends on what the one
    // before left.
    WriteFile(dir_ / "demo.SNG", whole.substr(0, static_cast<size_t>(cut.at)));
    WriteFile(dir_ / "demo.TR3", "previous");
    RunResult r = Save({"demo", "3"});
    EXPECT_EQ(r.status, 255) << cut.at;
    std::string message = "\n=== demo.SNG が「" + cut.block + "」の途中で終わっています（" +
                          std::to_string(cut.missing) + " バイト不足） ===\n";
    // Refused before the prompt: the headers tell, whatever the size.
    EXPECT_EQ(r.err, message) << cut.at;
    EXPECT_EQ(ReadFile(dir_ / "demo.TR3"), "previous") << cut.at;
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"demo.SNG", "demo.TR3"}));
  }
}

// Track 3 has 5006 bytes of data here, well over the limit of 1000, so writing fails partway and
// after the prompt. The old track file has to stay whole, and the unfinished new one must not
// remain in the directory.
TEST_F(SaverTest, FailedWriteKeepsThePreviousTrackFile) {
  SKIP_WITHOUT(Need::kFileSizeLimit);
  PutSong(songbuilder::DemoSong(FormatVersion::k1, 5000));
  WriteFile(dir_ / "demo.TR3", "previous");
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  // The limit is set for the started program, not for this process, which has already written a
  // larger song.
  options.file_size_limit = 1000;
  RunResult r = RunProgram(kQuildex, {"demo", "3"}, options);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("\ndemo.TR3 ファイルに書き込めません（File too large）\n")) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "demo.TR3"), "previous");
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"demo.SNG", "demo.TR3"}));
}

// A directory in the place of demo.TR3 makes the save fail even for a user whom file modes do not
// stop.
TEST_F(SaverTest, TrackFileThatCannotBeWritten) {
  PutSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  ASSERT_EQ(mkdir((dir_ / "demo.TR3").c_str(), 0755), 0);
  RunResult r = Save({"demo", "3"});
  EXPECT_EQ(r.status, 255);
  // The message follows the start text directly, so the failure shows before the first line of the
  // listing is printed.
  EXPECT_TRUE(r.err.ends_with(kStart + "\ndemo.TR3 ファイルがオープン出来ません\n")) << r.err;
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"demo.SNG", "demo.TR3"}));
}

// The extension xyz gives way to the one the song really has. The track file goes beside the song,
// not into the current directory, and its extension takes the lower case of the song's.
TEST_F(SaverTest, SongElsewhereAndInLowerCase) {
  ASSERT_EQ(mkdir((dir_ / "songs").c_str(), 0755), 0);
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 30);
  PutSong(plan, "songs/mysong.sng");
  RunResult r = Save({"songs/mysong.xyz", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("<< songs/mysong.sng >>\t\t\t\t<< songs/mysong.tr4 >>"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "songs/mysong.tr4"), songbuilder::ExpectedSave(plan, song_, 4));
  EXPECT_EQ(ListDir(dir_ / "songs"), (std::vector<std::string>{"mysong.sng", "mysong.tr4"}));
}

// A new track file gets the mode any newly created file would have, for example 0644 under a umask
// of 022. A replaced one keeps the mode it had, so a user's chmod outlives the next save.
TEST_F(SaverTest, ReplacedTrackFileKeepsItsModeAndNewOneFollowsUmask) {
  SKIP_WITHOUT(Need::kPosixModes);
  PutSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  ASSERT_EQ(Save({"demo", "2"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "demo.TR2").c_str(), &st), 0);
  // umask can be read only by setting it, so the old value is put back at once. The mask belongs
  // to the whole process and is inherited by started programs; no Save may run between these two
  // calls.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  ASSERT_EQ(chmod((dir_ / "demo.TR2").c_str(), 0640), 0);
  ASSERT_EQ(Save({"demo", "2"}).status, 0);
  ASSERT_EQ(stat((dir_ / "demo.TR2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// All eight savers write the same bytes, so it does not matter which one finishes last. What
// counts is that none fails because of another, and that neither a mixed file nor a leftover
// remains.
TEST_F(SaverTest, SaversStartedTogetherLeaveOneCompleteTrackFile) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 300000);  // runs that overlap
  PutSong(plan);
  WriteFile(dir_ / "demo.TR3", "previous");
  // The futures are kept here because the destructor of one from std::async waits for its thread;
  // dropping them in the loop would run the savers one after the other. The threads share this
  // fixture, which works because Save reads dir_ and changes no member.
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [this] { return Save({"demo", "3"}); }));
  for (auto& run : runs) {
    RunResult r = run.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with(kDone)) << r.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "demo.TR3"), songbuilder::ExpectedSave(plan, song_, 3));
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"demo.SNG", "demo.TR3"}));
}

}  // namespace

namespace {

// Names people give files today: long, with dots, in any case, in UTF-8 or Shift_JIS.
TEST_F(SaverTest, TodaysNamesFindTheirSongs) {
  SKIP_WITHOUT(Need::kRawByteNames);
  const std::string utf8_dir = "曲たち", utf8 = "曲たち/日本語の曲";
  const std::string sjis = Convert("日本語の曲", "CP932");
  ASSERT_EQ(mkdir((dir_ / utf8_dir).c_str(), 0755), 0);
  // For each argument, the song it must find and the track file that follows from it. A full name
  // is tried before the old rule, which cuts the name to eight characters: verylongname finds
  // verylong.SNG. 252 letters would fit Linux's limit of 255 bytes by themselves, but with .SNG
  // they make 256. The capital TR goes with SNG and also with the mixed Sng.
  struct Case {
    std::string file;  // the song as it is on disk
    std::string argument, track_file;
  } cases[] = {
      {utf8 + ".SNG", utf8, utf8 + ".TR2"},
      {utf8 + ".SNG", utf8 + ".SNG", utf8 + ".TR2"},
      {sjis + ".sng", sjis, sjis + ".tr2"},
      {"longsongname.SNG", "longsongname", "longsongname.TR2"},
      {"my.song.SNG", "my.song.SNG", "my.song.TR2"},
      {"my.song.SNG", "my.song", "my.song.TR2"},
      {"Mixed.Sng", "Mixed.Sng", "Mixed.TR2"},
      // The old rule still finds what only it finds.
      {"verylong.SNG", "verylongname", "verylong.TR2"},
      {"song.SNG", "song.xyz", "song.TR2"},
      // A name too long for the system names no file, and the old rule's name is looked for.
      {"aaaaaaaa.SNG", std::string(252, 'a'), "aaaaaaaa.TR2"},
      {"aaaaaaaa.SNG", std::string(300, 'a') + ".SNG", "aaaaaaaa.TR2"},
  };
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 40);
  for (const Case& c : cases) {
    PutSong(plan, c.file);
    RunResult r = Save({c.argument, "2"});
    EXPECT_EQ(r.status, 0) << c.argument << "\n" << r.err;
    EXPECT_NE(r.err.find("<< " + c.file + " >>\t\t\t\t<< " + c.track_file + " >>"),
              std::string::npos)
        << c.argument << "\n"
        << r.err;
    EXPECT_EQ(ReadFile(dir_ / c.track_file), songbuilder::ExpectedSave(plan, song_, 2))
        << c.argument;
    // Both files go before the next case, or a song left here could be found in place of the one
    // that case is about.
    unlink((dir_ / c.file).c_str());
    unlink((dir_ / c.track_file).c_str());
  }
  // Where nothing is found, the name asked for is shown whole.
  RunResult missing = Save({utf8, "2"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, "\n送り側ファイル " + utf8 + ".SNG が見つかりません\n");
}

// Control bytes are replaced on the screen alone; the files on disk keep their raw names. Both
// streams are covered: the listing goes to standard error, the message about a missing song to
// standard output.
TEST_F(SaverTest, FileNamesReachNoTerminalAsControls) {
  SKIP_WITHOUT(Need::kControlsInNames);
  const std::string hostile = "\x1b]0;owned\x07";
  PutSong(songbuilder::DemoSong(FormatVersion::k1, 40), hostile + ".SNG");
  RunResult r = Save({hostile, "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_NE(r.err.find("<< ?]0;owned?.SNG >>\t\t\t\t<< ?]0;owned?.TR4 >>"), std::string::npos)
      << r.err;
  // The track file is looked up under the raw bytes, since its name comes from the song's real
  // name and not from the one shown.
  EXPECT_TRUE(Exists(dir_ / (hostile + ".TR4")));
  RunResult missing = Save({"\x1b[2J", "4"});
  EXPECT_EQ(missing.out, "\n送り側ファイル ?[2J.SNG が見つかりません\n");
}

}  // namespace

namespace {

// Help and version go to standard output with status 0, and the arguments behind them are ignored.
// Both programs run through the same steps, with three arguments where a song is looked for, as
// kMarvoln takes three.
TEST(OptionsTest, HelpAndVersionAsTheFirstArgumentOnly) {
  ScratchDir dir;
  RunOptions options;
  options.cwd = dir.path();
  struct Case {
    std::string program, usage;
  } programs[] = {
      {kQuildex, "\nUSAGE: " + kQuildex + "  send.[SNG] sendTR#\n"},
      {kMarvoln, "\nUSAGE: " + kMarvoln + "  rec.[SNG] recTR# send.TRn \n"},
  };
  for (const Case& p : programs) {
    std::string name = p.program.substr(p.program.rfind('/') + 1);
    RunResult help = RunProgram(p.program, {"--help"}, options);
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(help.err, "") << name;
    EXPECT_TRUE(help.out.starts_with(p.usage)) << name << "\n" << help.out;
    EXPECT_NE(help.out.find("終了ステータス"), std::string::npos) << name;
    options.locale = "ja_JP.SJIS";
    EXPECT_EQ(RunProgram(p.program, {"--help"}, options).out, Convert(help.out, "CP932")) << name;
    // Set back before the searches below, which look for UTF-8 text, and before the next program's
    // help, which Convert takes as UTF-8.
    options.locale = "C.UTF-8";

    RunResult version = RunProgram(p.program, {"--version", "x", "3"}, options);
    EXPECT_EQ(version.status, 0) << name;
    EXPECT_EQ(version.out, name + " (songtools) " PROJECT_VERSION_TEXT "\n");

    // "--" ends the options; later, --help is an argument like any other.
    RunResult song = RunProgram(p.program, {"--", "--help", "3", "x.TR3"}, options);
    EXPECT_EQ(song.status, 255) << name;
    EXPECT_NE((song.out + song.err).find("--help.SNG が見つかりません"), std::string::npos) << name;
    RunResult later = RunProgram(p.program, {"song", "--help", "x.TR3"}, options);
    EXPECT_NE((later.out + later.err).find("song.SNG が見つかりません"), std::string::npos) << name;
  }
}

// The help fits a terminal or a console of 80 columns, a full-width character counted two,
// as shown when the program is called by its name.
TEST(OptionsTest, HelpFitsEightyColumns) {
  ScratchDir dir;
  RunOptions options;
  options.cwd = dir.path();
  for (const std::string& program : {kQuildex, std::string(MARVOLN_PATH)}) {
    RunResult help = RunProgram(program, {"--help"}, options);
    ASSERT_EQ(help.status, 0) << program;
    // The usage line repeats the path the program was started by, so its width would depend on the
    // build directory. The path is swapped for the bare name before the lines are measured.
    std::string shown = help.out;
    const std::string name = program.substr(program.find_last_of("/\\") + 1);
    for (size_t at; (at = shown.find(program)) != std::string::npos;)
      shown.replace(at, program.size(), name);
    // Comparing with an empty string makes a failure print the lines that are too wide. The limit
    // of 79 leaves the last of the 80 columns free.
    EXPECT_EQ(testing_support::LinesWiderThan(shown, 79), "") << name;
  }
}

}  // namespace
