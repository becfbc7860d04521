#include "songlib/songfile.h"

#include <fcntl.h>

#include <cerrno>

namespace songlib {

SongFile OpenSong(std::string_view argument) {
  SongFile song;
  song.name = SongName(argument, ExtCase::kUpper);
  song.fd = open(song.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (song.fd >= 0 || errno != ENOENT) return song;
  std::string lower = SongName(argument, ExtCase::kLower);
  int fd = open(lower.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) song = {fd, lower, ExtCase::kLower};
  return song;
}

SongVerdict CheckSong(Input& in, FileHeader& header, Status& status) {
  header = {};
  status = ReadHeader(in, header.bytes.data(), header.bytes.size());
  status.At({Block::Kind::kFileHeader, 0});
  return JudgeSong(header, status);
}

SongVerdict JudgeSong(const FileHeader& header, const Status& read) {
  if (read.code() == Status::Code::kReadFailed) return SongVerdict::kReadFailed;
  SongKind kind = header.Kind();
  if (kind == SongKind::kNotSong) return SongVerdict::kNotSong;
  if (!read.ok()) return SongVerdict::kTruncated;
  return kind == SongKind::kSong ? SongVerdict::kSong : SongVerdict::kUnsupported;
}

}  // namespace songlib
