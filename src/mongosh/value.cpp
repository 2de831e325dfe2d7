/*
 * Converts libbson documents to an owned Value tree and back, and compares such trees. FromBson
 * and FromIter descend through nested documents and arrays while copying the data out, and ToBson
 * and Append write the tree again by the same kind of recursion. The kind decides which fields of
 * a Value carry its data, so the factories, operator== and both conversion switches have to agree
 * on that choice. A BSON type without a kind of its own is carried as a small wrapper document.
 */
#include "mongosh/value.h"

#include <string>

namespace brume::mongosh {

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}

// Kept in the 64-bit field; only the kind remembers the width, and Append narrows it again when
// writing.
Value Value::Int32(int32_t n) {
  Value v;
  v.kind = Kind::kInt32;
  v.integer = n;
  return v;
}

Value Value::Int64(int64_t n) {
  Value v;
  v.kind = Kind::kInt64;
  v.integer = n;
  return v;
}

Value Value::Double(double d) {
  Value v;
  v.kind = Kind::kDouble;
  v.number = d;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::kString;
  v.text = std::move(s);
  return v;
}

// Shares the integer field with the integer kinds, so the kind must be checked before the number
// is read as a time.
Value Value::DateTime(int64_t ms) {
  Value v;
  v.kind = Kind::kDateTime;
  v.integer = ms;
  return v;
}

// Takes the raw bytes, not the 24 hex digits. The length is not checked here; Append refuses a
// value whose text is not exactly 12 bytes.
Value Value::ObjectId(std::string_view twelve_bytes) {
  Value v;
  v.kind = Kind::kObjectId;
  v.text = std::string(twelve_bytes);
  return v;
}

Value Value::Doc(std::vector<Member> members) {
  Value v;
  v.kind = Kind::kDocument;
  v.members = std::move(members);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::kArray;
  v.items = std::move(items);
  return v;
}

const Value* Value::Get(std::string_view name) const {
  for (const auto& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// The pointer leads into the members vector, so adding or removing members can leave it dangling.
Value* Value::Get(std::string_view name) {
  for (auto& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// Kinds must match before any data is compared, so Int32(1) differs from both Int64(1) and
// Double(1). Documents compare member by member in order: {a: 1, b: 2} is not equal to {b: 2, a:
// 1}.
bool Value::operator==(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::kNull:
    case Kind::kUndefined:
    case Kind::kMinKey:
    case Kind::kMaxKey: return true;
    case Kind::kBool: return boolean == o.boolean;
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kDateTime: return integer == o.integer;
    // Ordinary floating-point comparison: NaN differs from itself, so a document holding one is
    // unequal even to its own copy, while 0.0 equals -0.0.
    case Kind::kDouble: return number == o.number;
    // Compares the encoding rather than the numeric value, so decimals 1.0 and 1.00 differ.
    case Kind::kDecimal128: return decimal.high == o.decimal.high && decimal.low == o.decimal.low;
    case Kind::kTimestamp: return t == o.t && i == o.i;
    case Kind::kRegex: return text == o.text && options == o.options;
    case Kind::kBinary: return subtype == o.subtype && text == o.text;
    case Kind::kString:
    case Kind::kObjectId:
    case Kind::kOther: return text == o.text;
    case Kind::kDocument: return members == o.members;
    case Kind::kArray: return items == o.items;
  }
  return false;
}

namespace {

// Calls FromIter for each child, which comes back here for nested containers. Document order and
// repeated names are kept; array keys are dropped, since the position in items replaces them.
Value FromChildren(const bson_iter_t* iter, bool document) {
  bson_iter_t child;
  bson_iter_recurse(iter, &child);
  Value out = document ? Value::Doc() : Value::Array();
  while (bson_iter_next(&child)) {
    if (document) {
      out.members.push_back({bson_iter_key(&child), FromIter(&child)});
    } else {
      out.items.push_back(FromIter(&child));
    }
  }
  return out;
}

}  // namespace

Value FromIter(const bson_iter_t* iter) {
  Value v;
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_EOD:
    case BSON_TYPE_NULL: return v;
    case BSON_TYPE_UNDEFINED: v.kind = Kind::kUndefined; return v;
    case BSON_TYPE_BOOL: return Value::Bool(bson_iter_bool(iter));
    case BSON_TYPE_INT32: return Value::Int32(bson_iter_int32(iter));
    case BSON_TYPE_INT64: return Value::Int64(bson_iter_int64(iter));
    case BSON_TYPE_DOUBLE: return Value::Double(bson_iter_double(iter));
    case BSON_TYPE_DECIMAL128:
      v.kind = Kind::kDecimal128;
      bson_iter_decimal128(iter, &v.decimal);
      return v;
    case BSON_TYPE_UTF8: {
      uint32_t len = 0;
      const char* s = bson_iter_utf8(iter, &len);
      // The explicit length keeps zero bytes inside the string, where a plain C string would end.
      return Value::String(std::string(s, len));
    }
    case BSON_TYPE_OID:
      // The bytes belong to the document being read; the factory copies them, so the Value can
      // outlive it.
      return Value::ObjectId(std::string_view(reinterpret_cast<const char*>(bson_iter_oid(iter)->bytes), 12));
    case BSON_TYPE_DATE_TIME: return Value::DateTime(bson_iter_date_time(iter));
    case BSON_TYPE_TIMESTAMP:
      v.kind = Kind::kTimestamp;
      bson_iter_timestamp(iter, &v.t, &v.i);
      return v;
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      v.kind = Kind::kRegex;
      v.text = bson_iter_regex(iter, &options);
      v.options = options ? options : "";
      return v;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(iter, &subtype, &len, &data);
      v.kind = Kind::kBinary;
      v.subtype = static_cast<uint8_t>(subtype);
      v.text.assign(reinterpret_cast<const char*>(data), len);
      return v;
    }
    case BSON_TYPE_MINKEY: v.kind = Kind::kMinKey; return v;
    case BSON_TYPE_MAXKEY: v.kind = Kind::kMaxKey; return v;
    case BSON_TYPE_DOCUMENT: return FromChildren(iter, true);
    case BSON_TYPE_ARRAY: return FromChildren(iter, false);
    default: {
      // Kept as the BSON of {"v": value} so that it travels back unchanged.
      bson_t holder = BSON_INITIALIZER;
      // Append looks the value up under this same key, so the two must change together.
      bson_append_iter(&holder, "v", 1, iter);
      v.kind = Kind::kOther;
      // The copy has to come before bson_destroy, which releases the holder's buffer.
      v.text.assign(reinterpret_cast<const char*>(bson_get_data(&holder)), holder.len);
      bson_destroy(&holder);
      return v;
    }
  }
}

Value FromBson(const bson_t* doc) {
  Value out = Value::Doc();
  bson_iter_t iter;
  // A null document, or one libbson cannot start iterating, gives an empty document value, which
  // the caller cannot tell from a document that really is empty.
  if (!doc || !bson_iter_init(&iter, doc)) return out;
  while (bson_iter_next(&iter)) out.members.push_back({bson_iter_key(&iter), FromIter(&iter)});
  return out;
}

namespace {

// Stops at the first child that is refused, leaving the earlier ones written. Array items get
// their decimal index as key, so [7, 8] is written as "0": 7, "1": 8.
bool AppendChildren(bson_t* child, const Value& value) {
  if (value.kind == Kind::kDocument) {
    for (const auto& m : value.members) {
      if (!Append(child, m.name, m.value)) return false;
    }
    return true;
  }
  for (size_t n = 0; n < value.items.size(); ++n) {
    if (!Append(child, std::to_string(n), value.items[n])) return false;
  }
  return true;
}

}  // namespace

// The key goes to libbson with its length because a string_view need not end in a zero byte.
bool Append(bson_t* doc, std::string_view key, const Value& v) {
  const char* k = key.data();
  int kl = static_cast<int>(key.size());
  switch (v.kind) {
    case Kind::kNull: return bson_append_null(doc, k, kl);
    case Kind::kUndefined: return bson_append_undefined(doc, k, kl);
    case Kind::kBool: return bson_append_bool(doc, k, kl, v.boolean);
    case Kind::kInt32: return bson_append_int32(doc, k, kl, static_cast<int32_t>(v.integer));
    case Kind::kInt64: return bson_append_int64(doc, k, kl, v.integer);
    case Kind::kDouble: return bson_append_double(doc, k, kl, v.number);
    case Kind::kDecimal128: return bson_append_decimal128(doc, k, kl, &v.decimal);
    case Kind::kString: return bson_append_utf8(doc, k, kl, v.text.data(), static_cast<int>(v.text.size()));
    case Kind::kObjectId: {
      // bson_oid_init_from_data reads 12 bytes whatever the text holds, so a shorter text would be
      // read past its end.
      if (v.text.size() != 12) return false;
      bson_oid_t oid;
      bson_oid_init_from_data(&oid, reinterpret_cast<const uint8_t*>(v.text.data()));
      return bson_append_oid(doc, k, kl, &oid);
    }
    case Kind::kDateTime: return bson_append_date_time(doc, k, kl, v.integer);
    case Kind::kTimestamp: return bson_append_timestamp(doc, k, kl, v.t, v.i);
    case Kind::kRegex:
      return bson_append_regex_w_len(doc, k, kl, v.text.data(), static_cast<int>(v.text.size()), v.options.c_str());
    case Kind::kBinary:
      return bson_append_binary(doc, k, kl, static_cast<bson_subtype_t>(v.subtype),
                                reinterpret_cast<const uint8_t*>(v.text.data()), static_cast<uint32_t>(v.text.size()));
    case Kind::kMinKey: return bson_append_minkey(doc, k, kl);
    case Kind::kMaxKey: return bson_append_maxkey(doc, k, kl);
    case Kind::kDocument: {
      bson_t child;
      if (!bson_append_document_begin(doc, k, kl, &child)) return false;
      bool ok = AppendChildren(&child, v);
      // The child is closed even when one of its members failed, because the parent cannot be used
      // while a child is open. Ending it stands before ok so that short-circuiting cannot skip it.
      return bson_append_document_end(doc, &child) && ok;
    }
    case Kind::kArray: {
      bson_t child;
      if (!bson_append_array_begin(doc, k, kl, &child)) return false;
      bool ok = AppendChildren(&child, v);
      return bson_append_array_end(doc, &child) && ok;
    }
    case Kind::kOther: {
      bson_t holder;
      // The holder only borrows the bytes of v.text, so it needs no destroy, and the value is
      // copied into doc before this call returns.
      if (!bson_init_static(&holder, reinterpret_cast<const uint8_t*>(v.text.data()), v.text.size())) return false;
      bson_iter_t iter;
      if (!bson_iter_init_find(&iter, &holder, "v")) return false;
      return bson_append_iter(doc, k, kl, &iter);
    }
  }
  return false;
}

Bson ToBson(const Value& doc) {
  Bson out(bson_new());
  // Other kinds have no children to write and yield an empty document.
  if (doc.kind == Kind::kDocument || doc.kind == Kind::kArray) AppendChildren(out.Get(), doc);
  return out;
}

}  // namespace brume::mongosh
