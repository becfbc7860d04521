// How a new song takes the place of the old one. The new song is written to
// "marvoln.tmp" beside the song; only when it is complete and on disk does the song
// become the backup and the temporary file the song. A run that fails or is killed at
// any point leaves the song as it was or as new, the backup as it was or the previous
// song, and never a moment in which the song's name is missing: the backup is made from a
// second name of the song (a hard link, or a copy where the file system has none), and
// the new song is renamed over the song.
//
// Loaders working in one directory take turns: each holds an exclusive lock on the
// directory from before it reads the song it rewrites until its commit is on disk.
#ifndef LOADER_COMMIT_H_
#define LOADER_COMMIT_H_

#include <string>

#include "songlib/status.h"

namespace loader {

inline constexpr const char* kTemporaryName = "marvoln.tmp";
// The second name the song gets before it takes the backup's place: a hard link, or a
// copy where the file system has no hard links.
inline constexpr const char* kBackupLinkName = "marvoln.old";

class SongCommit {
 public:
  explicit SongCommit(const std::string& song_name);
  ~SongCommit();  // removes an uncommitted temporary file and releases the lock
  SongCommit(const SongCommit&) = delete;
  SongCommit& operator=(const SongCommit&) = delete;

  // Waits for the directory's lock. Returns 0 or an errno.
  int Lock();
  // Creates the temporary file afresh, a stale one from a killed run removed first, with
  // the mode (and, where it may be set, the owner) of the song open at `song_fd`.
  // Returns 0 or an errno.
  int CreateTemporary(int song_fd);
  int fd() const { return fd_; }
  // The temporary file's path as the user sees it: beside the song.
  const std::string& temporary_path() const { return temporary_path_; }

  // Puts the new song in place and keeps the old one as `backup_name`. On failure,
  // `failed_file` names the file that could not be written.
  songlib::Status Commit(const std::string& backup_name, std::string* failed_file);

 private:
  songlib::Status SyncDirectory();
  // Gives the song the name kBackupLinkName as well.
  songlib::Status MakeSecondName();

  std::string song_name_;
  std::string song_;  // last components, for the *at() calls
  std::string temporary_path_;
  int dir_fd_ = -1;
  int fd_ = -1;
  bool temporary_exists_ = false;
};

}  // namespace loader

#endif  // LOADER_COMMIT_H_
