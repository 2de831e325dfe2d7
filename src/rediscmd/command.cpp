/*
 * Turns console text into argument lists and argument lists back into text. Parse cuts the script
 * into lines, trims them and hands each one that is neither blank nor a comment to TokenizeLine;
 * BlockedReason then judges an argument list by its name. In the other direction FormatCommand
 * quotes through QuoteArg, QuoteBytes and AppendEscaped. The two directions depend on each other:
 * the escapes written here must be ones ReadDoubleQuoted understands, so that quoted arguments
 * read back byte for byte.
 */
#include "rediscmd/command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "base/unicode.h"

namespace brume::rediscmd {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Used for trimming line ends, while IsBlank separates arguments: a vertical tab inside a line is
// therefore part of an argument.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a double-quoted section starting after its opening quote; *i ends past the closing quote.
bool ReadDoubleQuoted(std::string_view line, size_t* i, std::string* out) {
  while (*i < line.size()) {
    char c = line[(*i)++];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // A backslash at the very end has nothing to escape and leaves the quote open.
    if (*i >= line.size()) return false;
    char e = line[(*i)++];
    switch (e) {
      case 'a': out->push_back('\a'); break;
      case 'b': out->push_back('\b'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'x':
        // Two hex digits make one byte: \x41 gives 4 * 16 + 1 = 65, "A". With fewer, the \x stays
        // as text and reading goes on behind it.
        if (*i + 1 < line.size() && HexValue(line[*i]) >= 0 && HexValue(line[*i + 1]) >= 0) {
          out->push_back(static_cast<char>(HexValue(line[*i]) * 16 + HexValue(line[*i + 1])));
          *i += 2;
        } else {
          out->append("\\x");
        }
        break;
      default: out->push_back(e); break;
    }
  }
  return false;
}

// Knows just two escapes, \' and \\. Any other backslash is kept, so '\n' gives two characters,
// not a line feed.
bool ReadSingleQuoted(std::string_view line, size_t* i, std::string* out) {
  while (*i < line.size()) {
    char c = line[(*i)++];
    if (c == '\'') return true;
    if (c == '\\' && *i < line.size() && (line[*i] == '\'' || line[*i] == '\\')) {
      out->push_back(line[(*i)++]);
      continue;
    }
    out->push_back(c);
  }
  return false;
}

struct Blocked {
  std::string_view name;
  std::string_view message;
};

constexpr std::string_view kBlocking = "Blocking commands aren't supported in the console";
constexpr std::string_view kPubSub = "Pub/Sub commands aren't supported in the console";
constexpr std::string_view kTransaction =
    "Manual transactions aren't supported in the console \u2014 run commands directly";
constexpr std::string_view kReplication = "Replication stream commands aren't supported in the console";

// Names must be in upper case, as BlockedReason compares them exactly with the upper-cased command
// name. XREAD and XREADGROUP are absent because they block only when given an option.
constexpr std::array kBlocked = {
    Blocked{"BLPOP", kBlocking},
    Blocked{"BRPOP", kBlocking},
    Blocked{"BRPOPLPUSH", kBlocking},
    Blocked{"BLMOVE", kBlocking},
    Blocked{"BLMPOP", kBlocking},
    Blocked{"BZPOPMIN", kBlocking},
    Blocked{"BZPOPMAX", kBlocking},
    Blocked{"BZMPOP", kBlocking},
    Blocked{"WAIT", kBlocking},
    Blocked{"WAITAOF", kBlocking},
    Blocked{"SUBSCRIBE", kPubSub},
    Blocked{"PSUBSCRIBE", kPubSub},
    Blocked{"SSUBSCRIBE", kPubSub},
    Blocked{"UNSUBSCRIBE", kPubSub},
    Blocked{"PUNSUBSCRIBE", kPubSub},
    Blocked{"SUNSUBSCRIBE", kPubSub},
    Blocked{"MULTI", kTransaction},
    Blocked{"EXEC", kTransaction},
    Blocked{"DISCARD", kTransaction},
    Blocked{"WATCH", kTransaction},
    Blocked{"UNWATCH", kTransaction},
    Blocked{"SYNC", kReplication},
    Blocked{"PSYNC", kReplication},
    Blocked{"REPLCONF", kReplication},
    Blocked{"MONITOR", "MONITOR streams indefinitely and isn't supported in the console"},
};

}  // namespace

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, which a plain char past ASCII can have, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

Result<std::vector<std::string>> TokenizeLine(std::string_view line, int line_number) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    if (line[i] == '#' || line.substr(i).starts_with("//")) break;
    std::string arg;
    // Quoted and bare pieces without a blank between them join into one argument: ab"c d"e gives
    // "abc de".
    while (i < line.size() && !IsBlank(line[i])) {
      char c = line[i];
      if (c == '"') {
        ++i;
        if (!ReadDoubleQuoted(line, &i, &arg)) return Failf("line {}: unterminated double-quoted string", line_number);
      } else if (c == '\'') {
        ++i;
        if (!ReadSingleQuoted(line, &i, &arg)) return Failf("line {}: unterminated single-quoted string", line_number);
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    // Added even when empty, so "" in the text is a real, empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

Result<std::vector<Command>> Parse(std::string_view script) {
  std::vector<Command> commands;
  size_t line_start = 0;
  int line_number = 0;
  while (line_start <= script.size()) {
    // Lines are cut before quotes are looked at, so a quoted string cannot run on into the next
    // line; a line feed in an argument has to be written as \n.
    size_t feed = script.find('\n', line_start);
    size_t line_end = feed == std::string_view::npos ? script.size() : feed;
    std::string_view line = script.substr(line_start, line_end - line_start);
    // Counted before blank and comment lines are dropped, so errors name the line as seen in the
    // script.
    ++line_number;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t lead = 0;
    while (lead < line.size() && IsSpace(line[lead])) ++lead;
    line.remove_prefix(lead);
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("#") && !line.starts_with("//")) {
      // The first bad line fails the whole script; the commands already collected are not
      // returned.
      auto args = BRUME_TRY(TokenizeLine(line, line_number));
      if (!args.empty()) {
        Command command;
        command.text = std::string(line);
        // Offsets point into the untrimmed script: in "\n  GET a" the line starts at 1 and lead is
        // 2, so start is 3 and end 8.
        command.start = static_cast<int>(line_start + lead);
        command.end = command.start + static_cast<int>(line.size());
        // Must come before the move below, which empties args.
        command.name = Upper(args[0]);
        command.args = std::move(args);
        commands.push_back(std::move(command));
      }
    }
    if (feed == std::string_view::npos) break;
    line_start = feed + 1;
  }
  return commands;
}

std::string BlockedReason(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  std::string name = Upper(args[0]);
  for (const auto& blocked : kBlocked) {
    if (blocked.name == name) return std::string(blocked.message);
  }
  if (name == "XREAD" || name == "XREADGROUP") {
    for (size_t i = 1; i < args.size(); ++i) {
      // Matched in any letter case: "XREAD block 0 STREAMS s $" is refused, the same command
      // without the option passes.
      if (EqualsFold(args[i], "BLOCK")) {
        return fmt::format("Blocking {} isn't supported in the console \u2014 omit BLOCK to read immediately", name);
      }
    }
  }
  return "";
}

void AppendEscaped(std::string& out, std::string_view text) {
  // Most texts need no escape (a key, a member): checked in one pass and copied at once.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
  });
  if (plain) {
    out.append(text);
    return;
  }
  // Only text with a byte past ASCII needs the UTF-8 check, which decodes every code point.
  const bool utf8 =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
      ValidUtf8(text);
  size_t i = 0;
  while (i < text.size()) {
    // Runs of characters that stand for themselves are copied at once.
    size_t start = i;
    for (; i < text.size(); ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      // In valid UTF-8 the bytes past ASCII are copied as they are. A single invalid sequence
      // makes the whole text count as binary, and each such byte is escaped.
      if (b < 0x20 || b == '"' || b == '\\' || b == 0x7F || (b >= 0x80 && !utf8)) break;
    }
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    const char c = text[i++];
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    auto b = static_cast<unsigned char>(c);
    out += "\\x";
    // High half first, two digits in every case: byte 0x1B becomes \x1b, which ReadDoubleQuoted
    // turns back into the same byte.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendEscaped(out, text);
  out.push_back('"');
}

std::string QuoteBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

std::string QuoteArg(std::string_view arg) {
  // Without the quotes an empty argument would vanish when the text is read again.
  if (arg.empty()) return "\"\"";
  // A bare argument starting with "//" would read back as a comment.
  if (arg.starts_with("//")) return QuoteBytes(arg);
  for (char c : arg) {
    auto b = static_cast<unsigned char>(c);
    // Blanks would split the argument, quotes would open a string, and a leading # would start a
    // comment. Bytes past ASCII bring quotes too, though valid UTF-8 stays readable between them.
    if (b < 0x21 || b > 0x7E || c == '"' || c == '\'' || c == '\\' || c == '#') return QuoteBytes(arg);
  }
  return std::string(arg);
}

std::string FormatCommand(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  std::string out = Upper(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    out.push_back(' ');
    out += QuoteArg(args[i]);
  }
  return out;
}

Command CommandFromArgs(std::vector<std::string> args) {
  Command command;
  // Formatted while args still holds its strings; they are moved into the command afterwards.
  command.text = FormatCommand(args);
  command.name = args.empty() ? "" : Upper(args[0]);
  command.args = std::move(args);
  return command;
}

}  // namespace brume::rediscmd
