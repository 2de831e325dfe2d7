#include "rediscmd/wire.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/memory.h"
#include "base/strings.h"
#include "rediscmd/command.h"

namespace brume::rediscmd {

namespace {

constexpr int kMaxDepth = 32;

// Where the CR LF that ends the line at pos is. A byte at a time: most lines of a large reply
// are a few bytes, shorter than a library search takes to start.
size_t LineEnd(std::string_view buf, size_t pos) {
  for (size_t i = pos; i + 1 < buf.size(); ++i) {
    if (buf[i] == '\r' && buf[i + 1] == '\n') return i;
  }
  return std::string_view::npos;
}

// The integer of a reply line after its type byte, read by hand: from_chars costs more than the
// rest of a short line. Signed decimal, no leading '+', no overflow.
bool ParseInteger(std::string_view digits, int64_t& out) {
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return false;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  if (digits.size() > 19) return false;  // 19 digits never overflow 64 bits unsigned
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (n > limit) return false;
  out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return true;
}

// Lines that carry a length or a count, and lines that are whole values.
bool HasLength(char kind) {
  return kind == '$' || kind == '=' || kind == '!' || kind == '*' || kind == '~' || kind == '>' || kind == '%';
}
bool IsSimple(char kind) {
  return kind == '+' || kind == '-' || kind == ':' || kind == '_' || kind == '#' || kind == ',';
}

struct Decoder {
  std::string_view buf;
  size_t pos = 0;

  // The next line without its CR LF, or nullopt when it has not fully arrived.
  std::optional<std::string_view> Line() {
    size_t end = LineEnd(buf, pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = buf.substr(pos, end - pos);
    pos = end + 2;
    return line;
  }

  // The next value's first line (its type byte and what follows), nullopt while incomplete.
  Result<std::optional<std::string_view>> Head(int depth) {
    if (depth > kMaxDepth) return Fail("redis: reply nested too deeply");
    auto line = Line();
    if (!line) return std::nullopt;
    if (line->empty()) return Fail("redis: invalid reply");
    return line;
  }

  // The integer after a line's type byte.
  static Result<int64_t> Number(std::string_view line) {
    int64_t n = 0;
    if (!ParseInteger(line.substr(1), n)) return Failf("redis: invalid reply {:?}", line);
    return n;
  }

  // The n bytes of a bulk string and its CR LF, nullopt while incomplete.
  std::optional<std::string_view> Bulk(int64_t n) {
    if (buf.size() - pos < static_cast<size_t>(n) + 2) return std::nullopt;
    std::string_view text = buf.substr(pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n) + 2;
    return text;
  }

  Result<std::optional<Reply>> Value(int depth) {
    auto line = BRUME_TRY(Head(depth));
    if (!line) return std::nullopt;
    char kind = (*line)[0];
    std::string_view rest = line->substr(1);
    switch (kind) {
      case '+': return Reply::Status(std::string(rest));
      case '-': return Reply::Error(std::string(rest));
      case ':': return Reply::Integer(BRUME_TRY(Number(*line)));
      case '_': return Reply::Nil();
      case '#': return Reply::Bool(rest == "t");
      case ',': return Reply::Double(std::strtod(std::string(rest).c_str(), nullptr));
      case '$':
      case '=':
      case '!': {
        int64_t n = BRUME_TRY(Number(*line));
        if (n < 0) return Reply::Nil();
        auto text = Bulk(n);
        if (!text) return std::nullopt;
        return kind == '!' ? Reply::Error(std::string(*text)) : Reply::Text(std::string(*text));
      }
      case '*':
      case '~':
      case '>': {
        int64_t n = BRUME_TRY(Number(*line));
        if (n < 0) return Reply::Nil();
        std::vector<Reply> items;
        for (int64_t i = 0; i < n; ++i) {
          auto item = BRUME_TRY(Value(depth + 1));
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return Reply::Array(std::move(items));
      }
      case '%': {
        int64_t n = BRUME_TRY(Number(*line));
        std::vector<std::pair<Reply, Reply>> entries;
        for (int64_t i = 0; i < n; ++i) {
          auto k = BRUME_TRY(Value(depth + 1));
          if (!k) return std::nullopt;
          auto v = BRUME_TRY(Value(depth + 1));
          if (!v) return std::nullopt;
          entries.emplace_back(std::move(*k), std::move(*v));
        }
        return Reply::Map(std::move(entries));
      }
      default: return Failf("redis: invalid reply {:?}", *line);
    }
  }

  // Appends the console text of the next value, as AppendReply of Value's reply, without
  // building the reply: false when it has not fully arrived.
  Result<bool> Format(std::string& out, int depth) {
    const size_t at = pos;
    auto line = BRUME_TRY(Head(depth));
    if (!line) return false;
    char kind = (*line)[0];
    std::string_view rest = line->substr(1);
    switch (kind) {
      case '+': AppendText(out, rest, depth); return true;
      case '-': out += rest; return true;
      case ':': {
        int64_t n = BRUME_TRY(Number(*line));
        char digits[24];
        out += "(integer) ";
        out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
        return true;
      }
      case '_': out += "(nil)"; return true;
      case '#': out += rest == "t" ? "true" : "false"; return true;
      case ',': out += FormatFloat(std::strtod(std::string(rest).c_str(), nullptr)); return true;
      case '$':
      case '=':
      case '!': {
        int64_t n = BRUME_TRY(Number(*line));
        if (n < 0) {
          out += "(nil)";
          return true;
        }
        auto text = Bulk(n);
        if (!text) return false;
        if (kind == '!') {
          out += *text;
        } else {
          AppendText(out, *text, depth);
        }
        return true;
      }
      case '*':
      case '~':
      case '>': {
        int64_t n = BRUME_TRY(Number(*line));
        if (n <= 0) {
          out += n < 0 ? "(nil)" : "(empty array)";
          return true;
        }
        for (int64_t i = 0; i < n; ++i) {
          AppendItemPrefix(out, static_cast<size_t>(i), depth);
          if (!BRUME_TRY(Format(out, depth + 1))) return false;
        }
        return true;
      }
      case '%': {
        // Maps show sorted by key: only they are built first.
        pos = at;
        auto map = BRUME_TRY(Value(depth));
        if (!map) return false;
        AppendReply(out, *map, depth);
        return true;
      }
      default: return Failf("redis: invalid reply {:?}", *line);
    }
  }
};

// A flat array of strings as its members one a line, nullopt for any other reply.
Result<std::optional<std::string>> ConsoleItems(std::string_view reply) {
  if (reply.empty() || (reply[0] != '*' && reply[0] != '~')) return std::nullopt;
  Decoder decoder{reply};
  auto head = BRUME_TRY(decoder.Head(0));
  if (!head) return Fail("redis: invalid reply");
  const int64_t n = BRUME_TRY(Decoder::Number(*head));
  if (n <= 0) return std::nullopt;
  std::string out;
  // A member loses its length line and, mostly, needs no escape: about as long as the bytes.
  ReserveLarge(out, reply.size());
  for (int64_t i = 0; i < n; ++i) {
    auto line = BRUME_TRY(decoder.Head(1));
    if (!line) return Fail("redis: invalid reply");
    const char kind = (*line)[0];
    std::string_view text = line->substr(1);
    if (kind == '$' || kind == '=') {
      const int64_t size = BRUME_TRY(Decoder::Number(*line));
      if (size < 0) return std::nullopt;
      auto bulk = decoder.Bulk(size);
      if (!bulk) return Fail("redis: invalid reply");
      text = *bulk;
    } else if (kind != '+') {
      return std::nullopt;
    }
    if (i > 0) out.push_back('\n');
    AppendEscaped(out, text);
  }
  if (decoder.pos != reply.size()) return Fail("redis: invalid reply");
  return out;
}

}  // namespace

Result<bool> ReplyScanner::Complete(std::string_view buf) {
  while (!started_ || !pending_.empty()) {
    size_t end = LineEnd(buf, pos_);
    if (end == std::string_view::npos) return false;
    std::string_view line = buf.substr(pos_, end - pos_);
    if (line.empty()) return Fail("redis: invalid reply");
    size_t next = end + 2;
    int64_t n = 0;
    int64_t children = 0;
    char kind = line[0];
    if (HasLength(kind)) {
      n = BRUME_TRY(Decoder::Number(line));
    } else if (!IsSimple(kind)) {
      return Failf("redis: invalid reply {:?}", line);
    }
    if ((kind == '$' || kind == '=' || kind == '!') && n >= 0) {
      if (buf.size() - next < static_cast<size_t>(n) + 2) return false;
      next += static_cast<size_t>(n) + 2;
    } else if (kind == '*' || kind == '~' || kind == '>') {
      children = std::max<int64_t>(n, 0);
    } else if (kind == '%') {
      children = std::max<int64_t>(n, 0) * 2;
    }
    pos_ = next;
    started_ = true;
    if (!pending_.empty()) --pending_.back();
    if (children > 0) {
      if (pending_.size() >= static_cast<size_t>(kMaxDepth)) return Fail("redis: reply nested too deeply");
      pending_.push_back(children);
    }
    while (!pending_.empty() && pending_.back() == 0) pending_.pop_back();
  }
  return true;
}

void AppendCommand(std::string& out, const std::vector<std::string>& args) {
  out += fmt::format("*{}\r\n", args.size());
  for (const auto& a : args) {
    out += fmt::format("${}\r\n", a.size());
    out += a;
    out += "\r\n";
  }
}

Result<std::string> ConsoleText(std::string_view reply) {
  Decoder decoder{reply};
  if (!reply.empty() && (reply[0] == '-' || reply[0] == '!')) {
    auto error = BRUME_TRY(decoder.Value(0));
    if (!error) return Fail("redis: invalid reply");
    return Fail(error->text);
  }
  std::string out;
  // The text is about as long as the bytes: a bulk string's length line becomes "N) " and quotes.
  ReserveLarge(out, reply.size() + reply.size() / 4 + 16);
  if (!BRUME_TRY(decoder.Format(out, 0)) || decoder.pos != reply.size()) return Fail("redis: invalid reply");
  return out;
}

Result<ConsoleReply> ConsoleView(std::string_view reply, ConsoleForm form) {
  if (form == ConsoleForm::kItems) {
    if (auto items = BRUME_TRY(ConsoleItems(reply))) return ConsoleReply{std::move(*items), true};
  }
  return ConsoleReply{BRUME_TRY(ConsoleText(reply)), false};
}

Result<std::optional<Reply>> DecodeReply(std::string_view buf, size_t* consumed) {
  Decoder decoder{buf};
  auto value = BRUME_TRY(decoder.Value(0));
  *consumed = value ? decoder.pos : 0;
  return value;
}

}  // namespace brume::rediscmd
