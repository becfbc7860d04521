// Names of a song's companion files, derived from the song argument of the command line.
//
// The base name is the last path component up to its first "." or control byte, cut to
// 8 bytes; a directory in front of it is kept. "songs/mysong.xyz" gives "songs/mysong.SNG".
#ifndef SONGLIB_NAMES_H_
#define SONGLIB_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace songlib {

// Songs copied from old disks often carry lower-case names; a run that found its song as
// NAME.sng derives lower-case names for the other files too.
enum class ExtCase { kUpper, kLower };

// The directory part of `path`, with its trailing "/", or "" for a bare name.
std::string_view DirectoryOf(std::string_view path);
// The last component of a path.
std::string_view LastComponent(std::string_view path);
// Whether two names are alike but for the case of their ASCII letters, as a directory
// that ignores case finds them.
bool SameIgnoringCase(std::string_view a, std::string_view b);

std::string ScanBaseName(std::string_view component);

std::string SongName(std::string_view argument, ExtCase ext = ExtCase::kUpper);
std::string BackupName(std::string_view argument, ExtCase ext = ExtCase::kUpper);
// Track 1 to 9 gives TR1 to TR9, track 10 gives TR0.
std::string TrackFileName(std::string_view argument, int track, ExtCase ext = ExtCase::kUpper);

// The names a song argument may stand for, in the order they are tried; the first that
// exists is the song. Today's names come first, whole: the argument itself where it
// ends in ".SNG" in any case, then the argument with ".SNG" and ".sng" added. The old
// rule's names (the base name cut at its first dot, at eight bytes or at a control byte)
// come last, so every name that found a song before still finds the same one.
std::vector<std::string> SongCandidates(std::string_view argument);
// The song a message names where none of the candidates exists: the argument with ".SNG"
// added (unless it has it), never a name cut inside a character.
std::string MissingSongName(std::string_view argument);

// A companion of a found song: its name with the extension replaced by `upper_ext`, in
// lower case where the song's own extension is in lower case.
std::string CompanionName(std::string_view song, std::string_view upper_ext);
// The extension of track t's file: TR1 to TR9, and TR0 for track 10.
std::string TrackExtension(int track);

// The name of a file a program keeps beside `path` while it works on it: hidden, and tied
// to the program and the file, so that no file of the user's is likely to have it.
// HiddenName("songs/b.SNG", "marvoln", "old") is ".b.SNG.marvoln-old", in songs/. Where
// that would pass the 255 bytes a name may have, the file's name is cut short and followed
// by "~" and eight hexadecimal digits of a hash of the whole name, so that the result is
// at most 255 bytes: ".NAME~1a2b3c4d.marvoln-old".
std::string HiddenName(std::string_view path, std::string_view program, std::string_view role);

}  // namespace songlib

#endif  // SONGLIB_NAMES_H_
