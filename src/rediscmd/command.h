// The text side of the Redis console: scripts split into commands, commands written back as text.
// Pure functions over byte strings; arguments may hold any byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brume::rediscmd {

struct Command {
  std::string text;  // the trimmed line, a trailing comment included
  int start = 0;     // byte offsets of text in the script (0 for commands built from arguments)
  int end = 0;
  std::string name;               // the first argument in upper case
  std::vector<std::string> args;  // as written, the name first
};

// The script's commands in order; blank and comment lines ("#", "//") give none.
Result<std::vector<Command>> Parse(std::string_view script);

// One line's arguments; line_number (1-based) only names the line in errors.
Result<std::vector<std::string>> TokenizeLine(std::string_view line, int line_number);

// The message refusing a command that cannot run request-and-reply, or "" when it may run.
std::string BlockedReason(const std::vector<std::string>& args);

// One line of command text: the name upper-cased, the other arguments quoted when needed.
std::string FormatCommand(const std::vector<std::string>& args);
std::string QuoteArg(std::string_view arg);
std::string QuoteBytes(std::string_view text);
// QuoteBytes's text appended to out.
void AppendQuoted(std::string& out, std::string_view text);
// The same without its quotes: what stands between them.
void AppendEscaped(std::string& out, std::string_view text);

// A command built from an argument list rather than parsed from text.
Command CommandFromArgs(std::vector<std::string> args);

std::string Upper(std::string_view text);
bool EqualsFold(std::string_view a, std::string_view b);

}  // namespace brume::rediscmd
