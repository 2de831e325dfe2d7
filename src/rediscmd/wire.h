// The Redis protocol (RESP2, with the RESP3 scalar and map types read too) as bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rediscmd/reply.h"

namespace brume::rediscmd {

// One command as a RESP array of bulk strings.
void AppendCommand(std::string& out, const std::vector<std::string>& args);

// The first reply in buf and the bytes it took, nullopt while it is incomplete, or an error
// for bytes that are not a reply.
Result<std::optional<Reply>> DecodeReply(std::string_view buf, size_t* consumed);

// The console text of one whole reply (FormatReply's), written straight from its bytes so a
// large reply is never built as a tree; an error reply is an error with the server's text.
Result<std::string> ConsoleText(std::string_view reply);

// How a console reply may travel: always as its text, or, for a flat array of strings, as
// its items, so that a large one crosses to the page at about the size of its members.
enum class ConsoleForm { kText, kItems };

struct ConsoleReply {
  // The console text, or with items the array's members one a line, each escaped as it
  // stands between the console's quotes: line i shows as `i) "line"`.
  std::string text;
  bool items = false;
};

// One whole reply as ConsoleText's, or as items where the form allows and the reply is a
// non-empty array whose members are all strings.
Result<ConsoleReply> ConsoleView(std::string_view reply, ConsoleForm form);

// Tells when a buffer that keeps growing holds one whole reply, resuming where the last look
// stopped, so a large reply arriving in many reads is walked once rather than decoded again
// after every read.
class ReplyScanner {
 public:
  // True once buf (the same bytes as before, possibly more) holds the whole first reply.
  Result<bool> Complete(std::string_view buf);
  void Reset() { *this = ReplyScanner(); }
  // The length of the reply once Complete returned true.
  size_t Size() const { return pos_; }

 private:
  size_t pos_ = 0;
  bool started_ = false;
  std::vector<int64_t> pending_;  // elements still to come, per open aggregate
};

}  // namespace brume::rediscmd
