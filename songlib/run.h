// A save or a load in stages, each made by the one before, so that no step can be taken
// before the one it needs: the front end finds the sources (the song, a load's track file)
// and says which files they are; the replacement of the one file the run writes is made
// from its name and checked before the question; after the "y" it is locked, the locked
// replacement makes the new content, and the new content is committed. The save and the
// load (saver/save.h, loader/load.h) are each written once over these. The programs give
// them over the system (system_files.h), the page over the files the user chose and the
// folder it opened (web/binding.cc), the tests in memory. Every test, order and message is
// the operation's; a front end only reaches files, and implements what it differs in.
//
// As FileReplacement's steps are, each stage's object is valid while the Replacement it
// came from lives, which owns what the run holds (its lock, its new file).
#ifndef SONGLIB_RUN_H_
#define SONGLIB_RUN_H_

#include <memory>
#include <string>
#include <vector>

#include "songlib/blockio.h"
#include "songlib/files.h"
#include "songlib/replace.h"
#include "songlib/songfile.h"
#include "songlib/status.h"
#include "songlib/statuses.h"

namespace songlib {

class Console;

// The last stage: the file the new content is written into, which the commit puts in
// place (NewFile in replace.h).
class NewContent {
 public:
  virtual ~NewContent() = default;
  // Where the new content is written, and the file's name for what is said of it.
  virtual int fd() const = 0;
  virtual std::string path() const = 0;
  // Puts the new content in place, the target as it was (read from `backup_from_fd`)
  // becoming the backup where one is kept.
  virtual Status Commit(int backup_from_fd) = 0;
  // After the commit: what was left behind, and whether a previous backup waits aside.
  virtual Status LeftBehind() const { return {}; }
  virtual bool BackupLeftAside() const { return false; }
};

// The replacement once the directory is locked (LockedDirectory in replace.h).
class LockedReplacement {
 public:
  virtual ~LockedReplacement() = default;
  // The target opened again, through the directory locked.
  virtual OpenedFile OpenTarget() = 0;
  // A name that must still name this file when the new content takes its place.
  virtual void Watch(const std::string& path, const FileId& id, bool size_too) = 0;
  // The new content's file, with the attributes of `like_fd` or of the target.
  virtual Result<std::unique_ptr<NewContent>> Create(int like_fd, bool copy_owner) = 0;
};

// The replacement of one file, checked before the question (FileReplacement in
// replace.h).
class Replacement {
 public:
  virtual ~Replacement() = default;
  // The programs' own names beside the target, and whether they stand in nobody's way.
  virtual std::vector<std::string> OwnPaths() const = 0;
  virtual Status CheckOwnNames() const = 0;
  // The files under those names the run will remove as a killed run's leftovers, which
  // the question names.
  virtual std::vector<std::string> LeftoversToRemove() const = 0;
  // After the "y": the directory's lock, waited for.
  virtual Result<std::unique_ptr<LockedReplacement>> Lock(
      const FileReplacement::Waiting& waiting) = 0;
};

// The replacement of `file` over `disk`, FileReplacement's steps as the stages: what the
// programs' and the page's front ends give.
std::unique_ptr<Replacement> ReplaceOn(const ReplacedFile& file, ReplaceDisk& disk,
                                       Signals& signals);

// The first stage, built before the question: the sources as found and which files they
// are, each told once, and the file the run replaces with the backup beside it.
struct Sources {
  SongFile song;
  Result<FileId> song_id = Status();
  TrackFile track;  // a load's
  Result<FileId> track_id = Status();
  ReplacedFile replaced;
};

// What a load finds where its track comes from: the track file, or where the front end
// makes it for the run (the page's move from a second song) and the song it comes from
// was refused, the status to end with, its message said.
struct TrackFound {
  TrackFile track;
  EndStatus end;
};

// What a front end supplies: the sources, which files they are, and where the one file
// a run writes is replaced.
class Front {
 public:
  virtual ~Front() = default;

  // The song: found, opened and its FileHeader read.
  virtual SongFile FindSong() = 0;
  // A load's track file: opened and its TrackFileHeader read.
  virtual TrackFound FindTrackFile(Console& console) = 0;
  // Which file a file found is, or a name leads to (following links); kMissing for a name
  // there is none of.
  virtual Result<FileId> Identify(const Found& found) = 0;
  virtual Result<FileId> Identify(const std::string& name) = 0;
  // `name` spelt as its directory stores it, where a file of that name but for case is
  // there (StoredName in files.h); with `follow`, of the file its links lead to, which
  // is where a file of that name is replaced.
  virtual std::string StoredName(const std::string& name, bool follow) = 0;
  // Whether the song read is the file its directory holds under the song's name, the one
  // a load replaces: in the page, that the song chosen is the opened folder's own file,
  // which the song is then read from.
  virtual bool IsTheDirectorysSong(SongFile& /*song*/) { return true; }
  // Whether `name` may be replaced: kCannotOpen, naming it, where not; and whether the
  // file itself may be read but not written (WriteProtected in files.h).
  virtual Status CheckReplaceable(const std::string& name) = 0;
  virtual bool WriteProtected(const std::string& name) = 0;
  // The replacement of `file`, the second stage.
  virtual std::unique_ptr<Replacement> Replace(const ReplacedFile& file) = 0;
  // A failure after the question is about to be told: the page shows it apart from the
  // listing.
  virtual void Refusing() {}
};

}  // namespace songlib

#endif  // SONGLIB_RUN_H_
