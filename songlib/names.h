// Names of a song's companion files, derived from the song argument of the command line.
//
// The base name is the last path component up to its first "." or control byte, cut to
// 8 bytes; a directory in front of it is kept. "songs/mysong.xyz" gives "songs/mysong.SNG".
#ifndef SONGLIB_NAMES_H_
#define SONGLIB_NAMES_H_

#include <string>
#include <string_view>

namespace songlib {

// Songs copied from old disks often carry lower-case names; a run that found its song as
// NAME.sng derives lower-case names for the other files too.
enum class ExtCase { kUpper, kLower };

// The directory part of `path`, with its trailing "/", or "" for a bare name.
std::string_view DirectoryOf(std::string_view path);
// The last component of a path.
std::string_view LastComponent(std::string_view path);

std::string ScanBaseName(std::string_view component);

std::string SongName(std::string_view argument, ExtCase ext = ExtCase::kUpper);
std::string BackupName(std::string_view argument, ExtCase ext = ExtCase::kUpper);
// Track 1 to 9 gives TR1 to TR9, track 10 gives TR0.
std::string TrackFileName(std::string_view argument, int track,
                          ExtCase ext = ExtCase::kUpper);

// The name of a file a program keeps beside `path` while it works on it: hidden, and tied
// to the program and the file, so that no file of the user's is likely to have it.
// HiddenName("songs/b.SNG", "marvoln", "old") is ".b.SNG.marvoln-old", in songs/.
std::string HiddenName(std::string_view path, std::string_view program, std::string_view role);

}  // namespace songlib

#endif  // SONGLIB_NAMES_H_
