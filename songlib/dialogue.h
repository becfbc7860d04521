// The dialogue both programs share: usage block, common messages, the confirmation, the
// track listing and the exit statuses. Texts are kept in UTF-8 here; the console puts
// them into the user's encoding.
#ifndef SONGLIB_DIALOGUE_H_
#define SONGLIB_DIALOGUE_H_

#include <optional>
#include <string>
#include <vector>

#include "songlib/console.h"
#include "songlib/files.h"
#include "songlib/songfile.h"
#include "songlib/status.h"
#include "songlib/walk.h"

namespace songlib {

// 0: done and synced. 255 (-1 as the old programs returned it): no file changed. 1: the
// new file has its name and the old one is kept, but the system did not confirm that the
// new name is on disk; a script that goes on only after 0 removes nothing on its word.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotOnDisk = 1;
inline constexpr int kExitFailure = 255;

inline constexpr const char* kProgramVersion = "1.00";
inline constexpr const char* kProgramDate = "91/09/30";

inline constexpr const char* kMsgVersionLine = "( Version %s  DATE:%s )\n";
inline constexpr const char* kMsgRange = "\nトラック指定 %d が間違いです（１≦１０）\n";
inline constexpr const char* kMsgBadVersion = "\nＳＮＧデータのバージョンが正しくありません。\n";
inline constexpr const char* kMsgPrompt = "これで良ろしければ Y を入力して下さい。 -> ";
inline constexpr const char* kMsgStart = "処理を開始いたします。\n\n";
inline constexpr const char* kMsgAbort = "処理を打ち切ります。\n\n";
inline constexpr const char* kMsgCannotOpen = "\n%s ファイルがオープン出来ません\n";
inline constexpr const char* kMsgRoute = "<< %s >>\t\t\t\t<< %s >>\n\n";
inline constexpr const char* kMsgDone = "\n\t\t\t処理を正常終了します。\n\n";
// Ours, for what the old programs never checked.
inline constexpr const char* kMsgTruncated =
    "\n=== %s が「%s」の途中で終わっています（%lld バイト不足） ===\n";
inline constexpr const char* kMsgReadFailed = "\n%s ファイルが読めません（%s）\n";
inline constexpr const char* kMsgWriteFailed = "\n%s ファイルに書き込めません（%s）\n";
inline constexpr const char* kMsgSameAsInput = "\n=== %s は標準入力と同じファイルです ===\n";
inline constexpr const char* kMsgWaiting = "\n同じ%sで別の処理が終わるのを待っています。\n";
inline constexpr const char* kMsgWaitingForFile =
    "\n%s を別のプログラムが開いています。閉じられるのを待っています。\n";
inline constexpr const char* kMsgBusy =
    "\n=== %s %s は別の処理が使用中です（%d 秒待ちました） ===\n";
inline constexpr const char* kMsgChanged = "\n=== %s が処理の途中で変更されました ===\n";
inline constexpr const char* kMsgLeftover =
    "\n%s は中断された処理が残したファイルとして削除します。\n";
inline constexpr const char* kMsgLeftBehind =
    "\n%s を削除できませんでした（%s）。次の処理で削除します。\n";
inline constexpr const char* kMsgBackupAside =
    "\n前のバックアップは %s に残っています。次の処理で元に戻します。\n";
inline constexpr const char* kMsgBackupToRestore =
    "\n前のバックアップは %s に残っています。%s に戻します。\n";
inline constexpr const char* kMsgNotOnDisk =
    "\n%s は置き換えましたが、まだディスクに書き込まれていない可能性があります（%s）\n";
inline constexpr const char* kMsgMissing = "\n%s ファイルが見つかりません\n";
inline constexpr const char* kMsgHeldOpen = "\n=== %s は別のプログラムが開いています ===\n";
inline constexpr const char* kMsgReasonHeldOpen = "別のプログラムが開いています";
inline constexpr const char* kMsgNotRegularFile =
    "\n=== %s は通常のファイルではありません（%s） ===\n";
inline constexpr const char* kMsgAmbiguous =
    "\n=== %s に当てはまるファイルが複数あります（%s） ===\n";

// The package's version, which all three programs show: "1.0.0".
extern const char* const kPackageVersion;

// Prints one message and gives back the status the program is to end with, 0 as well as
// 255 (a track number out of range ends with 0):
//   return EndWith(console, Stream::kErr, kExitOk, kMsgRange, t);
int EndWith(Console& console, Stream stream, int status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The usage line (the program's format, with its name as invoked), then the version line.
void ShowUsage(Console& console, const char* usage_format, const char* program_name);

enum class Reply {
  kYes,
  kNo,
  kUnseen,  // the console refused the prompt: nobody can have answered it
};

// The options of the writing programs, recognised only as the first argument; "--"
// there ends them and is dropped, so a song named "--help" can still be given.
enum class Option { kNone, kHelp, kVersion };
Option TakeOption(int& argc, char**& argv);
// "quildex (songtools) 1.0.0": the program, the package and its version.
void ShowVersion(Console& console, const char* program);
// The status a step ends the run with; nothing where the run goes on.
using EndStatus = std::optional<int>;

// Answers --help (the usage line, `help`, then what both programs' help says of the
// environment and the options) or --version on standard output. Returns the status to
// end with, or nothing where no option was given.
std::optional<int> AnswerOption(Console& console, int& argc, char**& argv, const char* program,
                                const char* usage_format, const char* help);

// Asks once. Prints the start message and returns kYes for a reply beginning with Y or
// y; otherwise prints the abort message and returns kNo.
Reply Confirm(Console& console, const std::string& sentence1, const std::string& sentence2);

// The status a run ends with after the prompt: nothing where the user said yes, 0 for
// any other reply, 255 where the prompt could not be shown.
std::optional<int> Unconfirmed(Reply reply);

// That another run in the directory is being waited for, or with `held_file` another
// program that holds that file open, shown at once.
void SayWaiting(Console& console, const std::string& held_file = "");

// Before the prompt: that these files, under the programs' own names, are removed as
// what an interrupted run left.
void SayLeftovers(Console& console, const std::vector<std::string>& files);

// Where a load killed during its commit left the song's previous backup aside, with no
// backup under its name (on FAT, and where another program held the backup on Windows):
// where it is, and that the next load puts it back; with `restores_it`, that this one does.
void SayBackupKeptAside(Console& console, const std::string& song, bool restores_it);

// What stands where a regular file was expected, as the messages name it.
std::string KindLabel(FileKind kind);

// Where a block of a song or track file is, as a user reads it in a message.
std::string BlockLabel(Block block);

// One message for a failed read, write, lock or replacement, or a truncated input, naming
// the file the status carries; on standard error, but kCannotOpen on `cannot_open_on`.
// Returns the status the program ends with: 255, but kExitNotOnDisk for kNotOnDisk, where
// the new file has already taken its place and a sync after that failed.
int ReportFailure(Console& console, const Status& status, Stream cannot_open_on = Stream::kErr);

// A program's texts for what the first step finds; each takes the file's name as the
// messages show it.
struct FoundTexts {
  const char* missing;
  Stream missing_on;
  // With the name and what stands there; nullptr where the program reads any file.
  const char* not_regular;
  // Where the system would not open the file; nullptr: the failed read, with its reason.
  const char* cannot_open;
  const char* not_data;
};

// The message and status for what the first step found: nothing for kGood.
std::optional<int> ReportFound(Console& console, const Found& found, const FoundTexts& texts);

// How a program runs: its main sequence, given the console, and whether it writes files.
struct MainRoutine {
  int (*run)(Console& console, int argc, char** argv);
  bool writes_files;
};
// What every program's main() does: takes the command line, distrusts the surroundings,
// opens the console in the user's encoding and runs the program.
int ProgramMain(int argc, char** argv, const MainRoutine& program);

// After a commit, a file of the programs' own that is left for the next run to remove;
// after a failed one, with `backup_aside`, where the previous backup waits to be put back.
// Nothing where `left` is ok.
void ReportLeftBehind(Console& console, const Status& left, bool backup_aside);

// The listing of every block, printed as the walk goes: on standard error beside the
// dialogue of a writing program, where each entry is shown as soon as its block is
// done, and on standard output where the listing is all a program prints.
class ConsoleListing : public WalkListener {
 public:
  enum class Program { kSaver, kLoader };
  ConsoleListing(Console& console, Program program, std::string track_file_name,
                 Stream stream = Stream::kErr)
      : console_(console),
        program_(program),
        track_file_name_(std::move(track_file_name)),
        stream_(stream),
        live_(stream == Stream::kErr) {}

  void SongHeaderBegin() override;
  void SongHeaderDone(const SongHeader& header) override;
  void TrackBegin(int k, TrackRole role) override;
  void TrackDone(int k, TrackRole role, const TrackHeader& header) override;
  void TrackLoaded(const TrackHeader& header) override;

 private:
  // The name and, for a short one, the tab that keeps the columns.
  std::string NameColumn(const TrackHeader& header) const;

  Console& console_;
  Program program_;
  std::string track_file_name_;
  Stream stream_;
  bool live_;
};

}  // namespace songlib

#endif  // SONGLIB_DIALOGUE_H_
