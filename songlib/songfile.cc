#include "songlib/songfile.h"

#include <algorithm>
#include <cerrno>

namespace songlib {

SongFile OpenSong(std::string_view argument) {
  for (const std::string& name : SongCandidates(argument)) {
    OpenedFile opened = OpenForReading(name, true);
    if (opened.kind != FileKind::kMissing || opened.error != ENOENT)
      return {opened.fd, opened.fd >= 0 ? StoredName(name) : name, opened.kind, opened.error};
  }
  return {-1, MissingSongName(argument), FileKind::kMissing, ENOENT};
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

TrackFileVerdict CheckTrackFile(Input& in, TrackFileHeader& header, TrackHeader& new_header,
                                Status& status) {
  uint8_t head[kTrackFileHeaderSize + kNewLengthSize] = {};
  status = ReadHeader(in, head, sizeof head);
  status.At({Block::Kind::kTrackFileHeader, 0});
  header = {};
  new_header = {};
  std::copy_n(head, kTrackFileHeaderSize, header.bytes.begin());
  std::copy_n(head + kTrackFileHeaderSize, kNewLengthSize, new_header.bytes.begin());
  if (status.code() == Status::Code::kReadFailed) return TrackFileVerdict::kReadFailed;
  if (!header.HasMagic()) return TrackFileVerdict::kNotTrackFile;
  return status.ok() ? TrackFileVerdict::kTrackFile : TrackFileVerdict::kTruncated;
}

}  // namespace songlib
