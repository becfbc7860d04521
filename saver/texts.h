// The saver's texts for what it finds in a song, which the page (web/) shows too, in UTF-8
// as the dialogue keeps them.
#ifndef SAVER_TEXTS_H_
#define SAVER_TEXTS_H_

namespace saver::texts {

inline constexpr const char* kMsgSongMissing = "\n送り側ファイル %s が見つかりません\n";
inline constexpr const char* kMsgNotRegular =
    "\n=== 送り側 %s は通常のファイルではありません（%s） ===\n";
inline constexpr const char* kMsgNotSongData = "\n=== 送り側 %s がＳＮＧデータではありません ===\n";
// Ours.
inline constexpr const char* kMsgTrackFileIsTheSong = "\n=== %s は %s と同じファイルです ===\n";
inline constexpr const char* kMsgConfirm1 = "送り側の %s ( TRACK %2d ) を、";
inline constexpr const char* kMsgConfirm2 = " %s にＳＡＶＥします。\n";

}  // namespace saver::texts

#endif  // SAVER_TEXTS_H_
