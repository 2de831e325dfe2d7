/*
 * Renders a reply as console text in the numbered, indented style of redis-cli. AppendReply walks
 * the tree recursively and appends to one string, with depth setting both the indentation and
 * whether text is quoted. DefaultText gives the bare value instead and supplies the map keys,
 * while for arrays and maps it goes back to FormatReply.
 */
#include "rediscmd/reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/strings.h"
#include "base/unicode.h"
#include "rediscmd/command.h"

namespace brume::rediscmd {

namespace {

// Top-level text shows as is when it reads as plain text (line feeds and tabs allowed).
bool PlainText(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F) return false;
    ascii = ascii && b < 0x80;
  }
  return ascii || ValidUtf8(text);
}

}  // namespace

std::string DefaultText(const Reply& reply) {
  switch (reply.kind) {
    // Empty here, whereas AppendReply writes "(nil)".
    case Reply::Kind::kNil: return "";
    case Reply::Kind::kStatus:
    case Reply::Kind::kError:
    case Reply::Kind::kText: return reply.text;
    case Reply::Kind::kInteger: return std::to_string(reply.integer);
    case Reply::Kind::kDouble: return FormatFloat(reply.number);
    case Reply::Kind::kBool: return reply.boolean ? "true" : "false";
    case Reply::Kind::kArray:
    case Reply::Kind::kMap: return FormatReply(reply, 0);
  }
  return "";
}

std::string FormatReply(const Reply& reply, int depth) {
  std::string out;
  AppendReply(out, reply, depth);
  return out;
}

void AppendItemPrefix(std::string& out, size_t index, int depth) {
  // Written at once: a large reply has one prefix per line.
  char prefix[128];
  char* p = prefix;
  // The first item continues the line its parent began, so it gets neither line feed nor
  // indentation.
  if (index > 0) {
    *p++ = '\n';
    // Capped so the prefix fits the buffer: a line feed, 96 spaces, at most 20 digits and ") "
    // make 119 of 128 bytes. Nesting deeper than 32 levels is indented no further.
    size_t indent = std::min<size_t>(static_cast<size_t>(depth) * 3, 96);
    std::memset(p, ' ', indent);
    p += indent;
  }
  p = std::to_chars(p, prefix + sizeof prefix - 2, index + 1).ptr;
  *p++ = ')';
  *p++ = ' ';
  out.append(prefix, p);
}

void AppendText(std::string& out, std::string_view text, int depth) {
  // Nested text is quoted in any case; a raw line feed in it would break the numbered layout.
  if (depth == 0 && PlainText(text)) {
    out += text;
  } else {
    AppendQuoted(out, text);
  }
}

void AppendReply(std::string& out, const Reply& reply, int depth) {
  switch (reply.kind) {
    case Reply::Kind::kNil: out += "(nil)"; return;
    case Reply::Kind::kInteger: {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, reply.integer).ptr;
      out += "(integer) ";
      out.append(digits, end);
      return;
    }
    case Reply::Kind::kStatus:
    case Reply::Kind::kText: AppendText(out, reply.text, depth); return;
    case Reply::Kind::kDouble: out += FormatFloat(reply.number); return;
    case Reply::Kind::kBool: out += reply.boolean ? "true" : "false"; return;
    case Reply::Kind::kError: out += reply.text; return;
    case Reply::Kind::kArray: {
      if (reply.items.empty()) {
        out += "(empty array)";
        return;
      }
      for (size_t i = 0; i < reply.items.size(); ++i) {
        AppendItemPrefix(out, i, depth);
        // An array of "a" and an array of "b" and "c" gives three lines: 1) "a", then 2) 1) "b",
        // then 2) "c" indented by three spaces.
        AppendReply(out, reply.items[i], depth + 1);
      }
      return;
    }
    case Reply::Kind::kMap: {
      if (reply.entries.empty()) {
        out += "(empty map)";
        return;
      }
      // Holds pointers into reply.entries, so the values are not copied; reply must stay unchanged
      // meanwhile.
      std::vector<std::pair<std::string, const Reply*>> sorted;
      sorted.reserve(reply.entries.size());
      for (const auto& [k, v] : reply.entries) sorted.emplace_back(DefaultText(k), &v);
      // Byte order of the key text makes the output independent of the order of arrival; keys with
      // equal text keep theirs.
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) {
          out.push_back('\n');
          out.append(static_cast<size_t>(depth) * 3, ' ');
        }
        AppendQuoted(out, sorted[i].first);
        out += " => ";
        AppendReply(out, *sorted[i].second, depth + 1);
      }
      return;
    }
  }
}

}  // namespace brume::rediscmd
