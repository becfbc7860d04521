// A file written aside and put in place whole: the track file a saver run writes never
// exists half-written, and the previous one stays until the new one is complete.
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

  // Prepares a new content for `path` in the same directory. Returns 0, or the errno of
  // why `path` cannot be written: it is a directory, it is write-protected, or its
  // directory takes no new file.
  int Open(const std::string& path);
  int fd() const { return fd_; }

  // Syncs the new content, puts it in place of `path` in one step and syncs the directory.
  songlib::Status Commit();

 private:
  int LinkUnnamed();  // gives an unnamed temporary file a name of its own
  void Discard();

  std::string target_;  // last component of the path
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temp_name_;  // empty while the temporary file has no name
};

}  // namespace saver

#endif  // SAVER_REPLACEMENT_FILE_H_
