// The files of one save or one load, as the front end that runs it reaches them: the song,
// the track file, the directory they sit in and the one file the run replaces there. The
// save and the load (saver/save.h, loader/load.h) are each written once over this: the
// programs give it over the system (system_files.h), the page over the browser's files and the
// folder it opened (web/binding.cc), and the tests in memory. Every test, order and message
// is the operation's; an implementation only reaches files.
#ifndef SONGLIB_RUN_FILES_H_
#define SONGLIB_RUN_FILES_H_

#include <string>
#include <vector>

#include "songlib/blockio.h"
#include "songlib/files.h"
#include "songlib/replace.h"
#include "songlib/songfile.h"
#include "songlib/status.h"

namespace songlib {

class RunFiles {
 public:
  virtual ~RunFiles() = default;

  // ---- before the prompt ----

  // The song: found, opened and its FileHeader read.
  virtual SongFile FindSong() = 0;
  // The load's track file: opened and its TrackFileHeader read.
  virtual TrackFile FindTrackFile() = 0;
  // Where a file of this name is replaced: the file its links lead to, spelt as its
  // directory stores it.
  virtual std::string Target(const std::string& name) = 0;
  // `name` spelt as its directory stores it, where a file of that name but for case is
  // there (StoredName in files.h).
  virtual std::string StoredName(const std::string& name) = 0;
  // Which file `name` is, following links; kMissing where there is none.
  virtual Result<FileId> IdOfName(const std::string& name) = 0;
  // Which file the descriptor reads.
  virtual Result<FileId> IdOfOpened(int fd) = 0;
  // Whether the song read is the file its directory holds under the song's name, the one a
  // load replaces: in the page, that the song chosen is the opened folder's own file.
  virtual bool IsTheDirectorysSong(const SongFile& song) = 0;
  // Whether `name` may be replaced: kCannotOpen, naming it, where not.
  virtual Status CheckReplaceable(const std::string& name) = 0;
  // Whether the file `name` itself may be read but not written (WriteProtected in files.h).
  virtual bool WriteProtected(const std::string& name) = 0;
  // The file the run replaces, with the backup beside it; then the programs' own names
  // there, and whether they stand in nobody's way.
  virtual void Replaces(const ReplacedFile& file) = 0;
  virtual std::vector<std::string> OwnPaths() = 0;
  virtual Status CheckOwnNames() = 0;
  // The files under the programs' own names that the run will remove as a killed run's
  // leftovers, which the prompt names.
  virtual std::vector<std::string> LeftoversToRemove() = 0;

  // ---- after the yes ----

  // The directory's lock (FileReplacement::Lock); the target opened again through the
  // directory locked; the names the commit must find unchanged.
  virtual Status Lock(const FileReplacement::Waiting& waiting) = 0;
  virtual OpenedFile OpenTargetAgain() = 0;
  virtual void Watch(const std::string& path, const FileId& id, bool size_too) = 0;
  // The new content's file, with the attributes of `like_fd` or of the target.
  virtual Result<Output> Create(int like_fd, bool copy_owner) = 0;
  // Puts it in place (NewFile::Commit), and after it what was left behind.
  virtual Status Commit(int backup_from_fd) = 0;
  virtual Status LeftBehind() = 0;
  virtual bool BackupLeftAside() = 0;
  // A failure after the prompt is about to be told: the page shows it apart from the
  // listing.
  virtual void Refusing() {}
};

}  // namespace songlib

#endif  // SONGLIB_RUN_FILES_H_
