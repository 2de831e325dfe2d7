// The literal notation of the shell language: documents, arrays, strings, numbers, regular
// expressions, named constants and constructor calls, each read into one value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mongosh/value.h"

namespace brume::mongosh {

// A parse failure at a line of the source.
struct SyntaxError {
  int line = 0;
  std::string msg;
  std::string Text() const;  // "line %d: %s"
};

// How deep documents, arrays and constructor arguments may nest in one text; deeper text
// is refused with "nested more than 256 levels deep" (the server takes far less).
inline constexpr int kMaxLiteralDepth = 256;

// One value of the text; only blanks and comments may follow it.
Result<Value> ParseValue(std::string_view text);

// The state of one parse, shared by the literal and the statement grammars. Errors are
// Error values whose message is the SyntaxError's text.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  void Skip();
  char Peek() const { return pos_ < src_.size() ? src_[pos_] : '\0'; }
  bool Accept(char c);
  Result<void> Expect(char c);
  std::string Ident();
  Result<Value> ParseValue();
  Result<std::vector<Value>> Args();
  Error Errf(std::string msg) const { return ErrAt(pos_, std::move(msg)); }
  Error ErrAt(size_t pos, std::string msg) const;

  bool AtEnd() const { return pos_ >= src_.size(); }
  size_t Pos() const { return pos_; }
  void Reset(size_t pos) { pos_ = pos; }
  std::string_view Src() const { return src_; }

 private:
  Result<Value> Document();
  Result<Value> Array();
  Result<std::string> Str();
  Result<Value> Regex();
  Result<Value> Number();
  Result<Value> Word();
  // Counts one more level of nesting until the returned guard ends; fails past the bound.
  class Level {
   public:
    explicit Level(int* depth) : depth_(depth) { ++*depth_; }
    Level(Level&& other) noexcept : depth_(std::exchange(other.depth_, nullptr)) {}
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    Level& operator=(Level&&) = delete;
    ~Level() {
      if (depth_ != nullptr) --*depth_;
    }

   private:
    int* depth_;
  };
  Result<Level> Enter();

  std::string_view src_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Milliseconds since the epoch of a date text in the forms ISODate(…) accepts: an RFC 3339
// date-time with optional fractional seconds and a zone; YYYY-MM-DDTHH:MM:SS;
// YYYY-MM-DDTHH:MM; YYYY-MM-DD (those without a zone are UTC).
std::optional<int64_t> ParseDateMillis(std::string_view text);

bool IsIdentStart(unsigned char c);
bool IsIdentPart(unsigned char c);

}  // namespace brume::mongosh
