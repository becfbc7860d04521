#include "songlib/system_files.h"

#include <cerrno>

namespace songlib {

SongFile SystemFiles::FindSong() { return OpenSong(song_argument_); }

TrackFile SystemFiles::FindTrackFile() { return OpenTrackFile(track_file_argument_); }

std::string SystemFiles::Target(const std::string& name) { return StoredName(ResolveLinks(name)); }

Result<FileId> SystemFiles::IdOfName(const std::string& name) { return IdOfPath(name); }

Result<FileId> SystemFiles::IdOfOpened(int fd) { return IdOf(fd); }

Status SystemFiles::CheckReplaceable(const std::string& name) {
  return songlib::CheckReplaceable(name);
}

void SystemFiles::Replaces(const ReplacedFile& file) { replacement_.emplace(file); }

std::vector<std::string> SystemFiles::OwnPaths() { return replacement_->OwnPaths(); }

Status SystemFiles::CheckOwnNames() { return replacement_->CheckOwnNames(); }

Status SystemFiles::Lock(const FileReplacement::Waiting& waiting) {
  Result<LockedDirectory> locked = replacement_->Lock(waiting);
  if (!locked.ok()) return locked.status();
  locked_.emplace(std::move(*locked));
  return {};
}

OpenedFile SystemFiles::OpenTargetAgain() { return locked_->OpenTarget(); }

void SystemFiles::Watch(const std::string& path, const FileId& id, bool size_too) {
  locked_->Watch(path, id, size_too);
}

Result<Output> SystemFiles::Create(int like_fd, bool copy_owner) {
  Result<NewFile> made = locked_->Create(like_fd, copy_owner);
  if (!made.ok()) return made.status();
  new_file_.emplace(std::move(*made));
  return Output(new_file_->fd(), new_file_->path());
}

Status SystemFiles::Commit(int backup_from_fd) { return new_file_->Commit(backup_from_fd); }

Status SystemFiles::LeftBehind() { return new_file_ ? new_file_->left_behind() : Status(); }

bool SystemFiles::BackupLeftAside() { return new_file_ && new_file_->backup_left_aside(); }

}  // namespace songlib
