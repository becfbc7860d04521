// What the file replacement does the same on every platform; the system calls are in
// replace_posix.cc and replace_win32.cc.
#include "songlib/replace.h"

#include <utility>

#include "songlib/names.h"

namespace songlib {

FileReplacement::FileReplacement(ReplacementNames names)
    : names_(std::move(names)),
      target_leaf_(LastComponent(names_.target)),
      backup_leaf_(LastComponent(names_.backup)) {
  std::string_view dir = DirectoryOf(names_.target);
  directory_ = dir.empty() ? std::string(".") : std::string(dir);
  temporary_path_ = std::string(dir) + names_.temporary;
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Watch(std::string path, FileId id, bool size_too) {
  watched_.push_back({std::move(path), id, size_too});
}

Status FileReplacement::CheckWatched() const {
  for (const Watched& w : watched_) {
    std::optional<FileId> now = IdOfPath(w.path);
    if (!now || !SameFile(*now, w.id) || (w.size_too && now->size != w.id.size))
      return Status::Changed().In(w.path);
  }
  return {};
}

Status MayReplace(const std::string& path) { return WriteAccess(path); }

}  // namespace songlib
