// quildex: saves one track of a song into a track file of its own.
//
//   quildex SONG TRACK
//
// Tests the song, asks, writes SONG.TRn (SONG.TR0 for track 10) while listing every block
// of the song, and ends with status 0, 1 where the system did not confirm that the new
// track file is on disk, or 255 where a file could not be used.
#include <optional>

#include "saver/save.h"
#include "songlib/options.h"
#include "songlib/statuses.h"
#include "songlib/system_files.h"

namespace {

using namespace songlib;

constexpr const char* kUsage = "\nUSAGE: %s  send.[SNG] sendTR#\n";
constexpr const char* kHelp =
    "\n"
    "曲ファイル（送り側）の 1 トラックを、トラックファイルに保存します。\n"
    "\n"
    "  send      曲ファイル。send（.SNG で終わるとき）、send.SNG、send.sng、最後に\n"
    "            昔の決まりの名前（最初の . の手前の最大 8 バイト）の順に探します\n"
    "  sendTR#   保存するトラックの番号（1 から 10）\n"
    "\n"
    "書き込むファイル:\n"
    "  send.TRn  トラック n のトラックファイル（トラック 10 は send.TR0、\n"
    "            曲ファイルが send.sng なら send.trn）。書き込む前に確認を求めます。\n"
    "            元のファイルは、新しい内容をすべてディスクに書き込んでから\n"
    "            置き換えます\n"
    "\n"
    "終了ステータス:\n"
    "  0    保存した、確認で中止した、トラック番号が範囲外、曲ファイルでない\n"
    "  1    保存したが、ディスクに書き込まれたことをシステムが確認しなかった\n"
    "  255  ファイルを開けない・読めない・書き込めない、途中で切れている、\n"
    "       対応していないバージョン。どのファイルも変わっていません\n";

int Run(Console& console, int argc, char** argv) {
  if (EndStatus end = AnswerOption(console, argc, argv, "quildex", kUsage, kHelp)) return *end;
  if (argc < 3) {
    ShowUsage(console, kUsage, argv[0]);
    return kExitOk;
  }
  SystemFront front(argv[1]);
  return saver::Save(console, front, ParseTrackNumber(argv[2]));
}

}  // namespace

int main(int argc, char** argv) {
  return songlib::ProgramMain(argc, argv, {.run = Run, .writes_files = true});
}
