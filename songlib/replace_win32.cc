// The replacement on Windows. The backup is made as on Linux, from a second name of the
// song (CreateHardLinkW) that MoveFileExW then gives the backup's name, and the new song
// takes the song's name with MoveFileExW: each step moves one name in one move, so the
// song's name is never missing and a failed step leaves every name as it was, which
// UndoBackup relies on. ReplaceFileW with a backup name does both moves in one call but
// not in one step: it moves the song to the backup's name first, and where the move of the
// new song then fails (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) the song's name is left empty.
// It cannot write through either, and on FAT there would still have to be a way without
// it. MOVEFILE_WRITE_THROUGH returns once the move is on disk, as the directory's sync
// does on Linux, so no move is reported done before it is.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "songlib/attributes.h"
#include "songlib/blockio.h"
#include "songlib/blockio_sys.h"
#include "songlib/names.h"
#include "songlib/platform_win32.h"
#include "songlib/replace.h"

namespace songlib {

using win32::HandleOf;
using win32::Wide;

namespace {

// The lock runs in one directory take turns on: opened without sharing, so that a second
// run cannot open it, and removed when its handle closes, also when a run is killed.
constexpr const char* kLockName = ".songtools-lock";

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// ---- removal of the named temporary file on Ctrl-C, Ctrl-Break and a closed console ----

// The handler runs on a thread of its own while the program goes on, so the two take
// turns on the temporary file's name: the handler removes the file unless the commit has
// given it the target's name, and the commit cannot begin that while the handler runs.
SRWLOCK cleanup_lock = SRWLOCK_INIT;
bool cleanup_armed = false;
std::wstring cleanup_path;

BOOL WINAPI RemoveOnControl(DWORD /*event*/) {
  AcquireSRWLockExclusive(&cleanup_lock);
  // The file is open with delete sharing: it goes when the process ends, just below.
  if (cleanup_armed) DeleteFileW(cleanup_path.c_str());
  // Held to the end: the default handler now ends the process, and no commit may put the
  // file in place meanwhile.
  return FALSE;
}

void RemoveOnControl(const std::wstring& path) {
  static const bool installed = SetConsoleCtrlHandler(RemoveOnControl, TRUE) != 0;
  (void)installed;
  AcquireSRWLockExclusive(&cleanup_lock);
  cleanup_path = path;
  cleanup_armed = true;
  ReleaseSRWLockExclusive(&cleanup_lock);
}

void KeepOnControl() {
  AcquireSRWLockExclusive(&cleanup_lock);
  cleanup_armed = false;
  ReleaseSRWLockExclusive(&cleanup_lock);
}

// ---- what file systems answer -----------------------------------------------------------

// FAT and exFAT, and network drives that cannot link. Refused links count too (Wine
// gives Linux's FAT refusal so): where the folder cannot be written at all, the copy that
// stands in for the link fails in its turn.
bool NoHardLinks(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_TOO_MANY_LINKS ||
         error == ERROR_ACCESS_DENIED;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A link is removed, never followed.
int RemoveIfThere(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return 0;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : win32::ErrnoOf(error);
}

// Windows moves and removes no name of a file that another program has open without
// delete sharing, if only for a moment, as a virus scanner or another run looking at the
// song does: `attempt` is made again while it fails so, for as long as a run waits for the
// lock. GetLastError() tells why it failed in the end.
template <typename Attempt>
bool WhileHeld(const Attempt& attempt) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  for (;;) {
    if (attempt()) return true;
    DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        Clock::now() >= give_up) {
      SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Move(const std::wstring& from, const std::wstring& to) {
  return WhileHeld([&] { return MoveFileExW(from.c_str(), to.c_str(), kMoveFlags) != 0; });
}

// Whether `path` can be moved or removed: a holder that stops it stops the removal of
// every other name of the file as well, so this is asked before any is made.
bool FreeToMove(const std::wstring& path) {
  return WhileHeld([&] {
    HANDLE handle =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    CloseHandle(handle);
    return true;
  });
}

// A new file of the replacement's, written by it alone. Delete sharing lets the Ctrl-C
// handler remove it while it is open.
HANDLE CreateNew(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes the file behind `fd` but keeps the descriptor, on NUL, for its owner to close.
void LetGo(int fd) {
  int null = _wopen(L"NUL", _O_RDONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, fd);
  _close(null);
}

}  // namespace

namespace {

// A name in the target's directory.
std::wstring In(const std::string& target, const std::string& leaf) {
  return Wide(std::string(DirectoryOf(target)) + leaf);
}

}  // namespace

void FileReplacement::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (named_) {
    DeleteFileW(Wide(temporary_path_).c_str());
    KeepOnControl();
    named_ = false;
  }
  if (dir_fd_ >= 0) _close(dir_fd_);  // releases the lock, and removes its file
  dir_fd_ = -1;
}

Status FileReplacement::Lock(const std::function<void()>& waiting) {
  const std::wstring lock = In(names_.target, kLockName);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  bool told = false;
  for (;;) {
    HANDLE handle =
        CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      dir_fd_ = win32::DescriptorOf(handle, _O_RDWR);
      return dir_fd_ >= 0 ? Status() : Status::WriteFailed(errno).In(names_.target);
    }
    DWORD error = GetLastError();
    // Another run holds the lock, or its file is going as that run lets go of it; a
    // folder the user may not write has no such file.
    bool held = error == ERROR_SHARING_VIOLATION ||
                (error == ERROR_ACCESS_DENIED &&
                 GetFileAttributesW(lock.c_str()) == INVALID_FILE_ATTRIBUTES &&
                 GetLastError() != ERROR_FILE_NOT_FOUND);
    if (!held) return Status::WriteFailed(win32::ErrnoOf(error)).In(names_.target);
    if (!told && waiting) waiting();
    told = true;
    if (Clock::now() >= give_up) return Status::Busy().In(directory_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Status FileReplacement::ClearLeftovers() {
  if (int err = RemoveIfThere(Wide(temporary_path_)))
    return Status::CannotOpen(err).In(temporary_path_);
  if (names_.backup.empty()) return {};
  if (int err = RemoveIfThere(In(names_.target, names_.second_name)))
    return Status::CannotOpen(err).In(temporary_path_);
  // A previous backup that a killed commit kept aside: back in place where the backup's
  // name is empty, else no longer needed.
  const std::wstring kept = In(names_.target, names_.kept_backup);
  const std::wstring backup = In(names_.target, backup_leaf_);
  if (Exists(kept)) {
    bool done = Exists(backup) ? DeleteFileW(kept.c_str()) != 0 : Move(kept, backup);
    if (!done) return Status::WriteFailed(win32::TakeLastError()).In(names_.backup);
  }
  return {};
}

Status FileReplacement::Create(int like_fd, bool copy_owner) {
  if (Status s = ClearLeftovers(); !s.ok()) return s;
  int target_fd = -1;
  if (like_fd < 0) {
    HANDLE target = CreateFileW(Wide(names_.target).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (target != INVALID_HANDLE_VALUE) target_fd = win32::DescriptorOf(target, _O_RDONLY);
  }
  const std::wstring path = Wide(temporary_path_);
  HANDLE handle = CreateNew(path);
  if (handle == INVALID_HANDLE_VALUE) {
    if (target_fd >= 0) _close(target_fd);
    return Status::CannotOpen(win32::TakeLastError()).In(temporary_path_);
  }
  named_ = true;
  RemoveOnControl(path);
  fd_ = win32::DescriptorOf(handle, _O_WRONLY);
  Status s = fd_ < 0 ? Status::CannotOpen(errno).In(temporary_path_) : Status();
  if (s.ok() && (like_fd >= 0 || target_fd >= 0))
    s = CarryAttributes(like_fd >= 0 ? like_fd : target_fd, fd_, copy_owner);
  if (target_fd >= 0) _close(target_fd);
  return s;
}

Status FileReplacement::MakeSecondName(int from_fd) {
  const std::wstring second = In(names_.target, names_.second_name);
  if (CreateHardLinkW(second.c_str(), Wide(names_.target).c_str(), nullptr)) {
    // The link is made by name, so it must be seen to lead to the file that was read.
    std::optional<FileId> linked =
        IdOfPath(std::string(DirectoryOf(names_.target)) + names_.second_name);
    std::optional<FileId> read = IdOf(from_fd);
    if (linked && read && SameFile(*linked, *read)) return {};
    DeleteFileW(second.c_str());
    return Status::Changed().In(names_.target);
  }
  DWORD error = GetLastError();
  if (!NoHardLinks(error)) return Status::WriteFailed(win32::ErrnoOf(error)).In(names_.backup);

  // Without hard links the second name is a copy, flushed to disk before it is used.
  HANDLE handle = CreateNew(second);
  if (handle == INVALID_HANDLE_VALUE)
    return Status::WriteFailed(win32::TakeLastError()).In(names_.backup);
  int out_fd = win32::DescriptorOf(handle, _O_WRONLY);
  if (out_fd < 0) return Status::WriteFailed(errno).In(names_.backup);
  CarryAttributes(from_fd, out_fd, false);
  Status s;
  if (sys::Seek(from_fd, 0, SEEK_SET) != 0) s = Status::ReadFailed(errno).In(names_.target);
  Input in(from_fd, names_.target);
  Output out(out_fd, names_.backup);
  if (s.ok()) s = CopyBytes(in, out, in.size());
  if (s.ok() && !FlushFileBuffers(HandleOf(out_fd)))
    s = Status::WriteFailed(win32::TakeLastError());
  if (_close(out_fd) != 0 && s.ok()) s = Status::WriteFailed(errno);
  return s.In(names_.backup);
}

Status FileReplacement::MakeBackup(int from_fd) {
  const std::wstring kept = In(names_.target, names_.kept_backup);
  const std::wstring backup = In(names_.target, backup_leaf_);
  // A song held open by another program could not give its second name away, nor lose it.
  if (!FreeToMove(Wide(names_.target)))
    return Status::WriteFailed(win32::TakeLastError()).In(names_.target);
  // The previous backup stays under a name of its own until the new target has its name.
  // It is moved there rather than linked: a move of a backup another program holds fails
  // and leaves nothing, where a link could not be removed again while it is held.
  if (Exists(backup)) {
    if (!Move(backup, kept)) return Status::WriteFailed(win32::TakeLastError()).In(names_.backup);
    kept_ = Kept::kRenamed;
  }
  if (Status s = MakeSecondName(from_fd); !s.ok()) return s;
  const std::wstring second = In(names_.target, names_.second_name);
  if (!Move(second, backup)) return Status::WriteFailed(win32::TakeLastError()).In(names_.backup);
  backup_replaced_ = true;
  // Where the backup already was the target (a commit killed after this move left them
  // so), the move may leave the second name behind.
  RemoveIfThere(second);
  return {};
}

void FileReplacement::UndoBackup() {
  const std::wstring kept = In(names_.target, names_.kept_backup);
  const std::wstring backup = In(names_.target, backup_leaf_);
  RemoveIfThere(In(names_.target, names_.second_name));
  if (kept_ == Kept::kRenamed) {
    Move(kept, backup);
  } else if (backup_replaced_) {
    DeleteFileW(backup.c_str());  // there was none before
  }
  kept_ = Kept::kNone;
  backup_replaced_ = false;
}

Status FileReplacement::Commit(int backup_from_fd) {
  if (!FlushFileBuffers(HandleOf(fd_)))
    return Status::WriteFailed(win32::TakeLastError()).In(names_.shown);
  if (Status s = CheckWatched(); !s.ok()) return s;
  Status s;
  if (!names_.backup.empty()) s = MakeBackup(backup_from_fd);
  if (s.ok()) {
    int closing = _close(fd_);
    fd_ = -1;
    if (closing != 0) s = Status::WriteFailed(errno).In(names_.shown);
  }
  if (!s.ok()) {
    UndoBackup();
    return s;
  }
  // Windows replaces no name of a file that is still open, delete sharing or not. The
  // target as it was read has its backup's name by now, and is let go of.
  if (backup_from_fd >= 0) LetGo(backup_from_fd);
  const std::wstring temporary = Wide(temporary_path_), target = Wide(names_.target);
  // Each attempt takes its turn with the Ctrl-C handler, which leaves the file in place
  // once it has its name.
  bool moved = WhileHeld([&] {
    AcquireSRWLockExclusive(&cleanup_lock);
    bool done = MoveFileExW(temporary.c_str(), target.c_str(), kMoveFlags) != 0;
    DWORD error = GetLastError();
    if (done) cleanup_armed = false;
    ReleaseSRWLockExclusive(&cleanup_lock);
    SetLastError(error);
    return done;
  });
  if (!moved) {
    DWORD error = GetLastError();
    UndoBackup();
    return Status::WriteFailed(win32::ErrnoOf(error)).In(names_.target);
  }
  named_ = false;
  // The previous backup has served; where it cannot be removed now, the next run does.
  if (kept_ != Kept::kNone) RemoveIfThere(In(names_.target, names_.kept_backup));
  return {};
}

}  // namespace songlib
