// A Redis reply as the client read it, and its console text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brume::rediscmd {

struct Reply {
  enum class Kind { kNil, kStatus, kError, kInteger, kText, kDouble, kBool, kArray, kMap };
  // Declared, so that clang does not ask whether the map entries (pairs of this still
  // incomplete type) are default-constructible while reading the members.
  Reply() = default;

  Kind kind = Kind::kNil;
  std::string text;  // status, error and bulk text
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::vector<Reply> items;                      // array elements
  std::vector<std::pair<Reply, Reply>> entries;  // map entries

  bool IsError() const { return kind == Kind::kError; }
  bool IsNil() const { return kind == Kind::kNil; }
  bool IsText() const { return kind == Kind::kText || kind == Kind::kStatus; }

  static Reply Nil() { return {}; }
  static Reply Text(std::string s) {
    Reply r;
    r.kind = Kind::kText;
    r.text = std::move(s);
    return r;
  }
  static Reply Status(std::string s) {
    Reply r;
    r.kind = Kind::kStatus;
    r.text = std::move(s);
    return r;
  }
  static Reply Error(std::string s) {
    Reply r;
    r.kind = Kind::kError;
    r.text = std::move(s);
    return r;
  }
  static Reply Integer(int64_t v) {
    Reply r;
    r.kind = Kind::kInteger;
    r.integer = v;
    return r;
  }
  static Reply Double(double v) {
    Reply r;
    r.kind = Kind::kDouble;
    r.number = v;
    return r;
  }
  static Reply Bool(bool v) {
    Reply r;
    r.kind = Kind::kBool;
    r.boolean = v;
    return r;
  }
  static Reply Array(std::vector<Reply> items) {
    Reply r;
    r.kind = Kind::kArray;
    r.items = std::move(items);
    return r;
  }
  static Reply Map(std::vector<std::pair<Reply, Reply>> entries) {
    Reply r;
    r.kind = Kind::kMap;
    r.entries = std::move(entries);
    return r;
  }
};

// The value's plain text: status, bulk and error text, numbers in decimal, "" for nil.
std::string DefaultText(const Reply& reply);

// The console text of a reply, redis-cli style; callers pass depth 0.
std::string FormatReply(const Reply& reply, int depth = 0);
// FormatReply's text appended to out.
void AppendReply(std::string& out, const Reply& reply, int depth = 0);
// The text of a status or bulk reply at depth.
void AppendText(std::string& out, std::string_view text, int depth);
// The "N) " that starts item index of an array at depth, after the line end and indent that
// separate it from the item before.
void AppendItemPrefix(std::string& out, size_t index, int depth);

}  // namespace brume::rediscmd
