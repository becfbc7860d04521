// What a read, a write, a walk or a file replacement found, handed back to the program
// that reports it: what went wrong, the file it concerns and the system's reason.
#ifndef SONGLIB_STATUS_H_
#define SONGLIB_STATUS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace songlib {

// How long a run waits for another run in the same directory (kBusy after it).
inline constexpr int kLockWaitSeconds = 10;

// What a name stands for, as the system tells it.
enum class FileKind { kMissing, kRegular, kDirectory, kFifo, kSocket, kDevice, kOther };

// A place in a song or track file, for telling the user where it ended.
struct Block {
  enum class Kind {
    kNone,
    kFileHeader,       // of a song
    kSongHeader,       // the song header block
    kTrack,            // a track block of a song
    kTrackFileHeader,  // of a track file
    kTrackFileTrack,   // the track block of a track file
  };
  Kind kind = Kind::kNone;
  int track = 0;  // for kTrack: its position, 1 to 10
};

class Status {
 public:
  enum class Code {
    kOk,
    kTruncated,    // the input ended before what its lengths declare
    kReadFailed,   // the system refused a read; error() tells why
    kWriteFailed,  // the system refused a write, sync, close or rename; error() tells why
    kCannotOpen,   // an output file cannot be made or replaced at all
    kChanged,      // another program replaced or changed the file during the run
    kBusy,         // another run held the directory for longer than a run waits
    // The new file has its name, but the directory could not be synced: the work is done
    // as far as anyone can see, yet may not survive a crash.
    kNotOnDisk,
    kMissing,     // no file of that name (ENOENT, ENOTDIR)
    kNotRegular,  // a directory, FIFO, socket or device stands where a file was wanted; kind()
    // Another program has the file open and shares it with nobody, or not its renaming
    // (Windows), for longer than a run waits.
    kHeldOpen,
    // The directory's lock file is one this user may not open, and no run holds it: left by
    // another user's run, it waits for its owner or an administrator; error() tells why.
    kLockInTheWay,
  };

  Status() = default;
  static Status Truncated(int64_t missing) { return {Code::kTruncated, 0, missing}; }
  static Status ReadFailed(int err) { return {Code::kReadFailed, err, 0}; }
  static Status WriteFailed(int err) { return {Code::kWriteFailed, err, 0}; }
  static Status CannotOpen(int err) { return {Code::kCannotOpen, err, 0}; }
  static Status Changed() { return {Code::kChanged, 0, 0}; }
  static Status Busy() { return {Code::kBusy, 0, 0}; }
  static Status NotOnDisk(int err) { return {Code::kNotOnDisk, err, 0}; }
  static Status Missing(int err) { return {Code::kMissing, err, 0}; }
  static Status HeldOpen() { return {Code::kHeldOpen, 0, 0}; }
  static Status LockInTheWay(int err) { return {Code::kLockInTheWay, err, 0}; }
  static Status NotRegular(FileKind kind) {
    Status s{Code::kNotRegular, 0, 0};
    s.kind_ = kind;
    return s;
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  int error() const { return error_; }
  // For kTruncated: how many of the declared bytes the input did not hold.
  int64_t missing() const { return missing_; }
  Block block() const { return block_; }
  // For kNotRegular: what stands there.
  FileKind kind() const { return kind_; }
  // The file (or, for kBusy, the directory) as the user named it; "" where the code that
  // failed did not know it.
  const std::string& file() const { return file_; }

  Status& At(Block block) {
    block_ = block;
    return *this;
  }
  // Names the file, unless a more precise step already did.
  Status& In(std::string file) {
    if (file_.empty()) file_ = std::move(file);
    return *this;
  }
  // Names `shown` instead of `path`: a file reached through a link is told by the name
  // the user gave it.
  Status& ShownAs(const std::string& path, const std::string& shown) {
    if (file_ == path) file_ = shown;
    return *this;
  }

 private:
  Status(Code code, int err, int64_t missing) : code_(code), error_(err), missing_(missing) {}

  Code code_ = Code::kOk;
  int error_ = 0;
  int64_t missing_ = 0;
  Block block_;
  FileKind kind_ = FileKind::kMissing;
  std::string file_;
};

// A step's value, or why there is none.
template <typename T>
class Result {
 public:
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: a failure converts
  Result(T value) : value_(std::move(value)) {}          // NOLINT: so does the value
  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace songlib

#endif  // SONGLIB_STATUS_H_
