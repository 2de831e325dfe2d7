#include "rediscmd/reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "base/unicode.h"
#include "rediscmd/command.h"

namespace brume::rediscmd {

namespace {

// Top-level text shows as is when it reads as plain text (line feeds and tabs allowed).
bool PlainText(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F) return false;
  }
  return ValidUtf8(text);
}

std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 3, ' '); }

}  // namespace

std::string DefaultText(const Reply& reply) {
  switch (reply.kind) {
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
  switch (reply.kind) {
    case Reply::Kind::kNil: return "(nil)";
    case Reply::Kind::kInteger: return "(integer) " + std::to_string(reply.integer);
    case Reply::Kind::kStatus:
    case Reply::Kind::kText:
      if (depth == 0 && PlainText(reply.text)) return reply.text;
      return QuoteBytes(reply.text);
    case Reply::Kind::kDouble: return FormatFloat(reply.number);
    case Reply::Kind::kBool: return reply.boolean ? "true" : "false";
    case Reply::Kind::kError: return reply.text;
    case Reply::Kind::kArray: {
      if (reply.items.empty()) return "(empty array)";
      std::string out;
      for (size_t i = 0; i < reply.items.size(); ++i) {
        if (i > 0) out += "\n" + Indent(depth);
        out += std::to_string(i + 1) + ") " + FormatReply(reply.items[i], depth + 1);
      }
      return out;
    }
    case Reply::Kind::kMap: {
      if (reply.entries.empty()) return "(empty map)";
      std::vector<std::pair<std::string, const Reply*>> sorted;
      sorted.reserve(reply.entries.size());
      for (const auto& [k, v] : reply.entries) sorted.emplace_back(DefaultText(k), &v);
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out;
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out += "\n" + Indent(depth);
        out += QuoteBytes(sorted[i].first) + " => " + FormatReply(*sorted[i].second, depth + 1);
      }
      return out;
    }
  }
  return "";
}

}  // namespace brume::rediscmd
