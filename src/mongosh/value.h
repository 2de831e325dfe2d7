// BSON values as the shell language and the document screens handle them: an ordered tree
// that converts to and from libbson documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <bson/bson.h>

namespace brume::mongosh {

enum class Kind : uint8_t {
  kNull,
  kUndefined,
  kBool,
  kInt32,
  kInt64,
  kDouble,
  kDecimal128,
  kString,
  kObjectId,
  kDateTime,
  kTimestamp,
  kRegex,
  kBinary,
  kMinKey,
  kMaxKey,
  kDocument,
  kArray,
  kOther,  // code, symbol, DB pointer, code with scope: only ever read from a server
};

struct Member;

struct Value {
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;  // 32- and 64-bit integers; datetime milliseconds
  double number = 0;    // double
  bson_decimal128_t decimal{};
  uint32_t t = 0, i = 0;        // timestamp
  uint8_t subtype = 0;          // binary
  std::string text;             // string, regex pattern, binary data, 12 ObjectId bytes,
                                // and for kOther the BSON of the document {"v": value}
  std::string options;          // regex options
  std::vector<Member> members;  // document
  std::vector<Value> items;     // array

  // No default arguments and no bodies here that need Member complete: clang instantiates
  // them where they are declared.
  static Value Null();
  static Value Bool(bool b);
  static Value Int32(int32_t v);
  static Value Int64(int64_t v);
  static Value Double(double v);
  static Value String(std::string s);
  static Value DateTime(int64_t ms);
  static Value ObjectId(std::string_view twelve_bytes);
  static Value Doc();
  static Value Doc(std::vector<Member> members);
  static Value Array();
  static Value Array(std::vector<Value> items);

  bool IsDoc() const { return kind == Kind::kDocument; }
  // The first member of that name in a document, or null.
  const Value* Get(std::string_view name) const;
  Value* Get(std::string_view name);

  bool operator==(const Value& other) const;
};

struct Member {
  std::string name;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value Value::Null() { return {}; }
inline Value Value::Doc() { return Doc(std::vector<Member>{}); }
inline Value Value::Array() { return Array(std::vector<Value>{}); }

// An owned libbson document.
class Bson {
 public:
  Bson() : doc_(bson_new()) {}
  explicit Bson(bson_t* doc) : doc_(doc) {}
  Bson(Bson&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
  Bson& operator=(Bson&& other) noexcept {
    std::swap(doc_, other.doc_);
    return *this;
  }
  Bson(const Bson&) = delete;
  Bson& operator=(const Bson&) = delete;
  ~Bson() {
    if (doc_) bson_destroy(doc_);
  }
  bson_t* Get() const { return doc_; }

 private:
  bson_t* doc_;
};

// The value of a libbson document (a kDocument value).
Value FromBson(const bson_t* doc);
// The value an iterator stands on.
Value FromIter(const bson_iter_t* iter);
// A document or array value as a new libbson document (an array's indexes become names).
Bson ToBson(const Value& doc);
// Appends the value under the key; false when libbson refuses it.
[[nodiscard]] bool Append(bson_t* doc, std::string_view key, const Value& value);

}  // namespace brume::mongosh
