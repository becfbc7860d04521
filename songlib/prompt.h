// The one question a writing program asks before it writes: what it is about to do, and
// a reply of one letter.
#ifndef SONGLIB_PROMPT_H_
#define SONGLIB_PROMPT_H_

#include <optional>
#include <string>

#include "songlib/console.h"

namespace songlib {

inline constexpr const char* kMsgPrompt = "これで良ろしければ Y を入力して下さい。 -> ";
inline constexpr const char* kMsgStart = "処理を開始いたします。\n\n";
inline constexpr const char* kMsgAbort = "処理を打ち切ります。\n\n";

enum class Reply {
  kYes,
  kNo,
  kUnseen,  // the console refused the prompt: nobody can have answered it
};

// Asks once. Prints the start message and returns kYes for a reply beginning with Y or
// y; otherwise prints the abort message and returns kNo.
Reply Confirm(Console& console, const std::string& sentence1, const std::string& sentence2);

// The status a run ends with after the prompt: nothing where the user said yes, 0 for
// any other reply, 255 where the prompt could not be shown.
std::optional<int> Unconfirmed(Reply reply);

}  // namespace songlib

#endif  // SONGLIB_PROMPT_H_
