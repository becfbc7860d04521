// The dialogue both programs share: usage block, common messages, the confirmation, the
// track listing and the exit statuses. Texts are kept in UTF-8 here; the console puts
// them into the user's encoding.
#ifndef SONGLIB_DIALOGUE_H_
#define SONGLIB_DIALOGUE_H_

#include <string>

#include "songlib/console.h"
#include "songlib/status.h"
#include "songlib/walk.h"

namespace songlib {

// -1 as the old programs returned it; the caller sees 255.
inline constexpr int kExitOk = 0;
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
    "\n=== %s が %s の途中で終わっています（%lld バイト不足） ===\n";
inline constexpr const char* kMsgReadFailed = "\n%s ファイルが読み込めません（%s）\n";
inline constexpr const char* kMsgWriteFailed = "\n%s ファイルに書き込めません（%s）\n";

// Prints one message and gives back the status the program is to end with:
//   return Fail(console, Stream::kErr, kExitOk, kMsgRange, t);
int Fail(Console& console, Stream stream, int status, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The usage line (the program's format, with its name as invoked), then the version line.
void ShowUsage(Console& console, const char* usage_format, const char* program_name);

// Asks once. Prints the start message and returns true for a reply beginning with Y or y;
// otherwise prints the abort message and returns false.
bool Confirm(Console& console, const std::string& sentence1, const std::string& sentence2);

// Where a block of a song or track file is, as a user reads it in a message.
std::string BlockLabel(Block block);

// The files a run reads and writes, for naming them in a failure.
struct RunFiles {
  std::string song;
  std::string track_file;  // read by the loader; empty for the saver
  std::string output;      // the file being written
};

// One message for a failed read, write or a truncated input, on standard error.
void ReportFailure(Console& console, const Status& status, const RunFiles& files);

// The listing of every block, printed as the walk goes: on standard error beside the
// dialogue of a writing program, on standard output where the listing is all a program
// prints.
class ConsoleListing : public WalkListener {
 public:
  enum class Program { kSaver, kLoader };
  ConsoleListing(Console& console, Program program, std::string track_file_name,
                 Stream stream = Stream::kErr)
      : console_(console),
        program_(program),
        track_file_name_(std::move(track_file_name)),
        stream_(stream) {}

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
};

}  // namespace songlib

#endif  // SONGLIB_DIALOGUE_H_
