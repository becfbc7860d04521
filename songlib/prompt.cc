/*
 * Puts the question on the error stream, reads one reply, and maps that answer to the status a run
 * ends with.
 */
#include "songlib/prompt.h"

#include "songlib/statuses.h"

namespace songlib {

Reply Confirm(Console& console, const std::string& sentence1, const std::string& sentence2) {
  console.Write(Stream::kErr, "\n");
  console.Write(Stream::kErr, sentence1);
  console.Write(Stream::kErr, sentence2);
  console.Write(Stream::kErr, "\n");
  console.Write(Stream::kErr, console.codec().Text(kMsgPrompt));
  console.Flush();
  // Checked before reading, so a run whose question was refused never waits for a reply.
  if (console.Failed()) return Reply::kUnseen;
  int reply = console.ReadReply();
  // Whatever else ReadReply returns counts as no.
  bool yes = reply == 'Y' || reply == 'y';
  console.Write(Stream::kErr, console.codec().Text(yes ? kMsgStart : kMsgAbort));
  console.Flush();
  return yes ? Reply::kYes : Reply::kNo;
}

std::optional<int> Unconfirmed(Reply reply) {
  switch (reply) {
    case Reply::kYes:
      return std::nullopt;
    case Reply::kNo:
      return kExitOk;
    case Reply::kUnseen:
      break;
  }
  return kExitFailure;
}

}  // namespace songlib
