/*
 * Compares the structures of two databases and builds the SQL that would turn the target into the
 * source. Each side is first read into a snapshot whose keys leave out the default schema, so the
 * same table pairs up even when the two databases have different names. The pairs are then
 * compared one by one, each giving a status, a list of changes, a line diff and its own statements
 * in the target's dialect. Last, those statements are sorted into one script in dependency order.
 * The source is the wanted state: "added" means found only there, "removed" means found only in
 * the target. The script is returned as text and is not run here.
 */
#include "tools/schema_diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/encoding.h"
#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"
#include "tools/migration.h"

namespace brume::db {

void to_json(Json& j, const SchemaChange& v) {
  j = Json{{"category", v.category}, {"name", v.name}, {"status", v.status}};
  // Empty texts are left out of the JSON, so an added column has no "before" and a removed one no
  // "after".
  if (!v.before.empty()) j["before"] = v.before;
  if (!v.after.empty()) j["after"] = v.after;
  if (!v.detail.empty()) j["detail"] = v.detail;
}

void from_json(const Json& j, SchemaChange& v) {
  GetIfSet(j, "category", v.category);
  GetIfSet(j, "name", v.name);
  GetIfSet(j, "status", v.status);
  GetIfSet(j, "before", v.before);
  GetIfSet(j, "after", v.after);
  GetIfSet(j, "detail", v.detail);
}

namespace {

// Upper limit of threads per snapshot. DiffSchemas captures both sides at once, so up to 12
// structure reads can run together.
constexpr int kReadsPerSide = 6;
// Limit on old lines times new lines for an exact diff: 500 by 500 lines is 250000 and still
// passes, 501 by 500 is 250500 and does not. It keeps the table in LineDiff at about a quarter of
// a million ints.
constexpr size_t kMaxDiffPairs = 250000;

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// A substring test, so "VIEW" and "materialized view" both count.
bool IsView(std::string_view type) { return scan::ToLower(type).find("view") != std::string::npos; }

// A missing rule equals a spelled-out NO ACTION, the SQL default; otherwise a key would look
// changed just because one side leaves the rule out.
std::string Rule(std::string_view rule) {
  std::string r = Trimmed(rule);
  return r.empty() ? "NO ACTION" : r;
}

// The outer trim removes the joining space when the timing or the event is empty.
std::string TimingEvent(const TriggerInfo& t) { return Trimmed(t.timing + " " + t.event); }

// The map points into items, so the vector must outlive it and must not grow meanwhile. Of items
// with the same key the last one stays. Walking the map goes in key order, which keeps the changes
// and statements in a stable order whatever order the server listed them in.
template <class T, class KeyFn>
std::map<std::string, const T*> ByKey(const std::vector<T>& items, KeyFn key) {
  std::map<std::string, const T*> out;
  for (const auto& item : items) out[key(item)] = &item;
  return out;
}

// The statements of one modified table, grouped so that the migration runs: what goes
// away first, keys before the indexes they use (a dropped column would take its index or
// key along and fail their drops),
// then the columns, then what is created on them; trigger creations last, apart, because
// they may call functions that the migration creates after the tables.
struct TableStatements {
  std::vector<std::string> fk_drops, drops, columns, creates, triggers;
};

}  // namespace

// A schema that is the default for its kind is dropped from the key: in a MySQL database "shop",
// "shop" and "orders" give "orders", while Postgres "sales" and "orders" give "sales.orders". The
// name itself is kept as it is, case included. Snapshot keys and foreign key lookups must both go
// through here, or they would not match.
std::string NormalizedSchemaKey(std::string_view kind, std::string_view database, std::string_view schema,
                                std::string_view name) {
  std::string_view s = TrimSpace(schema);
  bool bare = s.empty() || (IsMySQLFamily(kind) && scan::EqualFold(s, database)) ||
              ((kind == "sqlite" || kind == "duckdb") && scan::EqualFold(s, "main")) ||
              (kind == "postgres" && s == "public");
  return bare ? std::string(name) : std::string(s) + "." + std::string(name);
}

// Here a is the old state and b the new one, so DiffTableParts passes the target's column first.
// Each difference becomes one piece of text and an empty list means no change. Types are compared
// without regard to case or outer blanks; an absent default and a blank one are equal and both
// print as "none".
std::vector<std::string> CompareColumns(const ColumnInfo& a, const ColumnInfo& b) {
  std::vector<std::string> out;
  if (!scan::EqualFold(TrimSpace(a.type), TrimSpace(b.type)))
    out.push_back(fmt::format("type {} → {}", a.type, b.type));
  if (a.nullable != b.nullable) out.emplace_back(b.nullable ? "NOT NULL → NULL" : "NULL → NOT NULL");
  std::string da = a.default_value ? Trimmed(*a.default_value) : "",
              dbv = b.default_value ? Trimmed(*b.default_value) : "";
  if (da != dbv) out.push_back(fmt::format("default {} → {}", da.empty() ? "none" : da, dbv.empty() ? "none" : dbv));
  return out;
}

// Column order counts: (a, b) and (b, a) are different indexes, since they serve different leading
// columns. Names are not compared because the caller has already paired the indexes by name.
bool SameIndex(const IndexInfo& a, const IndexInfo& b) {
  if (a.unique != b.unique || a.columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < a.columns.size(); ++i) {
    if (!scan::EqualFold(a.columns[i], b.columns[i])) return false;
  }
  return true;
}

// An unnamed key is identified by what it links, for example "user_id->users(id)". Such a key with
// a changed delete rule still pairs up and shows as modified, while one with other columns shows
// as one removed and one added.
std::string FkKey(const ForeignKey& fk) {
  if (!fk.name.empty()) return fk.name;
  return JoinText(fk.columns, ",") + "->" + fk.refTable + "(" + JoinText(fk.refColumns, ",") + ")";
}

bool SameFK(const ForeignKey& a, const ForeignKey& b) {
  return scan::EqualFold(a.refTable, b.refTable) &&
         scan::EqualFold(JoinText(a.columns, ","), JoinText(b.columns, ",")) &&
         scan::EqualFold(JoinText(a.refColumns, ","), JoinText(b.refColumns, ",")) &&
         scan::EqualFold(Rule(a.onDelete), Rule(b.onDelete)) && scan::EqualFold(Rule(a.onUpdate), Rule(b.onUpdate));
}

std::string FormatIndexSpec(const IndexInfo& index) {
  return fmt::format("{} ({})", index.unique ? "UNIQUE INDEX" : "INDEX", JoinText(index.columns, ", "));
}

// Makes layout irrelevant when definitions are compared: "SELECT  a\n FROM t;" becomes "SELECT a
// FROM t". Letter case is kept, so a keyword written in another case counts as a change.
// Whitespace inside quoted text is collapsed too, so the result is for comparison and not for
// running.
std::string NormalizeSQL(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : TrimSpace(text)) {
    if (scan::IsSpace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    // A run of whitespace is only remembered until the next visible character, which then writes a
    // single space for it.
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (!out.empty() && out.back() == ';') out.pop_back();
  return out;
}

// CRLF becomes LF first, so scripts that differ only in line endings give the same lines; a lone
// CR stays. Blank text gives no lines at all rather than one empty line, which LineDiff relies on
// to tell that there is nothing to compare. Empty lines in the middle are kept.
std::vector<std::string> SplitLines(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    t += text[i];
  }
  std::string_view s = TrimSpace(t);
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Diff by longest common subsequence, read from old to new; two blank texts give no diff. For old
// lines A, B and new lines A, C the result is ctx A, del B, add C.
std::optional<std::vector<DiffLine>> LineDiff(std::string_view old_text, std::string_view new_text) {
  auto a = SplitLines(old_text), b = SplitLines(new_text);
  if (a.empty() && b.empty()) return std::nullopt;
  std::vector<DiffLine> out;
  // Beyond the limit the table is not built: all old lines are listed as deleted and then all new
  // ones as added, even those that both texts share.
  if (a.size() * b.size() > kMaxDiffPairs) {
    for (auto& l : a) out.push_back({"del", std::move(l)});
    for (auto& l : b) out.push_back({"add", std::move(l)});
    return out;
  }
  const size_t n = a.size(), m = b.size(), w = m + 1;
  // Cell (i, j) holds the length of the longest common subsequence of a from i on and b from j on.
  // The extra last row and column stay 0 for an exhausted side, so filling must run from the end
  // backwards.
  std::vector<int> l((n + 1) * w, 0);
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      l[i * w + j] = a[i] == b[j] ? l[(i + 1) * w + j + 1] + 1 : std::max(l[(i + 1) * w + j], l[i * w + j + 1]);
    }
  }
  size_t i = 0, j = 0;
  // Follows the larger remaining length. On a tie the old line goes first, so a replaced line
  // reads as del and then add.
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      out.push_back({"ctx", a[i]});
      ++i, ++j;
    } else if (l[i * w + j + 1] > l[(i + 1) * w + j]) {
      out.push_back({"add", b[j++]});
    } else {
      out.push_back({"del", a[i++]});
    }
  }
  for (; i < n; ++i) out.push_back({"del", a[i]});
  for (; j < m; ++j) out.push_back({"add", b[j]});
  return out;
}

namespace {

// The target kind is the dialect of the statements; the source snapshot's kind and
// database tell which referenced schemas name the source database itself.
TableDiff DiffTableParts(const std::string& key, const TableStructure* src, const TableStructure* tgt,
                         std::string_view kind, std::string_view source_kind, std::string_view source_db,
                         size_t* trigger_count) {
  TableDiff d;
  d.key = key;
  *trigger_count = 0;
  // At least one side must be present, because the target is read whenever the source is null.
  const TableStructure& side = src ? *src : *tgt;
  d.schema = side.schema;
  d.name = side.name;
  d.type = Trimmed(side.type).empty() ? "table" : side.type;
  if (src && !tgt) {
    d.status = "added";
    d.sourceDdl = src->ddl;
    d.ddlDiff = LineDiff("", src->ddl);
    // When there is no DDL text to run, migrationSql stays unset. The table is still reported as
    // added, but DiffSnapshots leaves it out of the full script.
    if (std::string s = EnsureSemicolon(src->ddl); !s.empty()) d.migrationSql = std::vector<std::string>{s};
    return d;
  }
  if (!src) {
    d.status = "removed";
    d.targetDdl = tgt->ddl;
    d.ddlDiff = LineDiff(tgt->ddl, "");
    d.migrationSql = std::vector<std::string>{DropTableSQL(kind, tgt->schema, tgt->name, tgt->type)};
    return d;
  }
  d.sourceDdl = src->ddl;
  d.targetDdl = tgt->ddl;
  // Statements name the table as the target knows it; the source's schema may be called
  // differently although both share one key.
  const std::string qualified = Dialect(std::string(kind)).Qualify(tgt->schema, tgt->name);
  TableStatements st;
  auto add = [&](std::string category, std::string name, std::string status, std::string before, std::string after,
                 std::string detail = "") {
    d.changes.push_back({std::move(category), std::move(name), std::move(status), std::move(before), std::move(after),
                         std::move(detail)});
  };

  // One view among the two is enough to take this path. Only the normalized definitions decide;
  // columns, indexes, keys and triggers are not compared.
  if (IsView(src->type) || IsView(tgt->type)) {
    if (NormalizeSQL(src->ddl) != NormalizeSQL(tgt->ddl)) {
      add("view", src->name, "modified", "", "", "View definition changed");
      st.creates = ReplaceViewSQL(kind, *tgt, *src);
    }
  } else {
    // Columns.
    for (const auto& c : src->columns) {
      // Columns pair by exact name, so a renamed column appears as one added and one removed.
      auto it = std::find_if(tgt->columns.begin(), tgt->columns.end(), [&](const auto& t) { return t.name == c.name; });
      if (it == tgt->columns.end()) {
        add("column", c.name, "added", "", FormatColumnSpec(c));
        st.columns.push_back(AddColumnSQL(kind, qualified, c));
      } else if (auto diffs = CompareColumns(*it, c); !diffs.empty()) {
        add("column", c.name, "modified", FormatColumnSpec(*it), FormatColumnSpec(c), JoinText(diffs, ", "));
        for (auto& s : AlterColumnSQL(kind, qualified, *it, c)) st.columns.push_back(std::move(s));
      }
    }
    for (const auto& c : tgt->columns) {
      if (std::none_of(src->columns.begin(), src->columns.end(), [&](const auto& s) { return s.name == c.name; })) {
        add("column", c.name, "removed", FormatColumnSpec(c), "");
        st.columns.push_back(DropColumnSQL(kind, qualified, c));
      }
    }
    // Indexes; the primary key is part of the columns' story, not an index change.
    auto index_name = [](const IndexInfo& i) { return i.name; };
    std::map<std::string, const IndexInfo*> si, ti;
    for (const auto& [n, p] : ByKey(src->indexes, index_name))
      if (!p->primary) si[n] = p;
    for (const auto& [n, p] : ByKey(tgt->indexes, index_name))
      if (!p->primary) ti[n] = p;
    for (const auto& [n, s] : si) {
      auto it = ti.find(n);
      if (it == ti.end()) {
        add("index", n, "added", "", FormatIndexSpec(*s));
        st.creates.push_back(CreateIndexSQL(kind, qualified, *s));
      } else if (!SameIndex(*it->second, *s)) {
        add("index", n, "modified", FormatIndexSpec(*it->second), FormatIndexSpec(*s));
        // The two halves go to separate groups, so the column changes run between the drop and the
        // new creation.
        st.drops.push_back(DropIndexSQL(kind, tgt->schema, qualified, n));
        st.creates.push_back(CreateIndexSQL(kind, qualified, *s));
      }
    }
    for (const auto& [n, t] : ti) {
      if (!si.contains(n)) {
        add("index", n, "removed", FormatIndexSpec(*t), "");
        st.drops.push_back(DropIndexSQL(kind, tgt->schema, qualified, n));
      }
    }
    // Foreign keys. A MySQL-family source names its own database as the referenced schema;
    // in the target that is the target's database, not the source's.
    auto sf = ByKey(src->foreignKeys, FkKey), tf = ByKey(tgt->foreignKeys, FkKey);
    auto fk_name = [](const ForeignKey& k) { return Trimmed(k.name).empty() ? JoinText(k.columns, ", ") : k.name; };
    for (const auto& [k, s] : sf) {
      // A copy, so that only the generated statement gets the target's schema; the snapshot and
      // the text shown in the change list keep the source's own. With source "shop" and target
      // "shop_test", a reference to shop.users is written against shop_test.
      ForeignKey local = *s;
      if (IsMySQLFamily(source_kind) && scan::EqualFold(local.refSchema, source_db)) local.refSchema = tgt->schema;
      auto it = tf.find(k);
      if (it == tf.end()) {
        add("fk", fk_name(*s), "added", "", FormatFKSpec(*s));
        st.creates.push_back(AddFKSQL(kind, qualified, local));
      } else if (!SameFK(*it->second, *s)) {
        add("fk", fk_name(*s), "modified", FormatFKSpec(*it->second), FormatFKSpec(*s));
        // The drop is built from the target's key, since that is the one existing where the script
        // runs.
        st.fk_drops.push_back(DropFKSQL(kind, qualified, *it->second));
        st.creates.push_back(AddFKSQL(kind, qualified, local));
      }
    }
    for (const auto& [k, t] : tf) {
      if (!sf.contains(k)) {
        add("fk", fk_name(*t), "removed", FormatFKSpec(*t), "");
        st.fk_drops.push_back(DropFKSQL(kind, qualified, *t));
      }
    }
    // Triggers.
    static const std::vector<TriggerInfo> kNone;
    auto trig_name = [](const TriggerInfo& t) { return t.name; };
    // Both branches are existing vectors, so the conditional makes no copy. A temporary would be
    // gone after this statement and leave the map with dangling pointers.
    auto src_trig = ByKey(src->triggers ? *src->triggers : kNone, trig_name);
    auto tgt_trig = ByKey(tgt->triggers ? *tgt->triggers : kNone, trig_name);
    // Compared as whole statements: an action alone would hide a changed timing or event.
    auto same_trigger = [&](const TriggerInfo& a, const TriggerInfo& b) {
      // Both statements are built with the same kind and an empty table name, so how the table is
      // qualified on each side cannot show up as a difference.
      return NormalizeSQL(CreateTriggerSQL(kind, "", a)) == NormalizeSQL(CreateTriggerSQL(kind, "", b));
    };
    for (const auto& [n, s] : src_trig) {
      auto it = tgt_trig.find(n);
      std::string create = CreateTriggerSQL(kind, qualified, *s);
      if (it == tgt_trig.end()) {
        add("trigger", n, "added", "", TimingEvent(*s));
        if (!create.empty()) st.triggers.push_back(create);
      } else if (!same_trigger(*s, *it->second)) {
        add("trigger", n, "modified", TimingEvent(*it->second), TimingEvent(*s), "Trigger definition changed");
        st.drops.push_back(DropTriggerSQL(kind, tgt->schema, qualified, n));
        if (!create.empty()) st.triggers.push_back(create);
      }
    }
    for (const auto& [n, t] : tgt_trig) {
      if (!src_trig.contains(n)) {
        add("trigger", n, "removed", TimingEvent(*t), "");
        st.drops.push_back(DropTriggerSQL(kind, tgt->schema, qualified, n));
      }
    }
  }
  std::vector<std::string> sql;
  // The order of this list is the order of execution, and triggers must stay last: the caller cuts
  // them off by count. With one drop, two column changes and one trigger there are four statements
  // and a count of 1. Only the strings are moved out, so the size of the trigger group is still
  // right afterwards.
  for (auto* part : {&st.fk_drops, &st.drops, &st.columns, &st.creates, &st.triggers}) {
    for (auto& s : *part) sql.push_back(std::move(s));
  }
  *trigger_count = st.triggers.size();
  // Set even when nothing changed, then as an empty list, so users of this field must test for
  // empty as well as unset.
  d.migrationSql = std::move(sql);
  if (!d.changes.empty()) {
    d.status = "modified";
    d.ddlDiff = LineDiff(tgt->ddl, src->ddl);
  } else {
    d.status = "unchanged";
  }
  return d;
}

}  // namespace

// At least one of in_source and in_target must be true. The object of an absent side may be a
// blank one, as its definition is not used.
ObjectDiff DiffObject(const std::string& key, const DBObject& source, const DBObject& target, bool in_source,
                      bool in_target, std::string_view target_kind) {
  ObjectDiff d;
  d.key = key;
  const DBObject& side = in_source ? source : target;
  d.kind = side.kind;
  d.schema = side.schema;
  d.name = side.name;
  if (in_source) d.sourceDdl = source.definition;
  if (in_target) d.targetDdl = target.definition;
  if (in_source && !in_target) {
    d.status = "added";
    d.ddlDiff = LineDiff("", source.definition);
    if (std::string s = EnsureSemicolon(source.definition); !s.empty()) d.migrationSql = std::vector<std::string>{s};
  } else if (!in_source) {
    d.status = "removed";
    d.ddlDiff = LineDiff(target.definition, "");
    d.migrationSql = std::vector<std::string>{DropObjectSQL(target_kind, target)};
  } else if (NormalizeSQL(source.definition) == NormalizeSQL(target.definition)) {
    d.status = "unchanged";
  } else {
    d.status = "modified";
    d.ddlDiff = LineDiff(target.definition, source.definition);
    d.migrationSql = ReplaceObjectSQL(target_kind, target, source);
  }
  return d;
}

// Lists the tables, then reads their structures from several threads through the one client, which
// must therefore allow concurrent TableStructure calls.
Result<SchemaSnapshot> CaptureSchemaSnapshot(const Context& ctx, Client& client) {
  SchemaSnapshot snap;
  snap.kind = client.Kind();
  snap.db = client.Database();
  auto tables = BRUME_TRY(client.ListTables(ctx));

  // Inside this function the name hides the Result template.
  struct Result {
    std::string key;
    TableStructure structure;
    std::optional<Error> error;
  };
  // Results in the order the reads ended.
  std::mutex mu;
  std::vector<Result> results;  // guarded by mu
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The atomic counter hands each index to one worker, so no table is read twice and a slow
    // table does not hold up the others. The lock is taken only to store a result, never during a
    // read.
    for (size_t i = next++; i < tables.size(); i = next++) {
      const auto& t = tables[i];
      auto s = client.TableStructure(ctx, t.schema, t.name);
      Result r;
      if (s) {
        r.key = NormalizedSchemaKey(snap.kind, snap.db, t.schema, t.name);
        r.structure = std::move(*s);
      } else {
        r.error = s.error();
      }
      std::lock_guard lock(mu);
      results.push_back(std::move(r));
    }
  };
  {
    // Leaving this block joins the threads, which is why the results can be read below without the
    // lock. No tables means no threads.
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < std::min<size_t>(kReadsPerSide, tables.size()); ++i) workers.emplace_back(worker);
  }
  for (auto& r : results) {
    // One failed read fails the whole snapshot. A table silently left out would look absent on
    // this side, and the diff would then create or drop it by mistake.
    if (r.error) return Fail(*r.error);
    snap.tables[r.key] = std::move(r.structure);
  }
  if (auto objects = ListDatabaseObjects(ctx, client)) {
    for (auto& o : *objects) {
      // The kind prefix keeps, say, a function and a sequence of the same name apart.
      std::string key = o.kind + ":" + NormalizedSchemaKey(snap.kind, snap.db, o.schema, o.name);
      snap.objects[key] = std::move(o);
    }
  }
  return snap;
}

namespace {

// Table keys whose foreign keys point at other keys of the same list come after them.
std::vector<size_t> ReferencedFirst(const std::vector<size_t>& entries, const std::vector<TableDiff>& tables,
                                    const SchemaSnapshot& snap) {
  // Depth-first walk that places a table after everything it references: if orders references
  // users, the result is users, orders. The snapshot must be the side that holds these tables,
  // because a table not found in it counts as having no references.
  std::map<std::string, size_t> at;
  for (size_t e : entries) at[tables[e].key] = e;
  std::vector<size_t> out;
  std::set<size_t> done, visiting;
  std::function<void(size_t)> visit = [&](size_t e) {
    // The visiting set ends reference cycles. With a and b referencing each other and a visited
    // first, the way back to a is ignored and the order is b, a.
    if (done.contains(e) || visiting.contains(e)) return;
    visiting.insert(e);
    auto it = snap.tables.find(tables[e].key);
    if (it != snap.tables.end()) {
      for (const auto& fk : it->second.foreignKeys) {
        // An empty referenced schema means the table's own schema. References to tables outside
        // the list are passed over, as they do not affect its order.
        std::string schema = fk.refSchema.empty() ? it->second.schema : fk.refSchema;
        auto ref = at.find(NormalizedSchemaKey(snap.kind, snap.db, schema, fk.refTable));
        if (ref != at.end() && ref->second != e) visit(ref->second);
      }
    }
    visiting.erase(e);
    done.insert(e);
    out.push_back(e);
  };
  for (size_t e : entries) visit(e);
  return out;
}

// Writes the half-open range from up to but excluding to. An empty range writes nothing, not even
// the header, so callers need not check whether there are statements; the closing empty line
// separates the blocks.
void Emit(std::vector<std::string>& lines, std::string header, const std::vector<std::string>& sql, size_t from,
          size_t to) {
  if (from >= to) return;
  lines.push_back(std::move(header));
  for (size_t i = from; i < to; ++i) lines.push_back(sql[i]);
  lines.emplace_back();
}

}  // namespace

SchemaDiff DiffSnapshots(const SchemaSnapshot& source, const SchemaSnapshot& target) {
  SchemaDiff out;
  out.sourceKind = source.kind;
  out.sourceDatabase = source.db;
  out.targetKind = target.kind;
  out.targetDatabase = target.db;
  auto& sum = out.summary;

  // The union of both sides, each key once and sorted, which makes the report and the script
  // repeatable.
  std::set<std::string> keys;
  for (const auto& [k, _] : source.tables) keys.insert(k);
  for (const auto& [k, _] : target.tables) keys.insert(k);
  std::vector<size_t> trigger_tail;
  for (const auto& k : keys) {
    auto s = source.tables.find(k), t = target.tables.find(k);
    size_t tail = 0;
    out.tables.push_back(DiffTableParts(k, s == source.tables.end() ? nullptr : &s->second,
                                        t == target.tables.end() ? nullptr : &t->second, target.kind, source.kind,
                                        source.db, &tail));
    // Runs parallel to out.tables: the same index gives the number of trigger statements at the
    // end of that table's list.
    trigger_tail.push_back(tail);
    // The conditional below yields the counter itself, not a copy, so the increment reaches the
    // summary.
    const auto& st = out.tables.back().status;
    (st == "added"      ? sum.tablesAdded
     : st == "removed"  ? sum.tablesRemoved
     : st == "modified" ? sum.tablesModified
                        : sum.tablesUnchanged)++;
  }
  keys.clear();
  for (const auto& [k, _] : source.objects) keys.insert(k);
  for (const auto& [k, _] : target.objects) keys.insert(k);
  static const DBObject kAbsent;
  for (const auto& k : keys) {
    auto s = source.objects.find(k), t = target.objects.find(k);
    bool in_s = s != source.objects.end(), in_t = t != target.objects.end();
    out.objects.push_back(
        DiffObject(k, in_s ? s->second : kAbsent, in_t ? t->second : kAbsent, in_s, in_t, target.kind));
    const auto& st = out.objects.back().status;
    (st == "added"      ? sum.objectsAdded
     : st == "removed"  ? sum.objectsRemoved
     : st == "modified" ? sum.objectsModified
                        : sum.objectsUnchanged)++;
  }

  // The full script runs in dependency order: types and sequences before the tables that
  // use them, referenced tables before referencing ones, routines before the views and
  // triggers that call them; drops the other way round. A trigger is written once: with
  // its table when the table is on both sides, as an object when its table is new.
  std::map<std::string, const TableDiff*> table_by_key;
  // These pointers hold because out.tables no longer grows from here on.
  for (const auto& t : out.tables) table_by_key[t.key] = &t;
  std::vector<size_t> removed_views, added, modified, views, removed;
  for (size_t i = 0; i < out.tables.size(); ++i) {
    const auto& t = out.tables[i];
    if (!t.migrationSql || t.migrationSql->empty()) continue;
    bool view = IsView(t.type) || (target.tables.contains(t.key) && IsView(target.tables.at(t.key).type));
    if (t.status == "removed") {
      (view ? removed_views : removed).push_back(i);
    } else if (IsView(t.type)) {
      views.push_back(i);
    } else {
      (t.status == "added" ? added : modified).push_back(i);
    }
  }
  // Added tables exist only in the source and removed ones only in the target, so each order comes
  // from its own snapshot. Reversing the second drops orders before the users table it references.
  added = ReferencedFirst(added, out.tables, source);
  removed = ReferencedFirst(removed, out.tables, target);
  std::reverse(removed.begin(), removed.end());

  // Gives the phase in which an object's statements are written: 1, 3 and 5 create or replace, 7,
  // 8 and 9 drop.
  auto object_phase = [&](const ObjectDiff& o) -> int {
    const bool gone = o.status == "removed";
    if (o.kind == "trigger") {
      const DBObject& obj = gone ? target.objects.at(o.key) : source.objects.at(o.key);
      const SchemaSnapshot& snap = gone ? target : source;
      auto t = table_by_key.find(NormalizedSchemaKey(snap.kind, snap.db, obj.schema, obj.table));
      // A trigger is left to its table when the table's own statements deal with it. For a removed
      // trigger that includes a removed table, whose drop takes the trigger along. Triggers on
      // views stay objects, since the view comparison ignores them. The result -1 matches no
      // phase, so nothing is written twice.
      bool carried = t != table_by_key.end() && !IsView(t->second->type) && (gone || t->second->status != "added");
      if (carried) return -1;
      return gone ? 7 : 5;
    }
    if (o.kind == "enum" || o.kind == "sequence") return gone ? 9 : 1;
    return gone ? 8 : 3;
  };
  std::vector<std::string> lines;
  auto emit_table = [&](size_t i, bool structure, bool triggers) {
    const auto& t = out.tables[i];
    const auto& sql = *t.migrationSql;
    // With five statements and two triggers the split is 3: statements 0 to 2 go out in the
    // structure pass and 3 to 4 in the trigger pass. Tables found on one side only have a count of
    // 0, so all of theirs are structure.
    size_t split = sql.size() - trigger_tail[i];
    std::string header = fmt::format("-- {} {} ({})", t.type, t.key, t.status);
    if (structure) Emit(lines, header, sql, 0, split);
    if (triggers) Emit(lines, header, sql, split, sql.size());
  };
  auto emit_objects = [&](int phase) {
    for (const auto& o : out.objects) {
      if (o.migrationSql && object_phase(o) == phase) {
        Emit(lines, fmt::format("-- {} {} ({})", o.kind, o.name, o.status), *o.migrationSql, 0, o.migrationSql->size());
      }
    }
  };
  // Removed views go first, because they may depend on tables and columns that later steps change
  // or drop.
  for (size_t i : removed_views) emit_table(i, true, true);
  emit_objects(1);
  for (size_t i : added) emit_table(i, true, false);
  for (size_t i : modified) emit_table(i, true, false);
  emit_objects(3);
  for (size_t i : views) emit_table(i, true, true);
  for (size_t i : added) emit_table(i, false, true);
  // Trigger statements of modified tables wait until the functions they may call have been written
  // in phase 3.
  for (size_t i : modified) emit_table(i, false, true);
  emit_objects(5);
  for (size_t i : removed) emit_table(i, true, true);
  emit_objects(7);
  emit_objects(8);
  emit_objects(9);
  // Trimming removes the empty line after the last block; with no statements at all the script is
  // an empty string.
  out.fullMigrationSql = Trimmed(JoinText(lines, "\n"));
  return out;
}

Result<SchemaDiff> DiffSchemas(const Context& ctx, Client& source, Client& target) {
  // The source is read on a second thread while this one reads the target. The lambda holds
  // references to the arguments, which stay valid because get() waits for it before the function
  // returns. If both reads fail, the source's error is the one reported.
  auto source_read = std::async(std::launch::async, [&] { return CaptureSchemaSnapshot(ctx, source); });
  auto t = CaptureSchemaSnapshot(ctx, target);
  auto s = source_read.get();
  if (!s) return Wrap(s.error(), "inspect source schema");
  if (!t) return Wrap(t.error(), "inspect target schema");
  return DiffSnapshots(*s, *t);
}

}  // namespace brume::db
