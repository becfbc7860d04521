// The files of a run over the system, for the programs: the song found from its argument
// as the old system's rule finds it, the track file by its name as given, and the one file
// replaced by a FileReplacement in the directory it sits in.
#ifndef SONGLIB_SYSTEM_FILES_H_
#define SONGLIB_SYSTEM_FILES_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "songlib/replace.h"
#include "songlib/run_files.h"

namespace songlib {

// The programs' files, over the system: the song found from its argument, the track file
// by its name as given.
class SystemFiles final : public RunFiles {
 public:
  SystemFiles(std::string song_argument, std::string track_file_argument = "")
      : song_argument_(std::move(song_argument)),
        track_file_argument_(std::move(track_file_argument)) {}

  SongFile FindSong() override;
  TrackFile FindTrackFile() override;
  std::string Target(const std::string& name) override;
  std::string StoredName(const std::string& name) override { return songlib::StoredName(name); }
  Result<FileId> IdOfName(const std::string& name) override;
  Result<FileId> IdOfOpened(int fd) override;
  // The song was opened by that name there.
  bool IsTheDirectorysSong(const SongFile& /*song*/) override { return true; }
  Status CheckReplaceable(const std::string& name) override;
  bool WriteProtected(const std::string& name) override { return songlib::WriteProtected(name); }
  void Replaces(const ReplacedFile& file) override;
  std::vector<std::string> OwnPaths() override;
  Status CheckOwnNames() override;
  std::vector<std::string> LeftoversToRemove() override {
    return replacement_->LeftoversToRemove();
  }
  Status Lock(const FileReplacement::Waiting& waiting) override;
  OpenedFile OpenTargetAgain() override;
  void Watch(const std::string& path, const FileId& id, bool size_too) override;
  Result<Output> Create(int like_fd, bool copy_owner) override;
  Status Commit(int backup_from_fd) override;
  Status LeftBehind() override;
  bool BackupLeftAside() override;

 private:
  std::string song_argument_, track_file_argument_;
  std::optional<FileReplacement> replacement_;
  std::optional<LockedDirectory> locked_;
  std::optional<NewFile> new_file_;
};

}  // namespace songlib

#endif  // SONGLIB_SYSTEM_FILES_H_
