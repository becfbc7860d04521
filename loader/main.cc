// marvoln: loads the track held in a track file into one track position of a song.
//
//   marvoln SONG TRACK TRACKFILE
//
// Tests the song and the track file, insists that they are of one format version, asks,
// writes the new song beside the old one while listing every block, and then keeps the
// previous song as SONG.BAK. Ends with status 0, 1 where the system did not confirm that
// the new song is on disk, or 255 where a file could not be used.
#include <optional>

#include "loader/load.h"
#include "songlib/options.h"
#include "songlib/statuses.h"
#include "songlib/system_files.h"

namespace {

using namespace songlib;

constexpr const char* kUsage = "\nUSAGE: %s  rec.[SNG] recTR# send.TRn \n";
// Ours.
constexpr const char* kHelp =
    "\n"
    "トラックファイルのトラックを、曲ファイル（受け側）の 1 トラックに読み込みます。\n"
    "\n"
    "  rec       曲ファイル。rec（.SNG で終わるとき）、rec.SNG、rec.sng、最後に\n"
    "            昔の決まりの名前（最初の . の手前の最大 8 バイト）の順に探します\n"
    "  recTR#    読み込む先のトラックの番号（1 から 10）\n"
    "  send.TRn  quildex で保存したトラックファイル。入力された名前のまま開きます。\n"
    "            曲ファイルと同じバージョンのものに限ります\n"
    "\n"
    "書き込むファイル:\n"
    "  rec.SNG   新しい曲ファイル。書き込む前に確認を求めます。新しい曲ファイルを\n"
    "            すべてディスクに書き込んでから、元の曲ファイルと名前を入れ替えます\n"
    "  rec.BAK   元の曲ファイル（曲ファイルが rec.sng なら rec.bak）。\n"
    "            前のバックアップは削除します\n"
    "\n"
    "終了ステータス:\n"
    "  0    読み込んだ、確認で中止した、トラック番号が範囲外、\n"
    "       曲ファイルやトラックファイルでない\n"
    "  1    置き換えて元の曲ファイルを rec.BAK に残したが、ディスクに\n"
    "       書き込まれたことをシステムが確認しなかった\n"
    "  255  ファイルを開けない・読めない・書き込めない、途中で切れている、\n"
    "       対応していないバージョンか、バージョンが違う。\n"
    "       どのファイルも変わっていません\n";
int Run(Console& console, int argc, char** argv) {
  if (EndStatus end = AnswerOption(console, argc, argv, "marvoln", kUsage, kHelp)) return *end;
  if (argc < 4) {
    ShowUsage(console, kUsage, argv[0]);
    return kExitOk;
  }
  SystemFront front(argv[1], argv[3]);
  return loader::Load(console, front, ParseTrackNumber(argv[2]));
}

}  // namespace

int main(int argc, char** argv) {
  return songlib::ProgramMain(argc, argv, {.run = Run, .writes_files = true});
}
