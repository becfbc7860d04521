// songinfo end to end: run as a user runs it, in a scratch directory; every stream and
// status compared, and no file changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <sstream>

#include "tests/columns.h"
#include "tests/endtoend.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The listing of DemoSong(_, 50), in UTF-8: the saver's, with no track singled out.
const std::string kDemoListing =
    " Song header\t\t    16 Byte"
    "\n Track  1 Piano\t\t    50 Byte   "
    "\n Track  2 ベース\t\t    53 Byte   "
    "\n Track  3 Drums\t\t    56 Byte   "
    "\n Track  4 ストリングス\t    59 Byte   "
    "\n Track  5 Guitar\t\t    62 Byte   "
    "\n Track  6 ブラス\t\t    65 Byte   "
    "\n Track  7 Synth Lead\t    68 Byte   "
    "\n Track  8 コーラス\t    71 Byte   "
    "\n Track  9 Pad\t\t    74 Byte   "
    "\n Track 10 効果音\t\t    77 Byte   "
    "\n";

// The expected title line of a song. Its first newline ends the line and the second leaves a blank
// one, so kDemoListing, which opens without a newline, can be appended directly. Size is a
// parameter of its own because a damaged file is announced with the bytes it has: the song plus
// "extra" is expected as song.size() + 5.
std::string SongLine(const std::string& name, const std::string& version, int64_t size) {
  return "<< " + name + " >>\tＳＮＧデータ  バージョン " + version + "\t" + std::to_string(size) +
         " Byte\n\n";
}

std::string Size(const std::string& bytes) { return std::to_string(bytes.size()); }

class SonginfoTest : public ::testing::Test {
 protected:
  // Runs songinfo with the scratch directory as its working directory, so arguments are names
  // relative to dir_ and appear in the output just as short. Tests that need a time limit or a
  // shell around the program fill in RunOptions themselves.
  RunResult Info(std::vector<std::string> args, std::string locale = "C.UTF-8") {
    RunOptions options;
    options.cwd = dir_.path();
    options.locale = std::move(locale);
    return RunProgram(kSonginfo, args, options);
  }
  // Googletest builds a new fixture for each test, so the files of one test are not there in the
  // next.
  ScratchDir dir_;
};

TEST_F(SonginfoTest, ListsSongsOfBothVersionsByteForByteInEveryLocale) {
  const std::string one = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  const std::string two = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k2, 50, 2));
  WriteFile(dir_ / "one.SNG", one);
  WriteFile(dir_ / "two.SNG", two);
  // The lone newline makes the blank line between two listings. It stands between files only:
  // nothing follows the last one.
  const std::string expected =
      SongLine("one.SNG", "1.00", static_cast<int64_t>(one.size())) + kDemoListing + "\n" +
      SongLine("two.SNG", "2.00", static_cast<int64_t>(two.size())) + kDemoListing;
  // The plain C locale still expects UTF-8; only the Shift_JIS locale changes the bytes, and there
  // the whole expected text is converted at once.
  for (std::string locale : {"C.UTF-8", "C", "ja_JP.SJIS"}) {
    if (!testing_support::HasLocale(locale)) {
      // A missing locale counts as a failure, not a skip, yet the loop goes on so that the
      // remaining locales are still compared.
      ADD_FAILURE() << "locale " << locale
                    << " is missing; run through ctest, which makes it "
                       "(with the Debian package locales) and sets LOCPATH";
      continue;
    }
    // One song is named without its extension and one with it; both must be announced by the full
    // file name.
    RunResult r = Info({"one", "two.SNG"}, locale);
    EXPECT_EQ(r.status, 0) << locale << r.err;
    EXPECT_EQ(r.err, "") << locale;
    EXPECT_EQ(r.out, locale == "ja_JP.SJIS" ? Convert(expected, "CP932") : expected) << locale;
  }

  // The saver's own listing of the same song, its target entry made ordinary.
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  // The saver writes its listing to standard error, between the title line, which ends in ">>" and
  // a blank line, and kDone. Adding 4 steps over those four characters, so the cut starts at "
  // Song header".
  std::string saved = RunProgram(kQuildex, {"one", "3"}, options).err;
  size_t from = saved.find(">>\n\n") + 4, to = saved.find(kDone);
  ASSERT_NE(to, std::string::npos) << saved;
  std::string listing = saved.substr(from, to - from);
  // Track 3 is the one being saved, so its entry alone carries the arrow and the target's name.
  // With that removed, the entry must equal an ordinary one, trailing blanks included.
  listing.erase(listing.find("  ->  one.TR3"), std::string("  ->  one.TR3").size());
  // The piece cut out before kDone lacks the newline that ends kDemoListing, hence the one added
  // here.
  EXPECT_EQ(listing + "\n", kDemoListing);
}

TEST_F(SonginfoTest, TrackFileShowsVersionDigitsTrackNameAndLength) {
  // The name goes into the file as CP932 bytes and is expected back in UTF-8, so this also covers
  // the conversion on reading.
  const std::string tr7 =
      songbuilder::BuildTrackFile(FormatVersion::k2, 7, {Cp932("ドラム"), 56, -1});
  // Two edges at once: track 10, whose extension has the digit 0, and a track without data. The
  // name is seven columns wide and is followed by one tab, where the six columns of ドラム are
  // followed by two.
  const std::string tr0 = songbuilder::BuildTrackFile(FormatVersion::k1, 10, {"Seven77", 0, -1});
  WriteFile(dir_ / "a.TR7", tr7);
  WriteFile(dir_ / "b.TR0", tr0);
  RunResult r = Info({"a.TR7", "b.TR0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "<< a.TR7 >>\tトラックデータ  バージョン 2.00 ( TRACK  7 から )\t" + Size(tr7) +
                       " Byte\n\n Track  7 ドラム\t\t    56 Byte   \n"
                       "\n<< b.TR0 >>\tトラックデータ  バージョン 1.00 ( TRACK 10 から )\t" +
                       Size(tr0) + " Byte\n\n Track 10 Seven77\t     0 Byte   \n");
}

// The table gives each damaged file a directory of its own; the second half then mixes good and
// bad arguments in a single run. Damage found after the headers were accepted still leaves the
// listing on standard output, while a file whose kind, version or file header is refused prints
// nothing there.
TEST_F(SonginfoTest, EachProblemIsReportedAndNothingIsWritten) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  const std::string song = songbuilder::BuildSong(plan);
  SongPlan v101 = plan;
  v101.version_text = "1.01";
  const std::string tr = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"Drums", 56, -1});
  std::string tr003 = tr;
  // Overwrites the three version digits in place, so the file keeps its length and the version is
  // the only thing wrong with it.
  tr003.replace(songformat::kTrackFileVersionAt, 3, "003");
  auto cut = [&song](int64_t at) { return song.substr(0, static_cast<size_t>(at)); };
  // Each pass moves `end` to the next newline. Pass 0 stops behind the song header's entry and
  // pass k behind track k's, so listed_to(4) takes five passes. The newline itself is left out,
  // and callers add it.
  auto listed_to = [&](int k) {  // the listing up to and including track k's entry
    size_t end = 0;
    for (int i = 0; i <= k; ++i) end = kDemoListing.find('\n', end + 1);
    return kDemoListing.substr(0, end);
  };
  // Past track 4's 80-byte header and 20 bytes into its data. The track has 59 bytes, so 39 are
  // missing, the number in the message. As the header is whole, the track's entry is still listed.
  const int64_t in_track4 = songbuilder::TrackOffset(plan, 4) + 80 + 20;
  // Only 3 of the 80 header bytes remain, so 77 are missing. Name and length cannot be read, and
  // the listing ends with the bare track number.
  const int64_t in_header6 = songbuilder::TrackOffset(plan, 6) + 3;
  struct Case {
    const char* what;
    std::string file;  // the bytes of the file named by `name`; none where empty
    std::string name;
    std::string out, err;
  } cases[] = {
      {"cut in track 4's data", cut(in_track4), "demo.SNG",
       SongLine("demo.SNG", "1.00", in_track4) + listed_to(4) + "\n",
       "\n=== demo.SNG が「Track 4」の途中で終わっています（39 バイト不足） ===\n"},
      {"cut in track 6's header", cut(in_header6), "demo.SNG",
       SongLine("demo.SNG", "1.00", in_header6) + listed_to(5) + "\n Track  6\n",
       "\n=== demo.SNG が「Track 6」の途中で終わっています（77 バイト不足） ===\n"},
      {"cut in the file header", cut(50), "demo.SNG", "",
       "\n=== demo.SNG が「ファイルヘッダ」の途中で終わっています（65 バイト不足） ===\n"},
      {"bytes behind track 10", song + "extra", "demo.SNG",
       SongLine("demo.SNG", "1.00", static_cast<int64_t>(song.size()) + 5) + kDemoListing,
       "\n=== demo.SNG の「Track 10」の後ろに 5 バイトの余分なデータがあります ===\n"},
      {"not song data", "#!/bin/sh\necho hello\n", "hello.sh", "",
       "\n=== hello.sh はＳＮＧデータとトラックデータのどちらでもありません ===\n"},
      {"empty file", "", "empty.SNG", "",
       "\n=== empty.SNG はＳＮＧデータとトラックデータのどちらでもありません ===\n"},
      {"song version 1.01", songbuilder::BuildSong(v101), "demo.SNG", "",
       "\n=== demo.SNG のＳＮＧデータのバージョン 1.01 が正しくありません ===\n"},
      {"track file version 003", tr003, "a.TR3", "",
       "\n=== a.TR3 のトラックデータのバージョン 003 が正しくありません ===\n"},
      {"track file cut in its data", tr.substr(0, tr.size() - 6), "a.TR3",
       "<< a.TR3 >>\tトラックデータ  バージョン 1.00 ( TRACK  3 から )\t" +
           std::to_string(tr.size() - 6) + " Byte\n\n Track  3 Drums\t\t    56 Byte   \n",
       "\n=== a.TR3 が「トラックのブロック」の途中で終わっています（6 バイト不足） ===\n"},
      {"bytes behind the track file's block", tr + "x", "a.TR3",
       "<< a.TR3 >>\tトラックデータ  バージョン 1.00 ( TRACK  3 から )\t" + Size(tr + "x") +
           " Byte\n\n Track  3 Drums\t\t    56 Byte   \n",
       "\n=== a.TR3 の「トラックのブロック」の後ろに 1 バイトの余分なデータがあります ===\n"},
  };
  // A fresh directory for each case lets the last check demand that the file is the only entry, so
  // a temporary file left behind would show.
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / c.name, c.file);
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = RunProgram(kSonginfo, {c.name}, options);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(ReadFile(dir / c.name), c.file) << c.what;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{c.name}) << c.what;
  }

  // A bad file among good ones: each is reported in its turn, the good ones in full.
  WriteFile(dir_ / "good.SNG", song);
  WriteFile(dir_ / "bad.SNG", cut(in_track4));
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0755), 0);
  // Taken once the folder and both songs exist, so that any difference afterwards comes from
  // songinfo.
  const Tree before = Snapshot(dir_.path());
  // "good" and "good.SNG" are the same file and must be listed twice. "nothere" is looked for
  // under two names and its message gives both; "nothere.SNG" already has the extension and is
  // reported alone.
  RunResult r = Info({"good", "bad", "nothere", "nothere.SNG", "folder", "good.SNG"});
  EXPECT_EQ(r.status, 1);
  const std::string good =
      SongLine("good.SNG", "1.00", static_cast<int64_t>(song.size())) + kDemoListing;
  // The arguments that cannot be listed add no blank line here: the second good listing follows
  // the bad one at the usual distance. The first newline behind listed_to(4) ends the entry, the
  // second separates the files.
  EXPECT_EQ(r.out,
            good + "\n" + SongLine("bad.SNG", "1.00", in_track4) + listed_to(4) + "\n\n" + good);
  EXPECT_EQ(r.err,
            "\n=== bad.SNG が「Track 4」の途中で終わっています（39 バイト不足） ===\n"
            "\nnothere も nothere.SNG も見つかりません\n"
            "\nnothere.SNG ファイルが見つかりません\n"
            "\nfolder ファイルが読めません（Is a directory）\n");
  EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "");
}

// Four situations in turn: a FIFO without a writer, one being written, one held open by a silent
// writer, and a device behind a link. The time limit turns a run that hangs into status 128 +
// SIGKILL, which is checked first so that a hang is told apart from a wrong message.
TEST_F(SonginfoTest, FifoOrDeviceIsNeverWaitedOnAndAFifoBeingWrittenIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in its file system";
#else
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  ASSERT_EQ(mkfifo((dir_ / "p.SNG").c_str(), 0644), 0);
  const std::string fifo = "\n=== p.SNG は通常のファイルではありません（FIFO） ===\n";
  for (const std::string argument : {"p", "p.SNG"}) {
    RunOptions options;
    options.cwd = dir_.path();
    options.kill_after = 5s;
    RunResult r = RunProgram(kSonginfo, {argument}, options);
    ASSERT_NE(r.status, 128 + SIGKILL) << argument << ": still waiting after 5 s";
    EXPECT_EQ(r.status, 1) << argument;
    EXPECT_EQ(r.out, "") << argument;
    EXPECT_EQ(r.err, fifo) << argument;
  }
  // A FIFO somebody writes to is read as any pipe.
  WriteFile(dir_ / "demo.SNG", song);
  RunOptions options;
  options.cwd = dir_.path();
  options.kill_after = 5s;
  // After -c and its script, the shell takes the next argument as $0, which is how the program's
  // path gets in. The background cat blocks in its open until a reader comes; the sleep gives it
  // time to get there, since a FIFO without a writer is refused. The status is saved before
  // `wait`, which would overwrite it.
  RunResult r = RunProgram(
      "/bin/sh",
      {"-c", "cat demo.SNG > p.SNG & sleep 0.2; \"$0\" p.SNG; s=$?; wait; exit $s", kSonginfo},
      options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The title has no size here, unlike SongLine: a pipe's length is not known beforehand.
  EXPECT_EQ(r.out, "<< p.SNG >>\tＳＮＧデータ  バージョン 1.00\n\n" + kDemoListing);
  // One whose writer sends nothing is waited for a bounded time, and that is said.
  options.kill_after = 30s;
  // Opening with <> makes the shell reader and writer at once, so the open does not block.
  // Descriptor 3 survives the exec, so the FIFO keeps a writer that sends nothing, and the reader
  // gets neither data nor an end of file. The limit of 30 s leaves ample room above the 5 s wait
  // the message names.
  r = RunProgram("/bin/sh", {"-c", "exec 3<>p.SNG; exec \"$0\" p.SNG", kSonginfo}, options);
  ASSERT_NE(r.status, 128 + SIGKILL) << "still waiting after 30 s";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n=== p.SNG からは 5 秒待ってもデータが届きません ===\n");
  // Nor is a device read, even through a link: /dev/zero would be judged as a file, and a
  // terminal waited on.
  ASSERT_EQ(symlink("/dev/zero", (dir_ / "z.SNG").c_str()), 0);
  RunResult device = RunProgram(kSonginfo, {"z"}, options);
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.out, "");
  EXPECT_EQ(device.err, "\n=== z.SNG は通常のファイルではありません（デバイス） ===\n");
#endif
}

// The table covers a name that is a folder, an unknown extension replaced by .SNG, a lower-case
// .sng found for a bare name, and a song whose own extension is foreign. The folder "demo" must
// not hide demo.SNG; a folder with no such song beside it is reported as a directory in the test
// of problems.
TEST_F(SonginfoTest, NamesAreTakenAsTypedElseAsTheSongTheyName) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k2, 9));
  ASSERT_EQ(mkdir((dir_ / "songs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "demo").c_str(), 0755), 0);  // a folder of the song's name
  WriteFile(dir_ / "demo.SNG", song);
  WriteFile(dir_ / "songs/mysong.sng", song);
  WriteFile(dir_ / "odd name.bin", song);
  struct Case {
    std::string argument, listed_as;
  } cases[] = {
      {"demo", "demo.SNG"},
      {"demo.xyz", "demo.SNG"},
      {"demo.SNG", "demo.SNG"},
      {"songs/mysong", "songs/mysong.sng"},
      {"songs/mysong.sng", "songs/mysong.sng"},
      {"odd name.bin", "odd name.bin"},
  };
  for (const Case& c : cases) {
    RunResult r = Info({c.argument});
    EXPECT_EQ(r.status, 0) << c.argument << r.err;
    EXPECT_TRUE(r.out.starts_with("<< " + c.listed_as + " >>\t")) << c.argument << r.out;
  }
}

// Splits without dropping empty fields, since the song header's row has two of them: n tabs give n
// + 1 fields. For "a\t\tb" the loop yields "a" and "", and the push behind it adds "b". An empty
// line becomes a row of one empty field, which the check for six columns catches.
std::vector<std::vector<std::string>> ParseTsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    rows.push_back(fields);
  }
  return rows;
}

TEST_F(SonginfoTest, TsvRowsParseBackToTheBlocks) {
  SKIP_WITHOUT(Need::kControlsInNames);  // a tab in a file name
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 40);
  plan.tracks[1].length = -3;  // counts as 0 in the offsets behind it
  // An escape character and a tab inside a track name. Both are expected as "?", so a name can
  // neither add a column nor send commands to a terminal; kNames holds the form shown.
  plan.tracks[4] = {"\x1b[2J\tname", 0, -1};
  const std::string tr =
      songbuilder::BuildTrackFile(FormatVersion::k2, 7, {Cp932("ドラム"), 56, -1});
  WriteFile(dir_ / "tab\there.SNG", songbuilder::BuildSong(plan));
  WriteFile(dir_ / "a.TR7", tr);
  const char* const kNames[] = {"Piano",  "ベース",     "Drums",    "ストリングス", "?[2J?name",
                                "ブラス", "Synth Lead", "コーラス", "Pad",          "効果音"};

  std::string first;
  for (std::string locale : {"C.UTF-8", "ja_JP.SJIS"}) {
    RunResult r = Info({"--tsv", "tab\there.SNG", "a.TR7"}, locale);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto rows = ParseTsv(r.out);
    // The heading, then the song header and ten tracks, then the one block of the track file.
    ASSERT_EQ(rows.size(), 1u + 11u + 1u) << r.out;
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"file", "block", "position", "name", "length", "offset"}));
    for (const auto& row : rows) ASSERT_EQ(row.size(), 6u) << r.out;
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{"tab?here.SNG", "song-header", "", "", "16", "115"}));
    // Rows 0 and 1 are the heading and the song header, so track k is in row k + 1, up to row 11
    // for track 10. The length is compared as stored, so track 2 shows -3 even though the offsets
    // behind it count 0.
    for (int k = 1; k <= 10; ++k) {
      const auto& row = rows[static_cast<size_t>(k) + 1];
      const songbuilder::TrackPlan& t = plan.tracks[static_cast<size_t>(k - 1)];
      EXPECT_EQ(row, (std::vector<std::string>{"tab?here.SNG", "track", std::to_string(k),
                                               kNames[k - 1], std::to_string(t.length),
                                               std::to_string(songbuilder::TrackOffset(plan, k))}))
          << k;
    }
    EXPECT_EQ(rows[12],
              (std::vector<std::string>{"a.TR7", "saved-track", "7", "ドラム", "56", "20"}));
    // Names are UTF-8 whatever the locale.
    if (first.empty()) first = r.out;
    // The first locale's output becomes the reference for the second. The ordinary listing differs
    // here: it is converted to CP932 under the Shift_JIS locale.
    EXPECT_EQ(r.out, first) << locale;
  }
}

// "--he" shows that an option may be shortened and that help is given without looking at x.SNG,
// which does not exist. "--tsv=yes" is refused because the option takes no value. Behind "--" even
// "--tsv" is a file name, and gets .SNG tried like any other.
TEST_F(SonginfoTest, HelpVersionAndMisuse) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_begins, err;
  } cases[] = {
      {{"--help"}, 0, "使い方：" + kSonginfo + " [--tsv] ファイル...\nUsage: ", ""},
      {{"x.SNG", "--he"}, 0, "使い方：", ""},
      {{"--version"}, 0, "songinfo (songtools) " PROJECT_VERSION_TEXT "\n", ""},
      {{},
       1,
       "",
       kSonginfo + ": ファイルを指定してください\n詳しくは '" + kSonginfo +
           " --help' を実行してください。\n"},
      {{"--tsv"},
       1,
       "",
       kSonginfo + ": ファイルを指定してください\n詳しくは '" + kSonginfo +
           " --help' を実行してください。\n"},
      {{"--verbose", "x"},
       1,
       "",
       kSonginfo + ": オプション --verbose は使えません\n詳しくは '" + kSonginfo +
           " --help' を実行してください。\n"},
      {{"--tsv=yes", "x"},
       1,
       "",
       kSonginfo + ": オプション --tsv=yes は使えません\n詳しくは '" + kSonginfo +
           " --help' を実行してください。\n"},
      {{"--", "--tsv"}, 1, "", "\n--tsv も --tsv.SNG も見つかりません\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Info(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    // Only the beginning is compared, which spares the table the full help text. An empty
    // out_begins asks nothing of standard output.
    EXPECT_TRUE(r.out.starts_with(c.out_begins)) << what << ": " << r.out;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// The help fits a terminal or a console of 80 columns, a full-width character counted two,
// as shown when songinfo is called by its name.
TEST_F(SonginfoTest, HelpFitsEightyColumns) {
  RunResult help = Info({"--help"});
  ASSERT_EQ(help.status, 0);
  std::string shown = help.out;
  // The path of the program under test would widen the usage lines by however long the build
  // directory is. The search restarts at the front each time and ends because the replacement does
  // not contain the full path.
  for (size_t at; (at = shown.find(kSonginfo)) != std::string::npos;)
    shown.replace(at, kSonginfo.size(), "songinfo");
  EXPECT_EQ(testing_support::LinesWiderThan(shown, 79), "");
}

// Every write to /dev/full fails with ENOSPC. The loop covers the listing, the table and the help,
// each of which must end with status 1 and not lose its output silently.
TEST_F(SonginfoTest, OutputThatCannotBeWrittenIsAFailure) {
  SKIP_WITHOUT(Need::kDevFull);
  WriteFile(dir_ / "demo.SNG", songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 5)));
  RunOptions options;
  options.cwd = dir_.path();
  // The arguments are spliced into the shell's script, where "--tsv demo" splits into two words;
  // "$0" is quoted there, so a path with blanks stays one.
  for (std::string args : {"demo", "--tsv demo", "--help"}) {
    RunResult r =
        RunProgram("/bin/sh", {"-c", "\"$0\" " + args + " >/dev/full", kSonginfo}, options);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, kSonginfo + ": 標準出力に書き込めません（No space left on device）\n") << args;
    // A closed output is no full disk.
    r = RunProgram("/bin/sh", {"-c", "\"$0\" " + args + " >&-", kSonginfo}, options);
    EXPECT_EQ(r.status, 1) << args << " >&-";
    EXPECT_EQ(r.err, kSonginfo + ": 標準出力が閉じられています\n") << args << " >&-";
  }
}

// A song of 1.5 GiB whose data are holes: only its headers hold bytes.
void WriteSparseSong(const std::string& path, const SongPlan& plan) {
  SongPlan headers_only = plan;
  // Drops the data but leaves `length` alone, so the headers still announce the full sizes.
  for (auto& t : headers_only.tracks) t.present = 0;
  const std::string compact = songbuilder::BuildSong(headers_only);
  const size_t t_size = songformat::Of(plan.version).track_header;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto put = [fd](const std::string& bytes, int64_t at) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  };
  // Everything before track 1, which lies at the same place in both layouts.
  put(compact.substr(0, static_cast<size_t>(songbuilder::TrackOffset(headers_only, 1))), 0);
  for (int k = 1; k <= songformat::kTracks; ++k) {
    // The same header has two offsets: close behind the previous one in the compact song, and
    // behind all the earlier tracks' data in the real file.
    put(compact.substr(static_cast<size_t>(songbuilder::TrackOffset(headers_only, k)), t_size),
        songbuilder::TrackOffset(plan, k));
  }
  // Gives the file its full size. Without this it would end right behind track 10's header, and
  // that track would count as cut short.
  ASSERT_EQ(ftruncate(fd, songbuilder::SongSize(plan)), 0);
  close(fd);
}

TEST_F(SonginfoTest, ReadsOnlyTheHeaders) {
  SKIP_WITHOUT(Need::kStrace);
  // 150 << 20 is 157286400 bytes for track 1, and each later track has 3 more, so track 10 shows
  // 157286427 below.
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 150 << 20);
  WriteSparseSong(dir_ / "big.SNG", plan);
  RunOptions options;
  options.cwd = dir_.path();
  // The leak checker of a sanitizer build cannot work under a tracer.
  RunResult r = RunProgram(StracePath(),
                           {"-f", "-o", "trace", "-e", "trace=read,readv,pread64,preadv,preadv2",
                            "-E", "ASAN_OPTIONS=detect_leaks=0", kSonginfo, "big"},
                           options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n Track 10 効果音\t\t157286427 Byte   \n"), std::string::npos) << r.out;
  // Every byte the process read, the program's own libraries and locale included: far
  // less than one track's data.
  int64_t read_total = 0;
  // strace was given a relative name, so its log lies in the scratch directory beside the song.
  std::istringstream trace(ReadFile(dir_ / "trace"));
  // Takes the count a successful call returned: a line ending in ") = 832" adds 832. A failed call
  // shows -1 and an error name, and does not match. The sum is meaningful because only calls of
  // the read family are traced; an openat would add its descriptor number.
  const std::regex result(R"(\) = (\d+)$)");
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    if (std::regex_search(line, m, result)) read_total += std::stoll(m[1]);
  }
  // The limit is 1 MiB against 150 MiB for a single track, so reading even one track through would
  // exceed it by far.
  EXPECT_LT(read_total, 1 << 20);
}

}  // namespace
