// FileReplacement's steps as a run's stages.
#include "songlib/run.h"

#include <memory>
#include <utility>

namespace songlib {

namespace {

// Last of the three stages. It keeps no state beside the NewFile, so each call's outcome is the
// NewFile's own, passed on unaltered.
class ReplacedContent final : public NewContent {
 public:
  explicit ReplacedContent(NewFile file) : file_(std::move(file)) {}
  int fd() const override { return file_.fd(); }
  std::string path() const override { return file_.path(); }
  Status Commit(int backup_from_fd) override { return file_.Commit(backup_from_fd); }
  // Without this override and the next, NewContent's defaults would answer with an empty status
  // and false, and what the NewFile has to report would be lost.
  Status LeftBehind() const override { return file_.left_behind(); }
  bool BackupLeftAside() const override { return file_.backup_left_aside(); }

 private:
  NewFile file_;
};

class LockedDirectoryStage final : public LockedReplacement {
 public:
  explicit LockedDirectoryStage(LockedDirectory locked) : locked_(std::move(locked)) {}
  OpenedFile OpenTarget() override { return locked_.OpenTarget(); }
  void Watch(const std::string& path, const FileId& id, bool size_too) override {
    locked_.Watch(path, id, size_too);
  }
  // A failure yields only its status and no NewContent, so a caller has nothing to commit.
  Result<std::unique_ptr<NewContent>> Create(int like_fd, bool copy_owner) override {
    Result<NewFile> made = locked_.Create(like_fd, copy_owner);
    if (!made.ok()) return made.status();
    // The NewFile is moved out only after the check above. The pointer is converted to the base
    // type that the Result holds.
    return std::unique_ptr<NewContent>(std::make_unique<ReplacedContent>(std::move(*made)));
  }

 private:
  LockedDirectory locked_;
};

// Holds the FileReplacement by value, so destroying this stage destroys it too, and the later
// stages must be gone by then.
class ReplacementStage final : public Replacement {
 public:
  ReplacementStage(const ReplacedFile& file, ReplaceDisk& disk, Signals& signals)
      : replacement_(file, disk, signals) {}
  std::vector<std::string> OwnPaths() const override { return replacement_.OwnPaths(); }
  Status CheckOwnNames() const override { return replacement_.CheckOwnNames(); }
  std::vector<std::string> LeftoversToRemove() const override {
    return replacement_.LeftoversToRemove();
  }
  Result<std::unique_ptr<LockedReplacement>> Lock(
      const FileReplacement::Waiting& waiting) override {
    Result<LockedDirectory> locked = replacement_.Lock(waiting);
    // A lock not obtained ends here: with no LockedReplacement made, Create cannot be reached.
    if (!locked.ok()) return locked.status();
    return std::unique_ptr<LockedReplacement>(
        std::make_unique<LockedDirectoryStage>(std::move(*locked)));
  }

 private:
  FileReplacement replacement_;
};

}  // namespace

// The caller goes on owning `disk` and `signals`, which are handed on by reference.
std::unique_ptr<Replacement> ReplaceOn(const ReplacedFile& file, ReplaceDisk& disk,
                                       Signals& signals) {
  return std::make_unique<ReplacementStage>(file, disk, signals);
}

}  // namespace songlib
