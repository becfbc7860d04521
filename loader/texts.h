// The loader's texts for what it finds in a song and a track file, which the page (web/)
// shows too, in UTF-8 as the dialogue keeps them.
#ifndef LOADER_TEXTS_H_
#define LOADER_TEXTS_H_

namespace loader::texts {

inline constexpr const char* kMsgSongMissing = "\n受け側ファイル %s が見つかりません\n";
inline constexpr const char* kMsgTrackFileUnreadable = "\nトラックデータ %s がオープン出来ません\n";
inline constexpr const char* kMsgNotRegular =
    "\n=== 受け側 %s は通常のファイルではありません（%s） ===\n";
inline constexpr const char* kMsgNotTrackFile =
    "\n=== ﾄﾗｯｸﾃﾞｰﾀ %s は QUILDEXで作成されたデータではありません ===\n";
inline constexpr const char* kMsgNotSongData = "\n=== 受け側 %s がＳＮＧデータではありません ===\n";
inline constexpr const char* kMsgVersionsDiffer1 = "\n%s と %s の、";
inline constexpr const char* kMsgVersionsDiffer2 =
    "ＳＮＧデータのバージョンが同じではありません。\n";
inline constexpr const char* kMsgVersionOf = "%s ファイルのＳＮＧバージョンは %d です。\n";
// Ours: a song whose backup would have the song's own name.
inline constexpr const char* kMsgBackupIsTheSong = "\n=== %s は %s と同じファイルです ===\n";
// Ours: a track file that is the song, its backup or one of the load's own files.
inline constexpr const char* kMsgTrackFileIsOurs =
    "\n=== トラックデータ %s は %s と同じファイルです ===\n";
// Ours: the page's song chosen from elsewhere than the folder it writes into.
inline constexpr const char* kMsgSongNotInFolder =
    "\n=== 受け側 %s は、書き込むフォルダーのファイルではありません ===\n";
// Ours: a song that was read but may not be written.
inline constexpr const char* kMsgSongWriteProtected = "\n=== 受け側 %s は書き込み禁止です ===\n";
// Ours: a track file named just as the file the load writes: no "same as itself".
inline constexpr const char* kMsgTrackFileIsWritten =
    "\n=== トラックデータ %s はこの処理で書き換えるファイルです ===\n";
inline constexpr const char* kMsgConfirm1 = "受け側の %s ( TRACK %2d ) に、";
inline constexpr const char* kMsgConfirm2 = " %s をＬＯＡＤします。\n";

}  // namespace loader::texts

#endif  // LOADER_TEXTS_H_
