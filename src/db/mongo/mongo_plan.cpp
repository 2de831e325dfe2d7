/*
 * Turns write requests, given as a shell script or as a set of grid edits, into one ordered list
 * of operations, without contacting the server. BuildDocOps picks the source, and PlanCall sorts a
 * shell call's arguments into filter, update, documents and options. Beside it stand helpers that
 * convert between cell text and typed values, render values as shell text and compare documents.
 * Comparisons and ids go through canonical text, so a value's BSON type counts as part of the
 * value.
 */
#include "db/mongo/mongo_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"
#include "mongosh/format.h"
#include "mongosh/literal.h"

namespace brume::db {

using mongosh::Kind;
using mongosh::Value;

void to_json(Json& j, const DocUpdate& v) {
  j = Json::object();
  BRUME_JSON_PUT(j, v, id, set, unset, doc, orig);
}
void from_json(const Json& j, DocUpdate& v) {
  GetIfSet(j, "id", v.id);
  GetIfSet(j, "set", v.set);
  GetIfSet(j, "unset", v.unset);
  GetIfSet(j, "doc", v.doc);
  GetIfSet(j, "orig", v.orig);
}
void to_json(Json& j, const DocChangeSet& v) {
  j = Json::object();
  BRUME_JSON_PUT(j, v, collection, updates, inserts, deletes, restores);
  // Written only when there is something in it, unlike the other lists, so a change set without
  // loaded documents carries no such key.
  if (!v.deleted_docs.empty()) j["deletedDocs"] = v.deleted_docs;
}
void from_json(const Json& j, DocChangeSet& v) {
  GetIfSet(j, "collection", v.collection);
  GetIfSet(j, "updates", v.updates);
  GetIfSet(j, "inserts", v.inserts);
  GetIfSet(j, "deletes", v.deletes);
  GetIfSet(j, "deletedDocs", v.deleted_docs);
  GetIfSet(j, "restores", v.restores);
}
void to_json(Json& j, const DocWriteRequest& v) {
  j = Json::object();
  BRUME_JSON_PUT(j, v, script, changeSet);
}
void from_json(const Json& j, DocWriteRequest& v) {
  GetIfSet(j, "script", v.script);
  // Cleared first so that reading into a used object cannot keep an earlier change set when the
  // new JSON has none.
  v.changeSet.reset();
  GetIfSet(j, "changeSet", v.changeSet);
}

// Gives the type names MongoDB uses for $type, which CoerceDocValue compares with the type it is
// asked for. A null pointer, meaning an absent field, is reported as "null".
std::string BSONType(const Value* v) {
  if (v == nullptr) return "null";
  switch (v->kind) {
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
    case Kind::kUndefined:
    case Kind::kOther: return "unknown";
  }
  return "unknown";
}

namespace {

template <class Int>
std::optional<Int> ParseInt(std::string_view text) {
  // from_chars does not accept a leading plus sign, so one is removed by hand; "+5" reads as 5 and
  // "++5" is refused.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  Int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Both overflow and trailing text are refused: "2147483648" is no int32, and "12a" is not read
  // as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Reads plain cell text as the named type, or gives nothing when the text does not fit in full.
// Types not listed here also give nothing, which leaves the fallback to the caller.
std::optional<Value> Convert(const std::string& s, const std::string& type) {
  if (type == "int") {
    if (auto n = ParseInt<int32_t>(s)) return Value::Int32(*n);
  } else if (type == "long") {
    if (auto n = ParseInt<int64_t>(s)) return Value::Int64(*n);
  } else if (type == "double") {
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // The whole text must be a number, and infinity is refused, which also catches overflow such
    // as "1e999".
    if (!s.empty() && end == s.c_str() + s.size() && !std::isinf(d)) return Value::Double(d);
  } else if (type == "decimal") {
    Value v;
    v.kind = Kind::kDecimal128;
    if (!s.empty() && bson_decimal128_from_string(s.c_str(), &v.decimal)) return v;
  } else if (type == "bool") {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
      if (s == t) return Value::Bool(true);
    }
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
      if (s == f) return Value::Bool(false);
    }
  } else if (type == "date") {
    std::string text = s;
    // A date with a space between day and time is also accepted: in "2024-01-02 03:04:05", 19
    // characters long, the space at index 10 becomes a T.
    if (text.size() == 19 && text[10] == ' ') text[10] = 'T';
    if (text.size() != 16) {  // the hour-and-minute form is not one of a cell's
      if (auto ms = mongosh::ParseDateMillis(text)) return Value::DateTime(*ms);
    }
  } else if (type == "objectId") {
    // Twenty-four hex digits make the twelve bytes of an ObjectId.
    if (s.size() == 24) {
      if (auto bytes = HexDecode(s)) return Value::ObjectId(*bytes);
    }
  } else if (type == "null" || type.empty()) {
    // With no type to aim for, any shell literal is accepted with the type it has.
    if (auto v = mongosh::ParseValue(s)) return std::move(*v);
  }
  return std::nullopt;
}

}  // namespace

// Tries a shell literal of exactly the wanted type, then a plain-text conversion, and finally
// keeps the text as a string. No input is an error: "abc" for type "int" becomes the string "abc".
// Only an absent text becomes null.
Value CoerceDocValue(const std::optional<std::string>& text, const std::string& type) {
  if (!text) return Value::Null();
  std::string s(TrimSpace(*text));
  if (auto literal = mongosh::ParseValue(s); literal && BSONType(&*literal) == type) return std::move(*literal);
  if (type != "string") {
    if (auto v = Convert(s, type)) return std::move(*v);
  }
  // The string takes the original text, not the trimmed copy, so leading and trailing spaces
  // survive.
  return Value::String(*text);
}

// Gives the text of a value as a grid cell. Absent, null and undefined values all give an empty
// optional, so a caller that must tell them apart has to look at the document itself.
Cell CellText(const Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind) {
    case Kind::kNull:
    case Kind::kUndefined: return std::nullopt;
    case Kind::kInt32:
    case Kind::kInt64: return std::to_string(v->integer);
    case Kind::kDecimal128: {
      char buf[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&v->decimal, buf);
      return std::string(buf);
    }
    case Kind::kBool: return v->boolean ? "true" : "false";
    case Kind::kDateTime: {
      // ISODate('…') without its wrapper
      std::string shown = mongosh::Format(*v, false);
      // The opening ISODate(' takes 9 characters and the closing ') takes 2, so the text starts at
      // 9 and is 11 shorter than the whole.
      return shown.substr(9, shown.size() - 11);
    }
    case Kind::kDouble: return FormatFloat(v->number);
    case Kind::kString: return v->text;
    default: return mongosh::Format(*v, false);
  }
}

// Gives nothing for anything but a document, which differs from the empty map of an empty
// document.
std::optional<RowMap> Display(const Value* doc) {
  if (doc == nullptr || doc->kind != Kind::kDocument) return std::nullopt;
  RowMap out;
  for (const auto& m : doc->members) out.emplace(m.name, CellText(&m.value));
  return out;
}

// A collection name that cannot follow "db." as a plain key goes through getCollection with a
// quoted name; users gives db.users.deleteOne(…).
std::string RenderCall(const std::string& collection, const std::string& method, const std::vector<Value>& args) {
  std::string out = "db.";
  out += mongosh::PlainKey(collection) ? collection : "getCollection(" + mongosh::ShellQuote(collection) + ")";
  out += "." + method + "(";
  for (size_t k = 0; k < args.size(); ++k) {
    if (k) out += ", ";
    mongosh::Format(out, args[k], false, 0);
  }
  return out + ")";
}

Value ArgD(const std::vector<Value>& args) {
  if (!args.empty() && args[0].kind == Kind::kDocument) return args[0];
  return Value::Doc();
}

// Sorts top-level fields only; nested documents keep their order, and the stable sort keeps fields
// of equal name in theirs. It works on its own copy.
Value SortD(Value doc) {
  std::stable_sort(doc.members.begin(), doc.members.end(),
                   [](const mongosh::Member& a, const mongosh::Member& b) { return a.name < b.name; });
  return doc;
}

namespace {

Value IDFilter(Value id) { return Value::Doc({{"_id", std::move(id)}}); }

// The id arrives as canonical text, which keeps its type: an ObjectId comes back as an ObjectId,
// not as a string of 24 digits that would match nothing.
Result<Value> ReadID(const std::string& canonical) {
  auto id = mongosh::FromCanonical(canonical);
  if (!id) return Fail(id.error().Wrap("bad document id"));
  return std::move(*id);
}

Result<void> PlanCall(const mongosh::Call& call, DocOp& op) {
  const auto& a = call.args;
  const std::string& m = call.method;
  // Gives an empty document when the argument is missing or of another kind, so callers need no
  // checks on the argument count.
  auto doc_arg = [&](size_t n) { return n < a.size() && a[n].kind == Kind::kDocument ? a[n] : Value::Doc(); };
  if (m == "deleteOne" || m == "deleteMany" || m == "findOneAndDelete") {
    op.filter = ArgD(a);
    op.opts = doc_arg(1);
  } else if (m == "insertOne") {
    op.docs.push_back(doc_arg(0));
  } else if (m == "insertMany") {
    if (!a.empty() && a[0].kind == Kind::kArray) {
      for (const auto& d : a[0].items) {
        if (d.kind != Kind::kDocument) return Fail("insertMany takes an array of documents");
        op.docs.push_back(d);
      }
    }
  } else if (m == "updateOne" || m == "updateMany" || m == "replaceOne" || m == "findOneAndUpdate" ||
             m == "findOneAndReplace") {
    op.filter = ArgD(a);
    // Taken as it stands, whatever its kind, because an update may be a document or an array of
    // pipeline stages.
    if (a.size() > 1) op.update = a[1];
    op.opts = doc_arg(2);
  } else {
    // A method without its own shape here keeps the whole call for whoever carries out the
    // operation.
    op.call = call;
  }
  return {};
}

}  // namespace

// A change set takes precedence, and the script is then not looked at. Its operations come out as
// updates, inserts, deletes, then restores. The first bad id or document fails the whole build, so
// a caller never gets part of a list.
Result<std::vector<DocOp>> BuildDocOps(const std::string& script, const DocChangeSet* changes) {
  std::vector<DocOp> ops;
  if (changes == nullptr) {
    auto calls = BRUME_TRY(mongosh::Parse(script));
    for (const auto& call : calls) {
      // Reads in the script are passed over, so the list can be shorter than the script has
      // statements.
      if (!call.IsWrite()) continue;
      DocOp op;
      op.text = call.text;
      op.coll = call.collection;
      op.method = call.method;
      BRUME_TRY(PlanCall(call, op));
      ops.push_back(std::move(op));
    }
    return ops;
  }
  const std::string& coll = changes->collection;
  for (const auto& u : changes->updates) {
    DocOp op;
    op.coll = coll;
    op.method = "updateOne";
    op.filter = IDFilter(BRUME_TRY(ReadID(u.id)));
    // The edit is kept as given, with the document as it was loaded; no update document is built
    // at this point.
    op.upd = u;
    op.loaded = u.orig;
    ops.push_back(std::move(op));
  }
  for (const auto& text : changes->inserts) {
    auto doc = mongosh::ParseValue(text);
    if (!doc) return Fail(doc.error().Wrap("new document"));
    if (doc->kind != Kind::kDocument) return Fail("a new document must be { field: value, … }");
    DocOp op;
    op.coll = coll;
    op.method = "insertOne";
    op.docs.push_back(std::move(*doc));
    ops.push_back(std::move(op));
  }
  for (size_t i = 0; i < changes->deletes.size(); i++) {
    DocOp op;
    op.coll = coll;
    op.method = "deleteOne";
    op.filter = IDFilter(BRUME_TRY(ReadID(changes->deletes[i])));
    // The loaded documents run parallel to the ids by index, and the list may be shorter; an id
    // without one leaves loaded unset.
    if (i < changes->deleted_docs.size()) op.loaded = changes->deleted_docs[i];
    op.text = RenderCall(coll, "deleteOne", {op.filter});
    ops.push_back(std::move(op));
  }
  for (const auto& r : changes->restores) {
    DocOp op;
    op.coll = coll;
    op.method = "restore";
    op.restore = r;
    ops.push_back(std::move(op));
  }
  return ops;
}

// Builds the update that turns original into edited, field by field at the top level; a change
// inside a nested document sets that whole field. From {_id: 1, a: 1, b: 2} to {_id: 1, a: 5, c:
// 3} it gives $set {a: 5, c: 3} and $unset {b: ""}. Equal documents give an empty result, which
// the caller has to tell from a real update.
Value DiffDocs(const Value& original, const Value& edited) {
  Value set = Value::Doc(), unset = Value::Doc();
  for (const auto& m : edited.members) {
    if (m.name == "_id") continue;
    const Value* was = original.Get(m.name);
    // Canonical text carries the number type, so changing an int 1 to a long 1 counts as a change.
    if (was == nullptr || mongosh::Canonical(*was) != mongosh::Canonical(m.value)) set.members.push_back(m);
  }
  for (const auto& m : original.members) {
    if (m.name != "_id" && edited.Get(m.name) == nullptr) unset.members.push_back({m.name, Value::String("")});
  }
  Value out = Value::Doc();
  // An operator is added only when it has fields, since some servers refuse an empty $set or
  // $unset.
  if (!set.members.empty()) out.members.push_back({"$set", std::move(set)});
  if (!unset.members.empty()) out.members.push_back({"$unset", std::move(unset)});
  return out;
}

Result<void> CheckSameID(const Value& original, const Value& edited) {
  const Value* was = original.Get("_id");
  const Value* now = edited.Get("_id");
  // An _id missing on either side passes, so an edit may leave it out; DiffDocs ignores the field
  // in any case. When both are there, type and value must agree.
  if (now == nullptr || was == nullptr || mongosh::Canonical(*was) == mongosh::Canonical(*now)) return {};
  return Fail("a document's _id can't be changed: insert a copy with the new _id and delete this one");
}

}  // namespace brume::db
