// Planning of MongoDB writes: a shell script or a set of grid edits becomes a list of
// operations, one per write statement, before anything is captured or run. Also the grid
// text of values, which every before and after image of a captured write uses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/records.h"
#include "mongosh/statement.h"
#include "mongosh/value.h"

namespace brume::db {

// One edited cell: its text (none: BSON null) and the type it is to get.
struct DocValue {
  std::optional<std::string> text;
  std::string type;
};
BRUME_JSON(DocValue, text, type)

// One edited document: the whole text (doc) or single cells (set, unset).
struct DocUpdate {
  std::string id;  // canonical text of the _id
  std::map<std::string, DocValue> set;
  std::vector<std::string> unset;
  std::string doc;
  std::string orig;
};
void to_json(Json& j, const DocUpdate& v);
void from_json(const Json& j, DocUpdate& v);

// A document to put back, made by a revert.
struct DocRestore {
  std::string id;
  std::optional<std::string> before;
  std::optional<std::string> after;
};
BRUME_JSON(DocRestore, id, before, after)

struct DocChangeSet {
  std::string collection;
  std::vector<DocUpdate> updates;
  std::vector<std::string> inserts;
  std::vector<std::string> deletes;
  // Beside deletes, in the same order: each document as loaded (empty: not compared).
  std::vector<std::string> deleted_docs;
  std::vector<DocRestore> restores;
};
void to_json(Json& j, const DocChangeSet& v);
void from_json(const Json& j, DocChangeSet& v);

// A MongoDB write to preview or apply; a present change set wins over the script.
struct DocWriteRequest {
  std::string script;
  std::optional<DocChangeSet> changeSet;
};
void to_json(Json& j, const DocWriteRequest& v);
void from_json(const Json& j, DocWriteRequest& v);

// One planned write.
struct DocOp {
  std::string text;
  std::string coll;
  std::string method;
  mongosh::Value filter = mongosh::Value::Doc();
  std::optional<mongosh::Value> update;
  std::vector<mongosh::Value> docs;
  mongosh::Value opts = mongosh::Value::Doc();
  std::optional<mongosh::Call> call;  // run as written: its effect cannot be captured
  std::optional<DocUpdate> upd;       // grid edit, resolved just before it runs
  std::string loaded;                 // grid edit or delete: the document as loaded, in page text
  std::optional<DocRestore> restore;
};

// The type name of a value ("int", "string", "objectId", …; "unknown" for server-only kinds).
std::string BSONType(const mongosh::Value* value);
// The typed value of an edited cell; never fails (unconvertible text stays a string).
mongosh::Value CoerceDocValue(const std::optional<std::string>& text, const std::string& type);
// The grid text of a value; none for null, undefined or a missing value.
Cell CellText(const mongosh::Value* value);
// Field name → grid text of a document; none without a document.
std::optional<RowMap> Display(const mongosh::Value* doc);
// "db.<collection>.<method>(<args>)" in compact shell text.
std::string RenderCall(const std::string& collection, const std::string& method,
                       const std::vector<mongosh::Value>& args);
// The operations of a script, or of a change set when one is given.
Result<std::vector<DocOp>> BuildDocOps(const std::string& script, const DocChangeSet* changes);
// {$set: changed or added fields, $unset: removed fields}, _id left alone.
mongosh::Value DiffDocs(const mongosh::Value& original, const mongosh::Value& edited);
// The first argument when it is a document, else an empty one.
mongosh::Value ArgD(const std::vector<mongosh::Value>& args);
// The fields of a document sorted by name.
mongosh::Value SortD(mongosh::Value doc);
// A document's _id: the edit refuses a change of it (an _id cannot change in place).
Result<void> CheckSameID(const mongosh::Value& original, const mongosh::Value& edited);

}  // namespace brume::db
