#include "loader/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "songlib/blockio.h"
#include "songlib/fsutil.h"
#include "songlib/names.h"

namespace loader {

using songlib::Status;

namespace {

// A file system without hard links, such as FAT.
bool NoHardLinks(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

}  // namespace

SongCommit::SongCommit(const std::string& song_name)
    : song_name_(song_name),
      song_(songlib::LastComponent(song_name)),
      temporary_path_(std::string(songlib::DirectoryOf(song_name)) + kTemporaryName) {}

SongCommit::~SongCommit() {
  if (fd_ >= 0) close(fd_);
  if (temporary_exists_) {
    unlinkat(dir_fd_, kTemporaryName, 0);
    songlib::KeepOnSignal();
  }
  if (dir_fd_ >= 0) close(dir_fd_);  // releases the lock
}

int SongCommit::Lock() {
  dir_fd_ = songlib::OpenDirectory(songlib::DirectoryToOpen(song_name_));
  if (dir_fd_ < 0) return errno;
  return songlib::LockDirectory(dir_fd_);
}

int SongCommit::CreateTemporary(int song_fd) {
  // Under the lock, any temporary file or backup link is a leftover of a killed run.
  if (int err = songlib::RemoveIfThere(dir_fd_, kTemporaryName)) return err;
  if (int err = songlib::RemoveIfThere(dir_fd_, kBackupLinkName)) return err;
  fd_ = openat(dir_fd_, kTemporaryName, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
               0600);
  if (fd_ < 0) return errno;
  temporary_exists_ = true;
  songlib::RemoveOnSignal(dir_fd_, kTemporaryName);
  struct stat st;
  if (fstat(song_fd, &st) == 0) {
    if (fchown(fd_, st.st_uid, st.st_gid) != 0) (void)!fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    if (fchmod(fd_, st.st_mode & 07777) != 0) return errno;
  }
  return 0;
}

Status SongCommit::SyncDirectory() {
  return fsync(dir_fd_) == 0 ? Status() : Status::WriteFailed(errno);
}

Status SongCommit::MakeSecondName() {
  if (linkat(dir_fd_, song_.c_str(), dir_fd_, kBackupLinkName, 0) == 0) return {};
  if (!NoHardLinks(errno)) return Status::WriteFailed(errno);
  // Without hard links (FAT) the second name is a copy, synced before it is used.
  int in_fd = openat(dir_fd_, song_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return Status::ReadFailed(errno);
  int out_fd = openat(dir_fd_, kBackupLinkName,
                      O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) {
    int err = errno;
    close(in_fd);
    return Status::WriteFailed(err);
  }
  struct stat st;
  Status s = fstat(in_fd, &st) == 0 ? Status() : Status::ReadFailed(errno);
  if (s.ok() && fchmod(out_fd, st.st_mode & 07777) != 0) s = Status::WriteFailed(errno);
  songlib::Input in(in_fd);
  songlib::Output out(out_fd);
  if (s.ok()) s = songlib::CopyBytes(in, out, in.size());
  if (s.ok() && fsync(out_fd) != 0) s = Status::WriteFailed(errno);
  close(in_fd);
  if (close(out_fd) != 0 && s.ok()) s = Status::WriteFailed(errno);
  return s;
}

Status SongCommit::Commit(const std::string& backup_name, std::string* failed_file) {
  const std::string backup(songlib::LastComponent(backup_name));
  *failed_file = temporary_path_;
  if (fsync(fd_) != 0) return Status::WriteFailed(errno);
  int closing = close(fd_);
  fd_ = -1;
  if (closing != 0) return Status::WriteFailed(errno);

  // The song gets a second name, which then replaces the backup in one step: the song's
  // own name stays in place throughout.
  *failed_file = backup_name;
  if (Status s = MakeSecondName(); !s.ok()) {
    unlinkat(dir_fd_, kBackupLinkName, 0);
    return s;
  }
  if (renameat(dir_fd_, kBackupLinkName, dir_fd_, backup.c_str()) != 0) {
    int err = errno;
    unlinkat(dir_fd_, kBackupLinkName, 0);
    return Status::WriteFailed(err);
  }
  // Where the backup already was the song (a run killed after this rename left them so),
  // the rename changes nothing and leaves the second name behind.
  songlib::RemoveIfThere(dir_fd_, kBackupLinkName);
  if (Status s = SyncDirectory(); !s.ok()) return s;

  *failed_file = song_name_;
  if (renameat(dir_fd_, kTemporaryName, dir_fd_, song_.c_str()) != 0)
    return Status::WriteFailed(errno);
  temporary_exists_ = false;
  songlib::KeepOnSignal();
  return SyncDirectory();
}

}  // namespace loader
