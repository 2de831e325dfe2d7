/*
 * Maps a document value to a type name and to the text of a grid cell, as two independent switches
 * on its kind. Scalars get plain text, and kinds without a case of their own fall back to the
 * shell's notation.
 */
#include "db/doc_cells.h"

#include "mongosh/format.h"

namespace brume::db {

using mongosh::Kind;
using mongosh::Value;

std::string BSONType(const Value& v) {
  switch (v.kind) {
    case Kind::kNull: return "null";
    case Kind::kInt32: return "int";
    case Kind::kInt64: return "long";
    case Kind::kDouble: return "double";
    case Kind::kDecimal128: return "decimal";
    case Kind::kString: return "string";
    case Kind::kBool: return "bool";
    case Kind::kDateTime: return "date";
    case Kind::kObjectId: return "objectId";
    case Kind::kDocument: return "object";
    case Kind::kArray: return "array";
    case Kind::kBinary: return "binData";
    case Kind::kTimestamp: return "timestamp";
    case Kind::kRegex: return "regex";
    case Kind::kMinKey: return "minKey";
    case Kind::kMaxKey: return "maxKey";
    default: return "unknown";
  }
}

// The pointer is tested before its kind is read, so a missing field is a valid argument. An empty
// string still yields text, which keeps it apart from null.
std::optional<std::string> cellText(const Value* v) {
  if (!v || v->kind == Kind::kNull || v->kind == Kind::kUndefined) return std::nullopt;
  switch (v->kind) {
    case Kind::kInt32:
    case Kind::kInt64:
      return std::to_string(v->integer);
    case Kind::kBool:
      return v->boolean ? "true" : "false";
    case Kind::kString:
      return v->text;
    case Kind::kDecimal128: {
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&v->decimal, buf);
      return std::string(buf);
    }
    case Kind::kDouble: {
      // The shell's text without the ".0" that marks integral doubles there.
      std::string text = mongosh::formatFloat(v->number);
      // 3.0 becomes 3, while 2.5 is left alone.
      if (text.ends_with(".0")) text.resize(text.size() - 2);
      return text;
    }
    case Kind::kDateTime: {
      // The shell's ISODate('…') without its wrapper.
      std::string text = mongosh::Format(*v, false);
      // The opening ISODate(' takes 9 characters and the closing ') takes 2, hence 11 in all: 35
      // characters leave 24. A change to that wrapper in Format must be matched here.
      return text.substr(9, text.size() - 11);
    }
    default:
      return mongosh::Format(*v, false);
  }
}

}  // namespace brume::db
