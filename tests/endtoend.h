// What the end-to-end tests share: the programs as built, the dialogue's common texts,
// snapshots of a directory to show what a run changed, and the helpers of tests/scratch.h.
// A test says `using namespace testing_support;` and has all of it, the song builder's
// plans and the format version among it.
#ifndef TESTS_ENDTOEND_H_
#define TESTS_ENDTOEND_H_

#include <filesystem>
#include <map>
#include <string>

#include "tests/scratch.h"
#include "tests/songbuilder.h"

namespace testing_support {

using songbuilder::SongPlan;
using songbuilder::TrackPlan;
using songlib::FormatVersion;

// The programs under test, as the build made them (CMake names them for each test).
inline const std::string kQuildex = QUILDEX_PATH;
inline const std::string kMarvoln = MARVOLN_PATH;
inline const std::string kSonginfo = SONGINFO_PATH;

// The dialogue's texts that every run shows, in UTF-8.
inline const std::string kPrompt = "これで良ろしければ Y を入力して下さい。";
inline const std::string kStart = "処理を開始いたします。\n\n";
inline const std::string kAbort = "処理を打ち切ります。\n\n";
inline const std::string kDone = "\n\t\t\t処理を正常終了します。\n\n";
// The prompt before a save of track t of `song` into `track_file`, and before a load of
// `track_file` into track t of `song`, up to the reply.
std::string AskSave(const std::string& song, int t, const std::string& track_file);
std::string AskLoad(const std::string& song, int t, const std::string& track_file);

// Every entry of a directory tree, by its path below the directory: its type and
// permissions, and the bytes of a file or the target of a symbolic link. A run that must
// change nothing leaves an equal snapshot, modes included.
struct Entry {
  std::filesystem::file_type type;
  std::filesystem::perms perms;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;
Tree Snapshot(const std::string& dir);
// What differs between two snapshots, as "b.BAK: 28 -> 1516 bytes, changed; marvoln.tmp:
// new, 12 bytes"; "" where nothing does.
std::string Changes(const Tree& before, const Tree& after);

}  // namespace testing_support

#endif  // TESTS_ENDTOEND_H_
