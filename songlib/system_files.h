// A run's files over the system, for the programs: the song found from its argument as the
// old system's rule finds it, the track file by its name as given, and the one file
// replaced by a FileReplacement in the directory it sits in, whose steps are the run's.
#ifndef SONGLIB_SYSTEM_FILES_H_
#define SONGLIB_SYSTEM_FILES_H_

#include <memory>
#include <string>
#include <utility>

#include "songlib/run.h"

namespace songlib {

class SystemFront final : public Front {
 public:
  explicit SystemFront(std::string song_argument, std::string track_file_argument = "")
      : song_argument_(std::move(song_argument)),
        track_file_argument_(std::move(track_file_argument)) {}

  SongFile FindSong() override { return OpenSong(song_argument_); }
  TrackFound FindTrackFile(Console& /*console*/) override {
    return {OpenTrackFile(track_file_argument_), std::nullopt};
  }
  // As the opening told it, where it did.
  Result<FileId> Identify(const Found& found) override {
    return found.id.ok() ? found.id : IdOf(found.fd);
  }
  Result<FileId> Identify(const std::string& name) override { return IdOfPath(name); }
  std::string StoredName(const std::string& name, bool follow) override;
  Status CheckReplaceable(const std::string& name) override {
    return songlib::CheckReplaceable(name);
  }
  bool WriteProtected(const std::string& name) override { return songlib::WriteProtected(name); }
  std::unique_ptr<Replacement> Replace(const ReplacedFile& file) override;

 private:
  std::string song_argument_, track_file_argument_;
};

}  // namespace songlib

#endif  // SONGLIB_SYSTEM_FILES_H_
