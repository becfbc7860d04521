#include "songlib/system_files.h"

#include <optional>
#include <vector>

namespace songlib {

namespace {

class SystemNewContent final : public NewContent {
 public:
  explicit SystemNewContent(NewFile file) : file_(std::move(file)) {}
  int fd() const override { return file_.fd(); }
  std::string path() const override { return file_.path(); }
  Status Commit(int backup_from_fd) override { return file_.Commit(backup_from_fd); }
  Status LeftBehind() const override { return file_.left_behind(); }
  bool BackupLeftAside() const override { return file_.backup_left_aside(); }

 private:
  NewFile file_;
};

class SystemLocked final : public LockedReplacement {
 public:
  explicit SystemLocked(LockedDirectory locked) : locked_(std::move(locked)) {}
  OpenedFile OpenTarget() override { return locked_.OpenTarget(); }
  void Watch(const std::string& path, const FileId& id, bool size_too) override {
    locked_.Watch(path, id, size_too);
  }
  Result<std::unique_ptr<NewContent>> Create(int like_fd, bool copy_owner) override {
    Result<NewFile> made = locked_.Create(like_fd, copy_owner);
    if (!made.ok()) return made.status();
    return std::unique_ptr<NewContent>(std::make_unique<SystemNewContent>(std::move(*made)));
  }

 private:
  LockedDirectory locked_;
};

class SystemReplacement final : public Replacement {
 public:
  explicit SystemReplacement(const ReplacedFile& file) : replacement_(file) {}
  std::vector<std::string> OwnPaths() const override { return replacement_.OwnPaths(); }
  Status CheckOwnNames() const override { return replacement_.CheckOwnNames(); }
  std::vector<std::string> LeftoversToRemove() const override {
    return replacement_.LeftoversToRemove();
  }
  Result<std::unique_ptr<LockedReplacement>> Lock(
      const FileReplacement::Waiting& waiting) override {
    Result<LockedDirectory> locked = replacement_.Lock(waiting);
    if (!locked.ok()) return locked.status();
    return std::unique_ptr<LockedReplacement>(std::make_unique<SystemLocked>(std::move(*locked)));
  }

 private:
  FileReplacement replacement_;
};

}  // namespace

std::string SystemFront::StoredName(const std::string& name, bool follow) {
  return songlib::StoredName(follow ? ResolveLinks(name) : name);
}

std::unique_ptr<Replacement> SystemFront::Replace(const ReplacedFile& file) {
  return std::make_unique<SystemReplacement>(file);
}

}  // namespace songlib
