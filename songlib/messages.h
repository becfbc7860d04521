// The messages both programs share, and how a failure or a file that is not what a run
// works on is told. Texts are kept in UTF-8 here; the console puts them into the user's
// encoding.
#ifndef SONGLIB_MESSAGES_H_
#define SONGLIB_MESSAGES_H_

#include <optional>
#include <string>
#include <vector>

#include "songlib/console.h"
#include "songlib/files.h"
#include "songlib/songfile.h"
#include "songlib/status.h"
#include "songlib/statuses.h"

namespace songlib {

inline constexpr const char* kMsgRange = "\nトラック指定 %d が間違いです（１≦１０）\n";
inline constexpr const char* kMsgBadVersion = "\nＳＮＧデータのバージョンが正しくありません。\n";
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
inline constexpr const char* kMsgNotOnDisk =
    "\n%s は置き換えましたが、まだディスクに書き込まれていない可能性があります（%s）\n";
inline constexpr const char* kMsgMissing = "\n%s ファイルが見つかりません\n";
inline constexpr const char* kMsgNameTooLong = "\n=== %s は名前が長すぎます（%s） ===\n";
inline constexpr const char* kMsgNothingCame =
    "\n=== %s からは %d 秒待ってもデータが届きません ===\n";
inline constexpr const char* kMsgHeldOpen = "\n=== %s は別のプログラムが開いています ===\n";
inline constexpr const char* kMsgReasonHeldOpen = "別のプログラムが開いています";
inline constexpr const char* kMsgNotRegularFile =
    "\n=== %s は通常のファイルではありません（%s） ===\n";

// Prints one message and gives back the status the program is to end with, 0 as well as
// 255 (a track number out of range ends with 0):
//   return EndWith(console, Stream::kErr, kExitOk, kMsgRange, t);
int EndWith(Console& console, Stream stream, int status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// That another run in the directory is being waited for, or with `held_file` another
// program that holds that file open, shown at once.
void SayWaiting(Console& console, const std::string& held_file = "");

// Before the prompt: that these files, under the programs' own names, are removed as
// what an interrupted run left.
void SayLeftovers(Console& console, const std::vector<std::string>& files);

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

// After a commit, a file of the programs' own that is left for the next run to remove;
// after a failed one, with `backup_aside`, where the previous backup waits to be put back.
// Nothing where `left` is ok.
void ReportLeftBehind(Console& console, const Status& left, bool backup_aside);

}  // namespace songlib

#endif  // SONGLIB_MESSAGES_H_
