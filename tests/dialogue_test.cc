// What a user reads where a run ends early: every verdict of the first step each program
// can meet and every failure the library reports, as the dialogue tells them through a
// console whose streams are pipes: the exact text, the stream it goes to and the status
// the run ends with. The texts are written out here as the user sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "loader/checks.h"
#include "saver/checks.h"
#include "songlib/messages.h"
#include "tests/fdbytes.h"

namespace {

using songlib::Block;
using songlib::FileKind;
using songlib::Found;
using songlib::FoundTexts;
using songlib::Status;
using songlib::Verdict;

// What a directory is called in the messages: the word the platform's own tools use.
#ifdef _WIN32
const std::string kDirectory = "フォルダー";
#else
// Stands in the expected text of two kinds of message: a directory found where a regular file was
// wanted, and a directory that another run keeps busy.
const std::string kDirectory = "ディレクトリ";
#endif

// The two streams are kept apart so that a test can compare each one, the empty one too: a message
// sent to the wrong stream fails both comparisons.
struct Told {
  std::string out, err;
};

// What `say` writes through a console in UTF-8 whose standard output and standard error
// are pipes of their own.
Told Through(const std::function<void(songlib::Console&)>& say) {
  // In each pair, element 0 is the end read from and element 1 the end written to.
  int out[2], err[2];
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles only
  // in a function that returns void.
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  {
    // Nothing reads the pipes until the console is gone, so all that `say` writes has to fit in a
    // pipe's buffer; a longer text would block the write for good. The messages here are a line or
    // two each.
    songlib::Console console(songlib::TextCodec::ForCodeset("UTF-8"), out[1], err[1], -1);
    say(console);
  }  // the console flushes as it ends
  // A read from a pipe meets the end of file only once every write end is closed. With either of
  // these left open, reading to the end below would wait forever.
  close(out[1]);
  close(err[1]);
  // The members are filled from left to right, standard output first. The order does no harm, as
  // both write ends are closed and the whole text already lies in the pipes.
  Told told{fdbytes::ReadToEnd(out[0]), fdbytes::ReadToEnd(err[0])};
  close(out[0]);
  close(err[0]);
  return told;
}

// The words for an error number differ between C libraries, so the expected texts take them at run
// time instead of spelling them out. The result is a copy, since a later strerror call may
// overwrite the buffer the earlier one returned, and one table calls this many times.
std::string Reason(int err) { return std::strerror(err); }

// The name is set twice, in the finding itself and through In on its status, so that a message
// shows the same file whichever of the two it is drawn from. Without a status given, a default
// Status is used, the one the next test tells as no failure.
Found Finding(Verdict verdict, const std::string& name, Status status = {}) {
  Found found;
  found.verdict = verdict;
  found.name = name;
  found.status = status.In(name);
  return found;
}

// The file is left out here: Finding adds it for the first test, and the rows of the second call
// In themselves. CutIn(file_header, 3), for one, is told as 3 bytes short within 「ファイルヘッダ」.
Status CutIn(Block block, int64_t missing) { return Status::Truncated(missing).At(block); }

TEST(DialogueTest, EachVerdictOfEachProgramsFirstStep) {
  // The number beside the kind shows in the text of a numbered track, as {kTrack, 10} gives "Track
  // 10" in the next test; for these headers it is 0 and does not appear.
  const Block file_header{Block::Kind::kFileHeader, 0};
  const Block track_file_header{Block::Kind::kTrackFileHeader, 0};
  struct Case {
    const char* what;
    // The same verdict is told in other words, and even on another stream, depending on this
    // table: a missing song goes to standard output with the saver's texts and to standard error
    // with the loader's.
    const FoundTexts& texts;
    Found found;
    std::string out, err;
    // In the rows below, kGood expects nothing, kNotData expects 0 and every other verdict 255.
    std::optional<int> status;  // nothing: the run goes on
  } cases[] = {
      {"saver, a song", saver::kSongTexts, Finding(Verdict::kGood, "b.SNG"), "", "", std::nullopt},
      {"saver, no song", saver::kSongTexts, Finding(Verdict::kMissing, "b.SNG"),
       "\n送り側ファイル b.SNG が見つかりません\n", "", 255},
      {"saver, a FIFO", saver::kSongTexts,
       Finding(Verdict::kNotRegular, "b.SNG", Status::NotRegular(FileKind::kFifo)), "",
       "\n=== 送り側 b.SNG は通常のファイルではありません（FIFO） ===\n", 255},
      {"saver, not to be read", saver::kSongTexts,
       Finding(Verdict::kCannotOpen, "b.SNG", Status::ReadFailed(EACCES)), "",
       "\nb.SNG ファイルが読めません（" + Reason(EACCES) + "）\n", 255},
      {"saver, standard input", saver::kSongTexts, Finding(Verdict::kIsStandardInput, "b.SNG"), "",
       "\n=== b.SNG は標準入力と同じファイルです ===\n", 255},
      {"saver, no song data", saver::kSongTexts, Finding(Verdict::kNotData, "b.SNG"), "",
       "\n=== 送り側 b.SNG がＳＮＧデータではありません ===\n", 0},
      {"saver, another version", saver::kSongTexts, Finding(Verdict::kUnsupported, "b.SNG"), "",
       "\nＳＮＧデータのバージョンが正しくありません。\n", 255},
      {"saver, cut in its header", saver::kSongTexts,
       Finding(Verdict::kBroken, "b.SNG", CutIn(file_header, 3)), "",
       "\n=== b.SNG が「ファイルヘッダ」の途中で終わっています（3 バイト不足） ===\n", 255},
      {"saver, a failed read", saver::kSongTexts,
       Finding(Verdict::kBroken, "b.SNG", Status::ReadFailed(EIO)), "",
       "\nb.SNG ファイルが読めません（" + Reason(EIO) + "）\n", 255},

      {"loader, a song", loader::kSongTexts, Finding(Verdict::kGood, "b.SNG"), "", "",
       std::nullopt},
      {"loader, no song", loader::kSongTexts, Finding(Verdict::kMissing, "b.SNG"), "",
       "\n受け側ファイル b.SNG が見つかりません\n", 255},
      {"loader, a directory", loader::kSongTexts,
       Finding(Verdict::kNotRegular, "b.SNG", Status::NotRegular(FileKind::kDirectory)), "",
       "\n=== 受け側 b.SNG は通常のファイルではありません（" + kDirectory + "） ===\n", 255},
      {"loader, not to be read", loader::kSongTexts,
       Finding(Verdict::kCannotOpen, "b.SNG", Status::ReadFailed(EACCES)), "",
       "\nb.SNG ファイルが読めません（" + Reason(EACCES) + "）\n", 255},
      {"loader, standard input", loader::kSongTexts, Finding(Verdict::kIsStandardInput, "b.SNG"),
       "", "\n=== b.SNG は標準入力と同じファイルです ===\n", 255},
      {"loader, no song data", loader::kSongTexts, Finding(Verdict::kNotData, "b.SNG"), "",
       "\n=== 受け側 b.SNG がＳＮＧデータではありません ===\n", 0},
      {"loader, another version", loader::kSongTexts, Finding(Verdict::kUnsupported, "b.SNG"), "",
       "\nＳＮＧデータのバージョンが正しくありません。\n", 255},
      {"loader, cut in its header", loader::kSongTexts,
       Finding(Verdict::kBroken, "b.SNG", CutIn(file_header, 115)), "",
       "\n=== b.SNG が「ファイルヘッダ」の途中で終わっています（115 バイト不足） ===\n", 255},
      {"loader, a failed read", loader::kSongTexts,
       Finding(Verdict::kBroken, "b.SNG", Status::ReadFailed(EIO)), "",
       "\nb.SNG ファイルが読めません（" + Reason(EIO) + "）\n", 255},

      // Any file is taken as a track file, a FIFO or a device too: what cannot be read is
      // told by its read.
      {"loader, a track file", loader::kTrackFileTexts, Finding(Verdict::kGood, "a.TR3"), "", "",
       std::nullopt},
      {"loader, no track file", loader::kTrackFileTexts, Finding(Verdict::kMissing, "a.TR3"), "",
       "\nトラックデータ a.TR3 がオープン出来ません\n", 255},
      {"loader, a track file not to be read", loader::kTrackFileTexts,
       Finding(Verdict::kCannotOpen, "a.TR3", Status::ReadFailed(EACCES)), "",
       "\nトラックデータ a.TR3 がオープン出来ません\n", 255},
      {"loader, a track file that is standard input", loader::kTrackFileTexts,
       Finding(Verdict::kIsStandardInput, "a.TR3"), "",
       "\n=== a.TR3 は標準入力と同じファイルです ===\n", 255},
      {"loader, no track file data", loader::kTrackFileTexts, Finding(Verdict::kNotData, "a.TR3"),
       "", "\n=== ﾄﾗｯｸﾃﾞｰﾀ a.TR3 は QUILDEXで作成されたデータではありません ===\n", 0},
      {"loader, a track file cut in its header", loader::kTrackFileTexts,
       Finding(Verdict::kBroken, "a.TR3", CutIn(track_file_header, 20)), "",
       "\n=== a.TR3 が「ヘッダ」の途中で終わっています（20 バイト不足） ===\n", 255},
      {"loader, a track file that is a directory", loader::kTrackFileTexts,
       Finding(Verdict::kBroken, "a.TR3", Status::ReadFailed(EISDIR)), "",
       "\na.TR3 ファイルが読めません（" + Reason(EISDIR) + "）\n", 255},

      // A name is shown as the bytes it is, but never a control byte.
      {"loader, a name with escape sequences", loader::kSongTexts,
       Finding(Verdict::kMissing, "b\x1b]0;x\x07.SNG"), "",
       "\n受け側ファイル b?]0;x?.SNG が見つかりません\n", 255},
  };
  for (const Case& c : cases) {
    // Declared outside the lambda and set through the capture, since Through hands back only the
    // text.
    std::optional<int> status;
    Told told = Through([&](songlib::Console& console) {
      status = songlib::ReportFound(console, c.found, c.texts);
    });
    EXPECT_EQ(told.out, c.out) << c.what;
    EXPECT_EQ(told.err, c.err) << c.what;
    // An empty optional differs from one that holds 0, so a run that goes on is told apart from
    // one that ends with status 0.
    EXPECT_EQ(status, c.status) << c.what;
  }
}

TEST(DialogueTest, EachFailureTheLibraryReports) {
  struct Case {
    const char* what;
    Status status;
    // Matters only for a status made by CannotOpen: with kOut the marvoln.tmp row expects its text
    // on standard output, while the failed read with kOut is still expected on standard error.
    songlib::Stream cannot_open_on;
    std::string out, err;
    // A plain number, unlike the optional above: even the row without a failure expects one, 0.
    int exit_status;
  } cases[] = {
      {"none", Status(), songlib::Stream::kErr, "", "", 0},
      {"cut in the song header", CutIn({Block::Kind::kSongHeader, 0}, 66).In("b.SNG"),
       songlib::Stream::kErr, "",
       "\n=== b.SNG が「Song header」の途中で終わっています（66 バイト不足） ===\n", 255},
      {"cut in track 10", CutIn({Block::Kind::kTrack, 10}, 1).In("b.SNG"), songlib::Stream::kErr,
       "", "\n=== b.SNG が「Track 10」の途中で終わっています（1 バイト不足） ===\n", 255},
      {"cut in a track file's track",
       CutIn({Block::Kind::kTrackFileTrack, 0}, 2147483647).In("a.TR3"), songlib::Stream::kErr, "",
       "\n=== a.TR3 が「トラックデータ」の途中で終わっています（2147483647 バイト不足） ===\n",
       255},
      {"a failed read", Status::ReadFailed(EIO).In("b.SNG"), songlib::Stream::kErr, "",
       "\nb.SNG ファイルが読めません（" + Reason(EIO) + "）\n", 255},
      {"a failed read, a cannot-open told on standard output", Status::ReadFailed(EIO).In("b.SNG"),
       songlib::Stream::kOut, "", "\nb.SNG ファイルが読めません（" + Reason(EIO) + "）\n", 255},
      {"a failed write", Status::WriteFailed(ENOSPC).In("b.TR3"), songlib::Stream::kErr, "",
       "\nb.TR3 ファイルに書き込めません（" + Reason(ENOSPC) + "）\n", 255},
      {"the saver's track file not to be made", Status::CannotOpen(EACCES).In("b.TR3"),
       songlib::Stream::kErr, "", "\nb.TR3 ファイルがオープン出来ません\n", 255},
      {"the loader's new song not to be made", Status::CannotOpen(EACCES).In("marvoln.tmp"),
       songlib::Stream::kOut, "\nmarvoln.tmp ファイルがオープン出来ません\n", "", 255},
      {"changed by another", Status::Changed().In("b.SNG"), songlib::Stream::kErr, "",
       "\n=== b.SNG が処理の途中で変更されました ===\n", 255},
      {"held open by another program", Status::HeldOpen().In("b.SNG"), songlib::Stream::kErr, "",
       "\n=== b.SNG は別のプログラムが開いています ===\n", 255},
      {"the directory busy", Status::Busy().In("songs"), songlib::Stream::kErr, "",
       "\n=== " + kDirectory + " songs は別の処理が使用中です（10 秒待ちました） ===\n", 255},
      // The new file has taken its place: 255 would say that nothing changed, 0 that it
      // is on disk.
      {"not yet on disk", Status::NotOnDisk(EIO).In("b.SNG"), songlib::Stream::kErr, "",
       "\nb.SNG は置き換えましたが、まだディスクに書き込まれていない可能性があります（" +
           Reason(EIO) + "）\n",
       1},
      {"gone", Status::Missing(ENOENT).In("b.SNG"), songlib::Stream::kErr, "",
       "\nb.SNG ファイルが見つかりません\n", 255},
      {"a socket", Status::NotRegular(FileKind::kSocket).In("b.SNG"), songlib::Stream::kErr, "",
       "\n=== b.SNG は通常のファイルではありません（ソケット） ===\n", 255},
      {"a device", Status::NotRegular(FileKind::kDevice).In("b.SNG"), songlib::Stream::kErr, "",
       "\n=== b.SNG は通常のファイルではありません（デバイス） ===\n", 255},
      {"something else", Status::NotRegular(FileKind::kOther).In("b.SNG"), songlib::Stream::kErr,
       "", "\n=== b.SNG は通常のファイルではありません（特殊なファイル） ===\n", 255},
      {"a name with escape sequences", Status::WriteFailed(EIO).In("b\x1b[2J\xc2\x9b.TR3"),
       songlib::Stream::kErr, "", "\nb?[2J?.TR3 ファイルに書き込めません（" + Reason(EIO) + "）\n",
       255},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a status that was never set cannot pass for a right one.
    int exit_status = -1;
    Told told = Through([&](songlib::Console& console) {
      exit_status = songlib::ReportFailure(console, c.status, c.cannot_open_on);
    });
    EXPECT_EQ(told.out, c.out) << c.what;
    // In the last row the escape byte 1B becomes one question mark, and the two bytes C2 9B become
    // one as well: together they are a single character, the control U+009B, so the count goes by
    // characters and not by bytes.
    EXPECT_EQ(told.err, c.err) << c.what;
    EXPECT_EQ(exit_status, c.exit_status) << c.what;
  }
}

// What a commit leaves for the next run is said after it, whether it succeeded or not.
TEST(DialogueTest, WhatIsLeftBehindIsNamed) {
  // Shared by the last two rows, which differ in backup_aside alone, so that the change of wording
  // can come only from that flag.
  const Status left = Status::WriteFailed(EIO).In(".b.SNG.marvoln-keep");
  struct Case {
    const char* what;
    Status left;
    // Picks the words where something was left: false names the file that could not be removed,
    // with the reason; true says that the previous backup is still there, without the reason.
    // Where nothing was left, true adds no text either.
    bool backup_aside;
    std::string err;
  } cases[] = {
      {"nothing", Status(), false, ""},
      {"nothing, after a failure", Status(), true, ""},
      {"a file to remove", left, false,
       "\n.b.SNG.marvoln-keep を削除できませんでした（" + Reason(EIO) +
           "）。次の処理で削除します。\n"},
      {"the previous backup", left, true,
       "\n前のバックアップは .b.SNG.marvoln-keep に残っています。次の処理で元に戻します。\n"},
  };
  for (const Case& c : cases) {
    Told told = Through([&](songlib::Console& console) {
      songlib::ReportLeftBehind(console, c.left, c.backup_aside);
    });
    // The table has no member for standard output because every row expects it to stay empty.
    EXPECT_EQ(told.out, "") << c.what;
    EXPECT_EQ(told.err, c.err) << c.what;
  }
}

}  // namespace
