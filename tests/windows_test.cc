// What is Windows' own: names counted in code page 932 and spelt with backslashes and
// drives, Unicode arguments whatever the code page, files that another program holds
// open or that carry the read-only attribute, share modes, and the folder's lock file.
// clang-format off
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <optional>
#include <thread>

#include "songlib/files.h"
#include "songlib/names.h"
#include "songlib/replace_sys.h"
#include "songlib/win32/platform.h"
#include "tests/endtoend.h"

namespace {

using namespace testing_support;

std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Another program's hold on a file, sharing neither its removal nor its renaming, as most
// programs open files.
class Held {
 public:
  explicit Held(const std::string& path, DWORD access = GENERIC_READ | GENERIC_WRITE,
                DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
      : handle_(CreateFileW(Wide(path).c_str(), access, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Held() { Release(); }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (ok()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

TEST(WindowsNamesTest, TheOldRuleCountsCodePage932Bytes) {
  struct Case {
    std::string argument, song;
  } cases[] = {
      {"日本語の曲", "日本語の.SNG"},            // two bytes a character
      {"abc日本語", "abc日本.SNG"},              // no character is cut
      {"ｶﾀｶﾅﾃﾞｽ.x", "ｶﾀｶﾅﾃﾞｽ.SNG"},              // half-width katakana take one byte
      {"노래하는사람들", "노래하는사람들.SNG"},  // none in code page 932: one "?" each
      {"songs\\verylongname", "songs\\verylong.SNG"},
      {"C:verylongname", "C:verylong.SNG"},
      {"C:\\a.b/曲\\x.y", "C:\\a.b/曲\\x.SNG"},
  };
  for (const Case& c : cases) EXPECT_EQ(songlib::SongName(c.argument), c.song) << c.argument;
  EXPECT_EQ(songlib::SongCandidates("曲たち\\日本語の曲たち"),
            (std::vector<std::string>{"曲たち\\日本語の曲たち.SNG", "曲たち\\日本語の曲たち.sng",
                                      "曲たち\\日本語の.SNG", "曲たち\\日本語の.sng"}));
  EXPECT_EQ(songlib::HiddenName("songs\\b.SNG", "marvoln", "old"), ".b.SNG.marvoln-old");
}

TEST(WindowsFilesTest, AFileBeingReadCanBeReadAndRenamedButNotWritten) {
  ScratchDir dir;
  WriteFile(dir / "b.SNG", "song");
  songlib::OpenedFile song =
      songlib::OpenForReading(dir / "b.SNG", songlib::OpenMode::kRegularOnly);
  ASSERT_GE(song.fd, 0);
  const std::wstring path = Wide(dir / "b.SNG");
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_EQ(ReadFile(dir / "b.SNG"), "song");
  EXPECT_TRUE(MoveFileExW(path.c_str(), Wide(dir / "c.SNG").c_str(), 0));
  songlib::CloseFile(song.fd);
}

// The programs split their command line themselves, to know which arguments were quoted:
// word for word as CommandLineToArgvW.
TEST(WindowsArgumentsTest, TheCommandLineSplitsAsCommandLineToArgvW) {
  const wchar_t* const lines[] = {
      L"prog",
      L"prog  a\tb   ",
      L"\"C:\\Program Files\\quildex.exe\" first 3",
      L"\"quoted\"name a",
      L"prog \"a b\" c\"d e\"f \"\"",
      L"prog a\\\\\"b c\" d\\\"e \\\\\\x",
      L"prog \"a\"\"b\" \"c\"\"\"d\" e\"\"\"\"f g",
      L"prog C:\\songs\\ \"D:\\new songs\\\\\" 曲たち\\日本語の",
      L"prog \"unclosed quote",
  };
  for (const wchar_t* line : lines) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line, &count);
    ASSERT_NE(words, nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) expected.push_back(songlib::win32::Utf8(words[i]));
    LocalFree(words);
    EXPECT_EQ(songlib::win32::Arguments(line).arguments, expected) << songlib::win32::Utf8(line);
  }
}

// cmd leaves wildcards to the program: they are expanded as the C run-time expands them.
TEST(WindowsArgumentsTest, WildcardsStandForTheFilesTheyMatch) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "曲たち").c_str(), 0755), 0);
  for (const char* name :
       {"b.SNG", "a.SNG", "C.sng", "ab.sngx", "notes.txt", "README", "曲たち/日本語の.SNG"})
    WriteFile(dir / name, "x");
  const std::string d = dir.path();
  struct Case {
    std::string line;
    std::vector<std::string> arguments;  // behind the program's name
  } cases[] = {
      {d + "/*.SNG", {d + "/a.SNG", d + "/b.SNG", d + "/C.sng"}},  // sorted, any case
      {d + "/?.sng 3", {d + "/a.SNG", d + "/b.SNG", d + "/C.sng", "3"}},
      {d + "/a*", {d + "/a.SNG", d + "/ab.sngx"}},
      {d + "/*.*",
       {d + "/a.SNG", d + "/ab.sngx", d + "/b.SNG", d + "/C.sng", d + "/notes.txt", d + "/README",
        d + "/曲たち"}},
      {d + "/*.", {d + "/README", d + "/曲たち"}},  // the names without an extension
      {d + "/r*.", {d + "/README"}},
      {d + "/曲たち\\*", {d + "/曲たち\\日本語の.SNG"}},
      {d + "/*.XYZ", {d + "/*.XYZ"}},                    // matches nothing: as it is
      {"\"" + d + "/*.SNG\"", {d + "/*.SNG"}},           // quoted: as it is
      {d + "/\"*\".SNG", {d + "/*.SNG"}},                // quoted in part
      {d + "/*/日本語の.SNG", {d + "/*/日本語の.SNG"}},  // only the last component
      {d + "/a.SNG", {d + "/a.SNG"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = {"prog"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(songlib::win32::Arguments(Wide("prog " + c.line)).arguments, expected) << c.line;
  }
  EXPECT_EQ(songlib::win32::Arguments(Wide(d + "/*.SNG x")).arguments,
            (std::vector<std::string>{d + "/*.SNG", "x"}))
      << "the program's own name";

  // Where each argument is one file, a pattern that matches several stays as typed and is
  // told with its matches; one that matches one file is that file.
  songlib::win32::CommandLine one_each =
      songlib::win32::Arguments(Wide("prog " + d + "/?.SNG 3 " + d + "/n*"), true);
  EXPECT_EQ(one_each.arguments,
            (std::vector<std::string>{"prog", d + "/?.SNG", "3", d + "/notes.txt"}));
  ASSERT_EQ(one_each.ambiguous.size(), 1u);
  EXPECT_EQ(one_each.ambiguous[0].pattern, d + "/?.SNG");
  EXPECT_EQ(one_each.ambiguous[0].matches,
            (std::vector<std::string>{d + "/a.SNG", d + "/b.SNG", d + "/C.sng"}));
}

class WindowsRunTest : public ::testing::Test {
 protected:
  RunResult Run(const std::string& program, std::vector<std::string> args,
                const std::string& locale = "C.UTF-8") {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    options.locale = locale;
    return RunProgram(program, args, options);
  }

  ScratchDir dir_;
};

// Each name in both code pages: found by the wide command line, shown in the console's
// encoding, "?" where it has no such character.
TEST_F(WindowsRunTest, NamesFindTheirSongsInEitherCodePage) {
  ASSERT_EQ(mkdir((dir_ / "曲たち").c_str(), 0755), 0);
  struct Case {
    std::string file, argument;
    std::string shown_song, shown_track_file;  // in UTF-8, "?" for what CP932 lacks
    std::string track_file;
  } cases[] = {
      {"曲たち/日本語の曲.SNG", "曲たち\\日本語の曲", "曲たち\\日本語の曲.SNG",
       "曲たち\\日本語の曲.TR2", "曲たち/日本語の曲.TR2"},
      // The old rule, in code page 932's bytes.
      {"日本語の.SNG", "日本語の曲たち", "日本語の.SNG", "日本語の.TR2", "日本語の.TR2"},
      // The case as stored: a song found as mysong.sng has lower-case companions.
      {"mysong.sng", "MYSONG", "mysong.sng", "mysong.tr2", "mysong.tr2"},
      {"노래.SNG", "노래", "노래.SNG", "노래.TR2", "노래.TR2"},
  };
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k2, 40);
  const std::string song = songbuilder::BuildSong(plan);
  for (const char* locale : {"C.UTF-8", "ja_JP.SJIS"}) {
    const bool sjis = std::string(locale) != "C.UTF-8";
    for (const Case& c : cases) {
      const std::string what = c.argument + " in " + locale;
      WriteFile(dir_ / c.file, song);
      RunResult r = Run(kQuildex, {c.argument, "2"}, locale);
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      std::string route = "<< " + c.shown_song + " >>\t\t\t\t<< " + c.shown_track_file + " >>";
      if (sjis) {
        route = Convert(route, "CP932");
        if (c.file == "노래.SNG") route = "<< ??.SNG >>\t\t\t\t<< ??.TR2 >>";
      }
      EXPECT_NE(r.err.find(route), std::string::npos) << what << "\n" << r.err;
      EXPECT_EQ(ReadFile(dir_ / c.track_file), songbuilder::ExpectedSave(plan, song, 2)) << what;
      unlink((dir_ / c.file).c_str());
      unlink((dir_ / c.track_file).c_str());
    }
  }
  EXPECT_EQ(ListDir(dir_ / "曲たち"), std::vector<std::string>{});
}

TEST_F(WindowsRunTest, JapaneseNamesRoundTripInEitherCodePage) {
  ASSERT_EQ(mkdir((dir_ / "曲たち").c_str(), 0755), 0);
  const SongPlan from = songbuilder::DemoSong(FormatVersion::k1, 60, 1);
  const SongPlan into = songbuilder::DemoSong(FormatVersion::k1, 30, 2);
  const std::string from_song = songbuilder::BuildSong(from);
  const std::string into_song = songbuilder::BuildSong(into);
  for (const char* locale : {"C.UTF-8", "ja_JP.SJIS"}) {
    WriteFile(dir_ / "曲たち/一曲目.SNG", from_song);
    WriteFile(dir_ / "曲たち/二曲目.SNG", into_song);
    RunResult save = Run(kQuildex, {"曲たち/一曲目", "3"}, locale);
    ASSERT_EQ(save.status, 0) << locale << "\n" << save.err;
    RunResult load = Run(kMarvoln, {"曲たち\\二曲目", "5", "曲たち\\一曲目.TR3"}, locale);
    ASSERT_EQ(load.status, 0) << locale << "\n" << load.err;
    const std::string track_file = ReadFile(dir_ / "曲たち/一曲目.TR3");
    EXPECT_EQ(track_file, songbuilder::ExpectedSave(from, from_song, 3)) << locale;
    EXPECT_EQ(ReadFile(dir_ / "曲たち/二曲目.SNG"),
              songbuilder::ExpectedLoad(into, into_song, 5, track_file))
        << locale;
    EXPECT_EQ(ReadFile(dir_ / "曲たち/二曲目.BAK"), into_song) << locale;
    EXPECT_EQ(ListDir(dir_ / "曲たち"),
              (std::vector<std::string>{"一曲目.SNG", "一曲目.TR3", "二曲目.BAK", "二曲目.SNG"}))
        << locale;
    std::string done = kDone;
    if (std::string(locale) != "C.UTF-8") done = Convert(done, "CP932");
    EXPECT_TRUE(load.err.ends_with(done)) << locale << "\n" << load.err;
  }
}

// A file another program holds open cannot take a new name on Windows: the run fails
// once it has waited as long as for the lock, and leaves every file as it was.
TEST_F(WindowsRunTest, AFileHeldOpenElsewhereIsLeftAsItWas) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 2000);
  const std::string song = songbuilder::BuildSong(plan);
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / "b.TR3", songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 100, -1}));
  WriteFile(dir_ / "b.BAK", "the backup before");
  WriteFile(dir_ / "b.TR4", "the track file before");
  const std::vector<std::string> files = {"b.BAK", "b.SNG", "b.TR3", "b.TR4"};
  struct Case {
    const char* held;
    DWORD access, share;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      // A song that is only read elsewhere can be read, but cannot give its name away.
      {"b.SNG", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kMarvoln, {"b", "7", "b.TR3"}},
      {"b.BAK",
       GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       kMarvoln,
       {"b", "7", "b.TR3"}},
      {"b.TR4",
       GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE,
       kQuildex,
       {"b", "4"}},
  };
  for (const Case& c : cases) {
    const std::string message =
        std::string("\n=== ") + c.held + " は別のプログラムが開いています ===\n";
    Held held(dir_ / c.held, c.access, c.share);
    ASSERT_TRUE(held.ok()) << c.held;
    auto started = std::chrono::steady_clock::now();
    RunResult r = Run(c.program, c.args);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9)) << c.held;
    EXPECT_EQ(r.status, 255) << c.held;
    EXPECT_TRUE(r.err.ends_with(message)) << c.held << "\n" << r.err;
    // Said at once, naming the file: not ten seconds of silence.
    EXPECT_NE(r.err.find(std::string("\n") + c.held +
                         " は別のプログラムが開いています。閉じられるのを待っています。\n"),
              std::string::npos)
        << c.held << "\n"
        << r.err;
    held.Release();
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song) << c.held;
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), "the backup before") << c.held;
    EXPECT_EQ(ReadFile(dir_ / "b.TR4"), "the track file before") << c.held;
    EXPECT_EQ(ListDir(dir_.path()), files) << c.held;
  }

  // Let go of in a moment, as a virus scanner does, the file takes its new name.
  Held briefly(dir_ / "b.BAK");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    briefly.Release();
  });
  RunResult r = Run(kMarvoln, {"b", "7", "b.TR3"});
  release.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
  EXPECT_EQ(ListDir(dir_.path()), files);
}

// A saver waiting at its question holds its song no more than a loader does: a load of the
// song meanwhile goes ahead, and the saver, answered after it, finds the song changed.
TEST_F(WindowsRunTest, ASaverAtItsQuestionHoldsNoLoadOfItsSongBack) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 200);
  const std::string song = songbuilder::BuildSong(plan);
  const std::string track_file = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 50, -1});
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / "a.TR3", track_file);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE answer_read = nullptr, answer_write = nullptr;
  ASSERT_TRUE(CreatePipe(&answer_read, &answer_write, &inherited, 0));
  SetHandleInformation(answer_write, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = CreateFileW(Wide(dir_ / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = answer_read;
  startup.hStdOutput = err;
  startup.hStdError = err;
  std::wstring command = L"\"" + Wide(kQuildex) + L"\" b 3";
  std::wstring cwd = Wide(dir_.path());
  PROCESS_INFORMATION saver{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, cwd.c_str(), &startup, &saver));
  CloseHandle(answer_read);
  CloseHandle(err);
  // At its question once it has asked.
  for (int i = 0; i < 200 && ReadFile(dir_ / "err").find("-> ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto started = std::chrono::steady_clock::now();
  RunResult load = Run(kMarvoln, {"b", "7", "a.TR3"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), songbuilder::ExpectedLoad(plan, song, 7, track_file));
  DWORD written = 0;
  WriteFile(answer_write, "y\r\n", 3, &written, nullptr);
  CloseHandle(answer_write);
  WaitForSingleObject(saver.hProcess, 30000);
  DWORD status = 0;
  GetExitCodeProcess(saver.hProcess, &status);
  CloseHandle(saver.hProcess);
  CloseHandle(saver.hThread);
  EXPECT_EQ(status, 255u);
  EXPECT_TRUE(
      ReadFile(dir_ / "err").ends_with("\r\n=== b.SNG が処理の途中で変更されました ===\r\n"))
      << ReadFile(dir_ / "err");
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "err"}));
}

// Whether the volume of `path` renames as POSIX does, replacing a name whose file another
// program holds while sharing its removal (NTFS on Windows 10 1809 and later; not Wine).
bool RenamesOverOpenFiles(const std::string& path) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD flags = 0;
  const bool got =
      handle != INVALID_HANDLE_VALUE &&
      GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return got && (flags & 0x400);  // FILE_SUPPORTS_POSIX_UNLINK_RENAME
}

// A song read elsewhere as the programs read one, sharing its removal (a saver at its
// question, or waiting for the lock): where the volume renames over open files the load
// goes ahead and the reader keeps what it read; elsewhere it waits as for any holder and
// fails with every file as it was.
TEST_F(WindowsRunTest, ASongReadSharingItsRemovalHoldsALoadOnlyWhereWindowsMust) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 200);
  const std::string song = songbuilder::BuildSong(plan);
  const std::string track_file = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 50, -1});
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / "b.BAK", "the backup before");
  WriteFile(dir_ / "a.TR3", track_file);
  songlib::OpenedFile reader =
      songlib::OpenForReading(dir_ / "b.SNG", songlib::OpenMode::kRegularOnly);
  ASSERT_GE(reader.fd, 0);
  RunResult r = Run(kMarvoln, {"b", "7", "a.TR3"});
  if (RenamesOverOpenFiles(dir_.path())) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), songbuilder::ExpectedLoad(plan, song, 7, track_file));
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
    char first[8] = {};
    EXPECT_EQ(read(reader.fd, first, sizeof first), 8);
    EXPECT_EQ(std::string(first, 8), song.substr(0, 8));
  } else {
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n=== b.SNG は別のプログラムが開いています ===\n")) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song);
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), "the backup before");
  }
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG"}));
  songlib::CloseFile(reader.fd);
}

TEST_F(WindowsRunTest, TheReadOnlyAttributeWriteProtects) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  struct Case {
    const char* read_only;
    std::string program;
    std::vector<std::string> args;
    std::string out, err_end;
  } cases[] = {
      {"b.TR3", kQuildex, {"b", "3"}, "", kStart + "\nb.TR3 ファイルがオープン出来ません\n"},
      {"b.SNG", kMarvoln, {"b", "3", "a.TR3"}, "", "\n=== 受け側 b.SNG は書き込み禁止です ===\n"},
      {"b.BAK", kMarvoln, {"b", "3", "a.TR3"}, "\nb.BAK ファイルがオープン出来ません\n", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "b.SNG", song);
    WriteFile(dir / "a.TR3", songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 10, -1}));
    WriteFile(dir / "b.TR3", "before");
    WriteFile(dir / "b.BAK", "before");
    ASSERT_EQ(chmod((dir / c.read_only).c_str(), 0444), 0);
    RunOptions options;
    options.cwd = dir.path();
    options.input = "y\n";
    RunResult r = RunProgram(c.program, c.args, options);
    EXPECT_EQ(r.status, 255) << c.read_only;
    EXPECT_EQ(r.out, c.out) << c.read_only;
    EXPECT_TRUE(r.err.ends_with(c.err_end)) << c.read_only << "\n" << r.err;
    EXPECT_EQ(ReadFile(dir / "b.SNG"), song) << c.read_only;
    EXPECT_EQ(ReadFile(dir / "b.TR3"), "before") << c.read_only;
    EXPECT_EQ(ReadFile(dir / "b.BAK"), "before") << c.read_only;
    chmod((dir / c.read_only).c_str(), 0644);
  }
}

// What a run that was killed left, and a folder where the lock's file would be, stop no
// run: the song's second name left by a killed commit, which Windows keeps while the song
// is open, serves again.
TEST_F(WindowsRunTest, AKilledRunsSecondNameAndAStrayLockFolderStopNoRun) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 500);
  const std::string song = songbuilder::BuildSong(plan);
  const std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 100, -1});
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / "b.BAK", "the backup before");
  WriteFile(dir_ / "a.TR3", track_file);
  ASSERT_TRUE(CreateHardLinkW(Wide(dir_ / ".b.SNG.marvoln-old").c_str(),
                              Wide(dir_ / "b.SNG").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(dir_ / ".songtools-lock").c_str(), nullptr));
  RunResult r = Run(kMarvoln, {"b", "7", "a.TR3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), songbuilder::ExpectedLoad(plan, song, 7, track_file));
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{".songtools-lock", "a.TR3", "b.BAK", "b.SNG"}));
  RunResult save = Run(kQuildex, {"b", "3"});
  EXPECT_EQ(save.status, 0) << save.err;
}

// A previous backup that another program holds, sharing its removal, cannot go at once: it
// is named, and the runs after clear it once it is free, never naming a file nobody holds.
TEST_F(WindowsRunTest, AKeptBackupThatIsHeldIsNamedAndClearedOnceFree) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 500);
  const std::string song = songbuilder::BuildSong(plan);
  const std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 100, -1});
  const std::string loaded = songbuilder::ExpectedLoad(plan, song, 7, track_file);
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / "b.BAK", "the backup before");
  WriteFile(dir_ / "a.TR3", track_file);
  Held holder(dir_ / "b.BAK", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(holder.ok());
  RunResult r = Run(kMarvoln, {"b", "7", "a.TR3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), loaded);
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
  const std::vector<std::string> files = {"a.TR3", "b.BAK", "b.SNG"};
  const std::string kept = ".b.SNG.marvoln-keep";
  // Where the system lets the name go at once, there is nothing more to see.
  if (ListDir(dir_.path()) != files) {
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{kept, "a.TR3", "b.BAK", "b.SNG"}));
    EXPECT_TRUE(r.err.ends_with(
        "\n" + kept +
        " を削除できませんでした（別のプログラムが開いています）。次の処理で削除します。\n" +
        kDone))
        << r.err;
    // Still held: the next run waits for that file, names it, and changes nothing.
    RunResult held = Run(kMarvoln, {"b", "7", "a.TR3"});
    EXPECT_EQ(held.status, 255) << held.err;
    EXPECT_NE(held.err.find("\n" + kept +
                            " は別のプログラムが開いています。閉じられるのを待っています。\n"),
              std::string::npos)
        << held.err;
    EXPECT_TRUE(held.err.ends_with("\n=== " + kept + " は別のプログラムが開いています ===\n"))
        << held.err;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), loaded);
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
  }
  holder.Release();
  RunResult freed = Run(kMarvoln, {"b", "7", "a.TR3"});
  EXPECT_EQ(freed.status, 0) << freed.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), loaded);
  EXPECT_EQ(ListDir(dir_.path()), files);
}

// The previous backup keeps its name through the commit where the volume has hard links:
// a second name of it is made, and the song's second name replaces it in one move. One
// that another program holds is moved aside, as a link of it could not be removed.
TEST(WindowsReplaceTest, ThePreviousBackupIsLinkedUnlessItIsHeld) {
  ScratchDir dir;
  songlib::ReplaceDisk& disk = songlib::SystemDisk();
  ASSERT_TRUE(disk.OpenDirectory(dir.path() + "/").ok());
  const std::string kept = ".b.SNG.marvoln-keep";
  WriteFile(dir / "b.BAK", "the backup before");
  songlib::Result<bool> linked = disk.KeepAside("b.BAK", kept);
  ASSERT_TRUE(linked.ok()) << linked.status().error();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{kept, "b.BAK"}));
  EXPECT_EQ(ReadFile(dir / kept), "the backup before");
  ASSERT_TRUE(disk.Remove(kept).ok());

  Held holder(dir / "b.BAK", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(holder.ok());
  songlib::Result<bool> moved = disk.KeepAside("b.BAK", kept);
  ASSERT_TRUE(moved.ok()) << moved.status().error();
  EXPECT_FALSE(*moved);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kept});
}

// From its claim to the final move, the song can be opened elsewhere only sharing its
// removal, as the programs read songs: no program that comes meanwhile holds its second
// name where the commit must move it, or an undo remove it.
TEST(WindowsReplaceTest, AClaimedSongCanBeOpenedOnlySharingItsRemoval) {
  ScratchDir dir;
  WriteFile(dir / "b.SNG", "the song");
  WriteFile(dir / "b.BAK", "the backup before");
  songlib::ReplaceDisk& disk = songlib::SystemDisk();
  ASSERT_TRUE(disk.OpenDirectory(dir.path() + "/").ok());
  songlib::OpenedFile read =
      songlib::OpenForReading(dir / "b.SNG", songlib::OpenMode::kRegularOnly);
  ASSERT_GE(read.fd, 0);
  songlib::Result<int> claimed = disk.Claim("b.SNG", read.fd);
  ASSERT_TRUE(claimed.ok()) << claimed.status().error();
  Held newcomer(dir / "b.SNG", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_FALSE(newcomer.ok());
  Held reader(dir / "b.SNG", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_TRUE(reader.ok());
  reader.Release();
  const std::string second = ".b.SNG.marvoln-old";
  songlib::Result<bool> linked = disk.LinkOpened(*claimed, "b.SNG", second);
  ASSERT_TRUE(linked.ok() && *linked);
  Held through_second(dir / second, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_FALSE(through_second.ok());
  EXPECT_TRUE(disk.Move(second, "b.BAK").ok());
  disk.Unclaim(*claimed);
  songlib::CloseFile(read.fd);
  EXPECT_EQ(ReadFile(dir / "b.BAK"), "the song");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"b.BAK", "b.SNG"}));
}

// Of the file it replaces, the backup keeps the hidden and system attributes, as a new
// song does of the song; the song does not take them on.
TEST_F(WindowsRunTest, TheBackupKeepsThePreviousBackupsHiddenAndSystemAttributes) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  const std::string song = songbuilder::BuildSong(plan);
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (DWORD before : {DWORD{FILE_ATTRIBUTE_HIDDEN}, kept}) {
    WriteFile(dir_ / "b.SNG", song);
    WriteFile(dir_ / "b.BAK", "the backup before");
    WriteFile(dir_ / "a.TR3", songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 10, -1}));
    ASSERT_TRUE(SetFileAttributesW(Wide(dir_ / "b.BAK").c_str(), before));
    RunResult r = Run(kMarvoln, {"b", "7", "a.TR3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
    EXPECT_EQ(GetFileAttributesW(Wide(dir_ / "b.BAK").c_str()) & kept, before);
    EXPECT_EQ(GetFileAttributesW(Wide(dir_ / "b.SNG").c_str()) & kept, 0u);
    SetFileAttributesW(Wide(dir_ / "b.BAK").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A load killed while the previous backup was aside, without its name (on FAT, or where
// another program held it), left no NAME.BAK: each program says where it is, and the next
// load puts it back before it makes the song as it was the backup.
TEST_F(WindowsRunTest, APreviousBackupLeftAsideIsNamedByEveryProgramAndPutBackByALoad) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  const std::string song = songbuilder::BuildSong(plan);
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / ".b.SNG.marvoln-keep", "the backup before");
  WriteFile(dir_ / "a.TR3", songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 10, -1}));
  const std::string aside =
      "\n前のバックアップは .b.SNG.marvoln-keep に残っています。次の処理で元に戻します。\n";
  RunResult info = Run(kSonginfo, {"b.SNG"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, aside);
  RunResult save = Run(kQuildex, {"b", "3"});
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_TRUE(save.err.starts_with(aside)) << save.err;
  EXPECT_EQ(ReadFile(dir_ / ".b.SNG.marvoln-keep"), "the backup before");
  RunResult load = Run(kMarvoln, {"b", "7", "a.TR3"});
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_TRUE(load.err.starts_with(
      "\n前のバックアップは .b.SNG.marvoln-keep に残っています。b.BAK に戻します。\n"))
      << load.err;
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song);
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"}));
  RunResult again = Run(kSonginfo, {"b.SNG"});
  EXPECT_EQ(again.err, "");
}

// The lock is a file no run shares; a run waits while another holds it.
TEST_F(WindowsRunTest, ARunWaitsForTheFoldersLock) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  const std::string song = songbuilder::BuildSong(plan);
  WriteFile(dir_ / "b.SNG", song);
  Held lock(dir_ / ".songtools-lock", GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_TRUE(lock.ok());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lock.Release();
  });
  RunResult r = Run(kQuildex, {"b", "3"});
  release.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\n同じフォルダーで別の処理が終わるのを待っています。\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.TR3"), songbuilder::ExpectedSave(plan, song, 3));
}

// Output to a file or a pipe takes the console's code page. Where that has no Japanese,
// everything is UTF-8: the texts, the file names and the track names in one encoding.
TEST_F(WindowsRunTest, WhereTheCodePageHasNoJapaneseAllTheOutputIsUtf8) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k2, 40));
  WriteFile(dir_ / "café.SNG", song);
  WriteFile(dir_ / "日本語の.SNG", song);
  for (const char* locale : {"en_US.CP437", "en_US.CP1252"}) {
    RunResult info = Run(kSonginfo, {"café", "日本語の", "ñoño"}, locale);
    EXPECT_EQ(info.status, 1) << locale;
    for (const char* text : {"<< café.SNG >>\tＳＮＧデータ  バージョン 2.00",
                             "<< 日本語の.SNG >>\tＳＮＧデータ", "\n Track  2 ベース\t"})
      EXPECT_NE(info.out.find(text), std::string::npos) << locale << ": " << text << "\n"
                                                        << info.out;
    EXPECT_EQ(info.err, "\nñoño も ñoño.SNG も見つかりません\n") << locale;

    RunResult save = Run(kQuildex, {"café", "2"}, locale);
    EXPECT_EQ(save.status, 0) << locale << "\n" << save.err;
    for (const char* text : {"送り側の café.SNG ( TRACK  2 ) を、 café.TR2 にＳＡＶＥします。",
                             "<< café.SNG >>\t\t\t\t<< café.TR2 >>", "\n Track  2 ベース\t"})
      EXPECT_NE(save.err.find(text), std::string::npos) << locale << ": " << text << "\n"
                                                        << save.err;
    unlink((dir_ / "café.TR2").c_str());
  }
}

// The rows for scripts are UTF-8 in every code page, file names as well as track names.
TEST_F(WindowsRunTest, TsvRowsAreUtf8InEveryCodePage) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k2, 40));
  WriteFile(dir_ / "日本語の.SNG", song);
  WriteFile(dir_ / "café.SNG", song);
  for (const char* locale : {"C.UTF-8", "ja_JP.SJIS", "en_US.CP437"}) {
    RunResult r = Run(kSonginfo, {"--tsv", "日本語の", "café"}, locale);
    EXPECT_EQ(r.status, 0) << locale << "\n" << r.err;
    for (const char* row :
         {"\n日本語の.SNG\tsong-header\t\t\t16\t115\n", "\n日本語の.SNG\ttrack\t2\tベース\t43\t",
          "\ncafé.SNG\ttrack\t10\t効果音\t67\t"})
      EXPECT_NE(r.out.find(row), std::string::npos) << locale << ": " << row << "\n" << r.out;
  }
}

// A program started without standard output, as from a window, says that it is closed.
TEST_F(WindowsRunTest, AClosedOutputIsSaidToBeClosed) {
  WriteFile(dir_ / "b.SNG", songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50)));
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE err = CreateFileW(Wide(dir_ / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = err;
  std::wstring command = L"\"" + Wide(kSonginfo) + L"\" b.SNG";
  std::wstring cwd = Wide(dir_.path());
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                             nullptr, cwd.c_str(), &startup, &process));
  CloseHandle(err);
  WaitForSingleObject(process.hProcess, 30000);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(ReadFile(dir_ / "err"), kSonginfo + ": 標準出力が閉じられています\r\n");
}

// A file another program opened without sharing its reading is said to be open there.
TEST_F(WindowsRunTest, AFileOpenElsewhereAndNotSharedIsSaidToBeOpen) {
  WriteFile(dir_ / "b.SNG", songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50)));
  WriteFile(dir_ / "a.TR3", songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 10, -1}));
  struct Case {
    const char* held;
    std::string program;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"b.SNG", kSonginfo, {"b.SNG"}, 1},
      {"b.SNG", kMarvoln, {"b", "3", "a.TR3"}, 255},
      {"a.TR3", kMarvoln, {"b", "3", "a.TR3"}, 255},
      {"b.SNG", kQuildex, {"b", "3"}, 255},
  };
  for (const Case& c : cases) {
    Held held(dir_ / c.held, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(held.ok()) << c.held;
    RunResult r = Run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << c.held;
    EXPECT_EQ(r.err, std::string("\n=== ") + c.held + " は別のプログラムが開いています ===\n")
        << c.held;
  }
}

// Devices are told by their names and never opened: COM1 would be held and waited on.
TEST(WindowsFilesTest, DevicesAreToldByTheirNames) {
  struct Case {
    std::wstring name;
    bool device;
  } cases[] = {
      {L"COM1", true},
      {L"com9", true},
      {L"AUX", true},
      {L"NUL", true},
      {L"LPT1", true},
      {L"\\\\.\\COM12", true},
      {L"COM10", false},
      {L"COM1x", false},
      {L"b.SNG", false},
      {L"NULL.SNG", false},
      {L"\\\\.\\C:\\b.SNG", false},
      {L"songs\\", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(songlib::win32::NamesADevice(c.name), c.device) << songlib::win32::Utf8(c.name);
}

TEST_F(WindowsRunTest, DevicesAreNeitherSongsNorReadByALook) {
  for (const char* device : {"NUL", "aux", "COM1"}) {
    RunOptions options;
    options.cwd = dir_.path();
    options.kill_after = std::chrono::seconds(20);
    RunResult r = RunProgram(kSonginfo, {device}, options);
    EXPECT_EQ(r.status, 1) << device;
    EXPECT_EQ(r.out, "") << device;
    EXPECT_EQ(r.err,
              std::string("\n=== ") + device + " は通常のファイルではありません（デバイス） ===\n")
        << device;
  }
}

// CON and CONIN$ are the keyboard: no name reads what the user types as a file.
TEST_F(WindowsRunTest, TheConsoleIsNoFileToRead) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 50));
  WriteFile(dir_ / "b.SNG", song);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {kMarvoln,
       {"b", "5", "CON"},
       255,
       "\n=== CON は通常のファイルではありません（デバイス） ===\n"},
      {kMarvoln,
       {"b", "5", "conin$"},
       255,
       "\n=== conin$ は通常のファイルではありません（デバイス） ===\n"},
      // A look never opens a device.
      {kSonginfo, {"CON"}, 1, "\n=== CON は通常のファイルではありません（デバイス） ===\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    options.locale = "ja_JP.SJIS";  // on the console, which CON then is
    options.kill_after = std::chrono::seconds(10);
    RunResult r = RunProgram(c.program, c.args, options);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(Convert(c.err_start, "CP932"))) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song) << c.args.back();
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"b.SNG"}) << c.args.back();
  }
}

// All three programs take wildcards as a user types them in cmd.
TEST_F(WindowsRunTest, EveryProgramTakesWildcards) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 40);
  const std::string song = songbuilder::BuildSong(plan);
  WriteFile(dir_ / "first.SNG", song);
  WriteFile(dir_ / "second.SNG", song);
  RunResult info = Run(kSonginfo, {"*.SNG"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("<< first.SNG >>"), std::string::npos) << info.out;
  EXPECT_LT(info.out.find("<< first.SNG >>"), info.out.find("<< second.SNG >>")) << info.out;
  RunResult save = Run(kQuildex, {"f*.SNG", "3"});
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(ReadFile(dir_ / "first.TR3"), songbuilder::ExpectedSave(plan, song, 3));
  RunResult load = Run(kMarvoln, {"s*.SNG", "5", "*.TR?"});
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(ReadFile(dir_ / "second.BAK"), song);
}

// A program that takes one file to an argument refuses a pattern that matches several,
// naming them: taking the first would act on a file the user may not have meant, and
// taking them all would move the arguments after them along.
TEST_F(WindowsRunTest, APatternThatMatchesSeveralFilesIsRefusedNamingThem) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 40));
  const std::string track_file = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"New", 10, -1});
  WriteFile(dir_ / "a.SNG", song);
  WriteFile(dir_ / "b.SNG", song);
  WriteFile(dir_ / "a.TR3", track_file);
  WriteFile(dir_ / "a.TR4", track_file);
  const std::vector<std::string> files = {"a.SNG", "a.TR3", "a.TR4", "b.SNG"};
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {kMarvoln,
       {"b", "5", "a.TR?"},
       "\n=== a.TR? に当てはまるファイルが複数あります（a.TR3、a.TR4） ===\n"},
      {kQuildex,
       {"?.SNG", "3"},
       "\n=== ?.SNG に当てはまるファイルが複数あります（a.SNG、b.SNG） ===\n"},
      {kMarvoln,
       {"*.SNG", "5", "a.TR3"},
       "\n=== *.SNG に当てはまるファイルが複数あります（a.SNG、b.SNG） ===\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.program, c.args);
    EXPECT_EQ(r.status, 255) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(ListDir(dir_.path()), files) << c.args[0];
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song) << c.args[0];
  }
  // songinfo looks at every file a pattern matches.
  RunResult info = Run(kSonginfo, {"a.TR?"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("<< a.TR4 >>"), std::string::npos) << info.out;
}

// A track file named like a device is told as one and never opened: COM1 would hang the
// run before any message, NUL pass for an empty file.
TEST_F(WindowsRunTest, ADeviceAsTheTrackFileIsNamedAndNeverOpened) {
  const std::string song = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 40));
  WriteFile(dir_ / "b.SNG", song);
  for (const std::string device : {"COM1", "aux", "NUL", "LPT1"}) {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    options.kill_after = std::chrono::seconds(20);
    RunResult r = RunProgram(kMarvoln, {"b", "5", device}, options);
    EXPECT_EQ(r.status, 255) << device;
    EXPECT_EQ(r.out, "") << device;
    EXPECT_EQ(r.err, "\n=== " + device + " は通常のファイルではありません（デバイス） ===\n")
        << device;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song) << device;
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"b.SNG"}) << device;
  }
}

// A run on the console itself, as from a command prompt: the reply typed, the dialogue
// read back from the screen. A console of code page 932 is given the songs' bytes, any
// other Unicode: both show the same text.
// A program run on the test's own console at code page `cp`, with "y" and Enter typed for
// it: its exit status and what the console then shows. Nothing where there is no console.
struct OnTheConsole {
  DWORD status = 1;
  std::wstring shown;
};
std::optional<OnTheConsole> RunOnTheConsole(const std::string& program,
                                            const std::wstring& arguments, const std::string& cwd,
                                            UINT cp) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return std::nullopt;
  }
  const UINT was = GetConsoleOutputCP();
  SetConsoleOutputCP(cp);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  GetConsoleScreenBufferInfo(out, &screen);
  DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  DWORD done;
  FillConsoleOutputCharacterW(out, L' ', cells, {0, 0}, &done);
  SetConsoleCursorPosition(out, {0, 0});
  FlushConsoleInputBuffer(in);
  std::vector<INPUT_RECORD> keys;
  for (wchar_t c : {L'y', L'\r'}) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD key{};
      key.EventType = KEY_EVENT;
      key.Event.KeyEvent.bKeyDown = down;
      key.Event.KeyEvent.wRepeatCount = 1;
      key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 'Y';
      key.Event.KeyEvent.uChar.UnicodeChar = c;
      keys.push_back(key);
    }
  }
  WriteConsoleInputW(in, keys.data(), static_cast<DWORD>(keys.size()), &done);

  SetHandleInformation(in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring command = L"\"" + Wide(program) + L"\" " + arguments;
  std::wstring dir = Wide(cwd);
  PROCESS_INFORMATION process{};
  OnTheConsole run;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  run.shown.assign(cells, L' ');
  ReadConsoleOutputCharacterW(out, run.shown.data(), cells, {0, 0}, &done);
  run.shown.resize(done);
  SetConsoleOutputCP(was);
  CloseHandle(in);
  CloseHandle(out);
  return run;
}

TEST_F(WindowsRunTest, OnTheConsoleTheDialogueReadsTheSameInEveryCodePage) {
  const SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 50);
  const std::string song = songbuilder::BuildSong(plan);
  for (UINT cp : {437u, 65001u, 932u}) {
    WriteFile(dir_ / "demo.SNG", song);
    std::optional<OnTheConsole> run = RunOnTheConsole(kQuildex, L"demo 3", dir_.path(), cp);
    if (!run) GTEST_SKIP() << "no console; see tests/windows.cmake";
    EXPECT_EQ(run->status, 0u) << cp;
    for (const char* text : {"送り側の demo.SNG ( TRACK  3 ) を、", "Track  2 ベース",
                             "Track  3 Drums", "->  demo.TR3", "処理を正常終了します。"})
      EXPECT_NE(run->shown.find(Wide(text)), std::wstring::npos) << cp << ": " << text;
    EXPECT_EQ(ReadFile(dir_ / "demo.TR3"), songbuilder::ExpectedSave(plan, song, 3)) << cp;
  }
}

// Rows for scripts are UTF-8 into files and pipes; on a console they show as the
// characters they are, whatever its code page.
TEST_F(WindowsRunTest, OnTheConsoleTsvRowsShowInEveryCodePage) {
  WriteFile(dir_ / "日本語の.SNG",
            songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k2, 40)));
  for (UINT cp : {437u, 65001u, 932u}) {
    std::optional<OnTheConsole> run =
        RunOnTheConsole(kSonginfo, L"--tsv " + Wide("日本語の"), dir_.path(), cp);
    if (!run) GTEST_SKIP() << "no console; see tests/windows.cmake";
    EXPECT_EQ(run->status, 0u) << cp;
    for (const char* text : {"日本語の.SNG", "song-header", "ベース"})
      EXPECT_NE(run->shown.find(Wide(text)), std::wstring::npos) << cp << ": " << text;
  }
}

}  // namespace
