// A file written aside and put in place whole: the track file a saver run writes never
// exists half-written, and the previous one stays until the new one is complete. Savers
// in one directory take turns: each holds the directory's lock from before it makes its
// temporary file until the new content is in place.
#ifndef SAVER_REPLACEMENT_FILE_H_
#define SAVER_REPLACEMENT_FILE_H_

#include <string>

#include "songlib/status.h"

namespace saver {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();  // discards whatever was not committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Prepares a new content for `path` in the same directory, a temporary file left by a
  // killed run removed first. Returns 0, or the errno of why `path` cannot be written: it
  // is a directory, it is write-protected, or its directory cannot be locked or takes no
  // new file.
  int Open(const std::string& path);
  int fd() const { return fd_; }

  // Syncs the new content, puts it in place of `path` in one step and syncs the directory.
  songlib::Status Commit();

 private:
  int LinkUnnamed();  // gives an unnamed temporary file its name
  void Discard();
  int Fail(int err);  // discards, and returns err

  std::string target_;  // last component of the path
  int dir_fd_ = -1;
  int fd_ = -1;
  bool named_ = false;  // whether the temporary file has its name
};

}  // namespace saver

#endif  // SAVER_REPLACEMENT_FILE_H_
