// The replacement's steps on Windows. The backup is made as on Linux, from a second name of
// the song (CreateHardLinkW) that MoveFileExW then gives the backup's name, and the new
// song takes the song's name with MoveFileExW: each step moves one name in one move, so
// the song's name is never missing and a failed step leaves every name as it was, which
// the undo relies on. ReplaceFileW with a backup name does both moves in one call but not
// in one step: it moves the song to the backup's name first, and where the move of the
// new song then fails (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) the song's name is left empty.
// It cannot write through either, and on FAT there would still have to be a way without
// it. MOVEFILE_WRITE_THROUGH returns once the move is on disk, as the directory's sync
// does on Linux, so no move is reported done before it is. Where the volume renames as
// POSIX does (NTFS since Windows 10 1809), each move is made so instead, which replaces a
// name whose file another program reads while sharing its removal; the journal keeps it.
// The previous backup is linked too, where nobody holds it, so that on NTFS NAME.BAK has a
// name through the whole commit; on FAT it is moved aside until the second name takes it.
#include "songlib/replace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "songlib/attributes.h"
#include "songlib/replace.h"
#include "songlib/replace_sys.h"
#include "songlib/win32/platform.h"

namespace songlib {

using win32::HandleOf;
using win32::Wide;

namespace {

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// FileDispositionInfoEx (Windows 10 1709), which the headers declare only for a later
// _WIN32_WINNT than the programs ask for: older systems refuse it, and DeleteFileW follows.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// FileRenameInfoEx and its flags (Windows 10 1809), and the volume's flag for it, which the
// headers declare only for a later _WIN32_WINNT too.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kSupportsPosixUnlinkRename = 0x400;

Status Failed() { return Status::WriteFailed(win32::TakeLastError()); }
Status OkOr(bool done) { return done ? Status() : Failed(); }

// ---- removal of the named temporary file on Ctrl-C, Ctrl-Break and a closed console ----

// The handler runs on a thread of its own while the program goes on, so the two take
// turns: the handler removes the file unless the commit has given it the target's name,
// and while the commit holds the lock the handler waits for it to be done or undone.
SRWLOCK cleanup_lock = SRWLOCK_INIT;
bool cleanup_armed = false;
bool held = false;  // by the commit, which is the only one to change it
std::wstring cleanup_path;

BOOL WINAPI RemoveOnControl(DWORD /*event*/) {
  AcquireSRWLockExclusive(&cleanup_lock);
  // The file is open with delete sharing: it goes when the process ends, just below.
  if (cleanup_armed) DeleteFileW(cleanup_path.c_str());
  // Held to the end: the default handler now ends the process, and no commit may put the
  // file in place meanwhile.
  return FALSE;
}

// Changes what the handler sees, taking the lock unless the commit holds it already.
template <typename Change>
void WithHandlerAway(const Change& change) {
  if (!held) AcquireSRWLockExclusive(&cleanup_lock);
  change();
  if (!held) ReleaseSRWLockExclusive(&cleanup_lock);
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

// Windows moves and removes no name of a file that another program has open without
// delete sharing, if only for a moment, as a virus scanner or another run looking at the
// song does: kBusy, which the replacement waits out as long as the lock.
bool Held(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// A name given only while free, where something has it.
bool Taken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The attributes a backup takes on from the previous one, as a new file does from the one
// it replaces (attributes.cc).
constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Whether the volume of `handle` renames as POSIX does: a name is then replaced even while
// another program holds the file that has it, where that program shares its removal, as
// the programs do while they read a song. Elsewhere (FAT, older Windows, Wine) Windows
// replaces no name of an open file.
bool RenamesOverOpenFiles(HANDLE handle) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & kSupportsPosixUnlinkRename);
}

// `source` renamed to `leaf` in its own folder with POSIX semantics, with `replacing` what
// has the name; the system's error where not.
DWORD RenameOverOpenFile(const std::wstring& source, const std::wstring& leaf, bool replacing) {
  HANDLE handle = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  const size_t name_bytes = leaf.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = (replacing ? kRenameReplaceIfExists : 0) | kRenamePosixSemantics;
  info->RootDirectory = nullptr;  // a name without a folder: the file's own folder
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, leaf.data(), name_bytes);
  const bool renamed = SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                                  static_cast<DWORD>(buffer.size())) != 0;
  const DWORD error = renamed ? ERROR_SUCCESS : GetLastError();
  CloseHandle(handle);
  return error;
}

// The file opened for removal, as no program's hold that would stop a move of its names
// allows: with `over_open_files` one that does not share its removal, else any that reads
// or writes it. INVALID_HANDLE_VALUE with the system's error where one holds it.
HANDLE OpenUnheld(const std::wstring& path, bool over_open_files) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
      !over_open_files)
    return handle;
  return CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Closes the file behind `fd` but keeps the descriptor, on NUL, for its owner to close.
void LetGo(int fd) {
  int null = _wopen(L"NUL", _O_RDONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, fd);
  _close(null);
}

// A new file of the replacement's, written by it alone. Delete sharing lets the Ctrl-C
// handler remove it while it is open.
HANDLE CreateNew(const std::wstring& path, DWORD access = GENERIC_WRITE) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsDisk final : public ReplaceDisk {
 public:
  Status OpenDirectory(const std::string& path) override {
    if (dir_id_ && path == dir_) return {};
    dir_ = path;
    dir_id_ = DirectoryId();
    return {};
  }

  Status SameDirectory() override {
    std::optional<FileId> now = DirectoryId();
    if (dir_id_ && (!now || !SameFile(*now, *dir_id_))) return Status::Changed();
    return {};
  }

  // Opened without sharing, so that a second run cannot open it, and removed when its
  // handle closes, also when a run is killed. Only who may write the folder can make it,
  // or open it for writing.
  Status TryLock(const std::string& name) override {
    const std::wstring lock = In(name);
    HANDLE handle =
        CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      lock_ = handle;
      return {};
    }
    DWORD error = GetLastError();
    // Another run holds the lock, or its file is going as that run releases it; a
    // folder the user may not write has no such file.
    bool busy = error == ERROR_SHARING_VIOLATION ||
                (error == ERROR_ACCESS_DENIED &&
                 GetFileAttributesW(lock.c_str()) == INVALID_FILE_ATTRIBUTES &&
                 GetLastError() != ERROR_FILE_NOT_FOUND);
    return busy ? Status::Busy() : Status::CannotOpen(win32::ErrnoOf(error));
  }

  void Unlock() override {
    if (lock_ != INVALID_HANDLE_VALUE) CloseHandle(lock_);
    lock_ = INVALID_HANDLE_VALUE;
  }

  // A file under the lock's name that this user may not open, and that no run holds open;
  // kBusy where a run holds it.
  Status Lockable(const std::string& name) override {
    HANDLE handle = CreateFileW(In(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return {};
    }
    // A run holds it, which shares it with nobody; a file on its way out denies access
    // too, and its attributes with it.
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return Status::Busy();
    const bool denied = error == ERROR_ACCESS_DENIED &&
                        GetFileAttributesW(In(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    return denied ? Status::WriteFailed(EACCES) : Status();
  }

  Result<Entry> Look(const std::string& name) override {
    const std::wstring path = In(name);
    Entry e;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return e;
      return Status::WriteFailed(win32::ErrnoOf(error));
    }
    e.kind = attributes & FILE_ATTRIBUTE_DIRECTORY       ? FileKind::kDirectory
             : attributes & FILE_ATTRIBUTE_REPARSE_POINT ? FileKind::kOther
                                                         : FileKind::kRegular;
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
      e.id.device = info.dwVolumeSerialNumber;
      e.id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      e.id.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
      e.id.regular = e.kind == FileKind::kRegular;
    }
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return e;
  }

  Result<FileId> IdOf(int fd) override {
    Result<FileId> found = songlib::IdOf(fd);
    if (!found.ok()) return Status::WriteFailed(EBADF);
    return *found;
  }

  Result<FileId> IdOfPath(const std::string& path) override {
    Result<FileId> found = songlib::IdOfPath(path);
    if (!found.ok()) return Status::WriteFailed(ENOENT);
    return *found;
  }

  // By its path, with the folder checked again once the file is open: the file read is
  // then one of the folder asked about.
  OpenedFile OpenRegular(const std::string& name) override {
    OpenedFile file = OpenForReading(dir_ + name, OpenMode::kRegularOnly);
    if (file.fd >= 0) {
      if (Status s = SameDirectory(); !s.ok()) {
        CloseFile(file.fd);
        file.fd = -1;
        file.status = s;
      }
    }
    return file;
  }

  Status MayReplace(const std::string& name) override {
    Status s = WriteAccess(dir_ + name);
    return s.ok() ? s : Status::WriteFailed(s.error());
  }

  // The read-only attribute keeps a file from being removed; a folder's permissions are
  // Windows' to check when it comes to it.
  Status MayRemove(const std::string& name) override {
    DWORD attributes = GetFileAttributesW(In(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    return attributes & FILE_ATTRIBUTE_READONLY ? Status::WriteFailed(EACCES) : Status();
  }

  // Opened for removal, sharing nothing but removal: an open that another program's hold
  // for reading or writing refuses, whatever that hold shares; a holder that stopped the
  // final move would have stopped the undo too. Where the volume renames over open files,
  // only a hold that does not share its removal stops a move, and only such a hold is
  // refused: a saver reading the song, at its question or waiting for the lock, stops no
  // load of it. That open is closed at once, so that others may go on reading the file,
  // and the file is opened again to be read by, seen to be the one the run read, for its
  // removal too: until Unclaim no program can open it without sharing its removal, so the
  // song's second name cannot be held where it must be moved, or removed by an undo.
  // The run's own reading is closed first.
  Result<int> Claim(const std::string& name, int read_fd) override {
    if (read_fd >= 0 && read_fd != claimed_from_) {
      claimed_from_ = read_fd;
      Result<FileId> read = songlib::IdOf(read_fd);
      claimed_id_ = read.ok() ? std::optional<FileId>(*read) : std::nullopt;
      LetGo(read_fd);
    }
    const std::wstring path = In(name);
    HANDLE probe = OpenUnheld(path, renames_over_open_files_);
    if (probe == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND && read_fd < 0) return -1;
      return Held(error) ? Status::Busy() : Status::WriteFailed(win32::ErrnoOf(error));
    }
    CloseHandle(probe);
    if (read_fd < 0) return -1;
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    const int fd = win32::DescriptorOf(handle, _O_RDONLY);
    if (fd < 0) return Status::WriteFailed(errno);
    Result<FileId> now = songlib::IdOf(fd);
    if (!claimed_id_ || !now.ok() || !SameFile(*claimed_id_, *now)) {
      Unclaim(fd);
      return Status::Changed();
    }
    return fd;
  }
  void Unclaim(int fd) override {
    if (fd >= 0) _close(fd);
  }

  Result<Temporary> CreateTemporary(const std::string& name, bool /*stand_in*/) override {
    HANDLE handle = CreateNew(In(name));
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    const int fd = win32::DescriptorOf(handle, _O_WRONLY);
    if (fd < 0) return Status::WriteFailed(errno);
    return Temporary{fd, true};
  }

  Status GiveName(int /*fd*/, const std::string& /*name*/) override {
    return Status::WriteFailed(ENOSYS);  // every file here is made with its name
  }

  Status CarryAttributes(int from_fd, const std::string& from_name, int to_fd,
                         bool copy_owner) override {
    if (from_fd >= 0) return songlib::CarryAttributes(from_fd, to_fd, copy_owner);
    int fd = -1;
    HANDLE target = CreateFileW(In(from_name).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (target != INVALID_HANDLE_VALUE) fd = win32::DescriptorOf(target, _O_RDONLY);
    if (fd < 0) return {};
    Status s = songlib::CarryAttributes(fd, to_fd, copy_owner);
    _close(fd);
    return s;
  }

  Status Sync(int fd) override { return OkOr(FlushFileBuffers(HandleOf(fd)) != 0); }
  Status Close(int fd) override { return _close(fd) == 0 ? Status() : Status::WriteFailed(errno); }
  Status SyncDirectory() override { return {}; }  // each move is written through

  Result<bool> LinkOpened(int fd, const std::string& read_as, const std::string& to) override {
    const std::wstring second = In(to);
    if (CreateHardLinkW(second.c_str(), In(read_as).c_str(), nullptr)) {
      // The link is made by name, so it must be seen to lead to the file that was read.
      Result<FileId> linked = songlib::IdOfPath(dir_ + to);
      Result<FileId> read = songlib::IdOf(fd);
      if (linked.ok() && read.ok() && SameFile(*linked, *read)) return true;
      DeleteFileW(second.c_str());
      return Status::Changed().In(dir_ + read_as);
    }
    DWORD error = GetLastError();
    if (NoHardLinks(error)) return false;
    return Status::WriteFailed(win32::ErrnoOf(error));
  }

  Result<int> CreateNamed(const std::string& name) override {
    HANDLE handle = CreateNew(In(name), GENERIC_READ | GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE) return Failed();
    const int fd = win32::DescriptorOf(handle, _O_RDWR);
    if (fd < 0) return Status::WriteFailed(errno);
    return fd;
  }

  Result<int> OpenToRead(const std::string& name) override {
    const int fd = _wopen(In(name).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return Status::ReadFailed(errno);
    return fd;
  }

  // At the offset the call names, whatever the descriptor's own offset is.
  Result<size_t> ReadAt(int fd, int64_t offset, char* buffer, size_t n) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (ReadFile(HandleOf(fd), buffer, want, &got, &at)) return static_cast<size_t>(got);
    DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return size_t{0};
    return Status::ReadFailed(win32::ErrnoOf(error));
  }

  Status Write(int fd, const char* data, size_t n) override {
    while (n > 0) {
      const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
      const int put = _write(fd, data, chunk);
      if (put <= 0) return Status::WriteFailed(put < 0 ? errno : EIO);
      data += put;
      n -= static_cast<size_t>(put);
    }
    return {};
  }

  // Linked where the file system has links and nobody holds the backup open: its name
  // then stays while the song's second name replaces it, in one move. A backup another
  // program holds is moved aside instead, and is without its name until the second name
  // takes it: the move that replaced it would fail (Windows replaces no name of an open
  // file), and a second name of it could not be removed again while it is held. So is a
  // link, which a hard link would not lead through.
  Result<bool> KeepAside(const std::string& from, const std::string& to) override {
    const std::wstring path = In(from);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const Carried carried{path, In(to),
                          attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kCarried};
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      HANDLE probe = OpenUnheld(path, renames_over_open_files_);
      const bool unheld = probe != INVALID_HANDLE_VALUE;
      if (unheld) CloseHandle(probe);
      if (unheld && CreateHardLinkW(carried.kept.c_str(), path.c_str(), nullptr)) {
        carried_ = carried;
        return true;
      }
      const DWORD error = GetLastError();
      if (unheld && !NoHardLinks(error)) return Status::WriteFailed(win32::ErrnoOf(error));
    }
    if (Status s = Move(from, to); !s.ok()) return s;
    carried_ = carried;
    return false;
  }

  // No exchange of two names. Where the volume renames as POSIX does, a name is given so;
  // elsewhere by MoveFileExW, without MOVEFILE_REPLACE_EXISTING where it must be free.
  Result<bool> Rename(const std::string& from, const std::string& to, Renaming how) override {
    if (how == Renaming::kExchanging) return false;
    const bool replacing = how == Renaming::kReplacing;
    const std::wstring source = In(from), destination = In(to);
    DWORD error = renames_over_open_files_ ? RenameOverOpenFile(source, Wide(to), replacing)
                                           : ERROR_NOT_SUPPORTED;
    // Where the volume refuses that rename after all, as the one it always was.
    if (error != ERROR_SUCCESS && !Held(error) && !Taken(error)) {
      const DWORD flags = replacing ? kMoveFlags : DWORD{MOVEFILE_WRITE_THROUGH};
      error =
          MoveFileExW(source.c_str(), destination.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
    }
    if (Taken(error)) return Status::WriteFailed(EEXIST);
    if (error != ERROR_SUCCESS)
      return Held(error) ? Status::Busy() : Status::WriteFailed(win32::ErrnoOf(error));
    // The previous backup's hidden and system attributes go to the backup once the song
    // it was made from has taken the new content: given before, they would be the song's
    // own wherever the commit is undone or killed. Put back, the previous backup has its own.
    if (source == carried_.kept) {
      carried_ = {};
    } else if (destination != carried_.backup && carried_.attributes != 0) {
      const DWORD now = GetFileAttributesW(carried_.backup.c_str());
      if (now != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(carried_.backup.c_str(), now | carried_.attributes);
      carried_ = {};
    }
    return true;
  }

  // A link is removed, never followed. The name goes at once where Windows can (POSIX
  // semantics): a name of a file that is open elsewhere, as the song's second name is
  // while the song is read, would otherwise stay until the file is closed, and no new
  // name could be made in its place.
  Status Remove(const std::string& name) override {
    const std::wstring path = In(name);
    HANDLE handle =
        CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO_EX info{};
      info.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
      bool gone = SetFileInformationByHandle(handle, kFileDispositionInfoEx, &info, sizeof info);
      CloseHandle(handle);
      if (gone) return {};
    }
    if (DeleteFileW(path.c_str())) return {};
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? Status()
               : Status::WriteFailed(win32::ErrnoOf(error));
  }

  void RemoveOnSignal(const std::string& name) override {
    if (name.empty()) {
      WithHandlerAway([] { cleanup_armed = false; });
      return;
    }
    static const bool installed = SetConsoleCtrlHandler(RemoveOnControl, TRUE) != 0;
    (void)installed;
    const std::wstring path = In(name);
    WithHandlerAway([&] {
      cleanup_path = path;
      cleanup_armed = true;
    });
  }

 private:
  std::wstring In(const std::string& leaf) const { return Wide(dir_ + leaf); }

  // Which folder the directory's path names now; nothing where it cannot be opened. Its
  // volume tells how names are replaced there.
  std::optional<FileId> DirectoryId() {
    const std::wstring path = Wide(dir_.empty() ? "." : dir_);
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    renames_over_open_files_ = RenamesOverOpenFiles(handle);
    BY_HANDLE_FILE_INFORMATION info;
    std::optional<FileId> id;
    if (GetFileInformationByHandle(handle, &info))
      id =
          FileId{info.dwVolumeSerialNumber,
                 (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0, false};
    CloseHandle(handle);
    return id;
  }

  // The previous backup's attributes, under its name and the name it was kept under.
  struct Carried {
    std::wstring backup, kept;
    DWORD attributes = 0;
  };

  std::string dir_;
  std::optional<FileId> dir_id_;
  Carried carried_;
  bool renames_over_open_files_ = false;
  HANDLE lock_ = INVALID_HANDLE_VALUE;
  int claimed_from_ = -1;  // the descriptor the target was read by, closed
  std::optional<FileId> claimed_id_;
};

// The handler waits on the lock: a Ctrl-C during the commit ends the process once it is
// done or undone. Holds nest; the lock is released as the outermost ends.
class WindowsSignals final : public Signals {
 public:
  void Block() override {
    AcquireSRWLockExclusive(&cleanup_lock);
    held = true;
  }
  void Unblock() override {
    held = false;
    ReleaseSRWLockExclusive(&cleanup_lock);
  }
};

}  // namespace

Signals& SystemSignals() {
  static WindowsSignals signals;
  return signals;
}

ReplaceDisk& SystemDisk() {
  static WindowsDisk disk;
  return disk;
}

}  // namespace songlib
