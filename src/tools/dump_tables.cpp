// Which tables a dump holds and the order that lets its file replay top to bottom.
#include <set>

#include "sqltext/sqltext_scan.h"
#include "tools/dump.h"

namespace brume::db {

// Both parts are lower-cased, and an empty schema leaves the bare name without a dot: Sales and
// Orders give sales.orders. TopoSortTables looks up structures by this key, so that map must be
// built with it.
std::string TableKey(std::string_view schema, std::string_view name) {
  if (schema.empty()) return scan::ToLower(name);
  return scan::ToLower(schema) + "." + scan::ToLower(name);
}

std::vector<TableInfo> FilterDumpTables(const std::vector<TableInfo>& tables,
                                        const std::vector<std::string>& selection) {
  if (selection.empty()) return tables;
  std::set<std::string> wanted;
  for (const auto& s : selection) wanted.insert(scan::ToLower(scan::Trim(s)));
  std::vector<TableInfo> out;
  for (const auto& t : tables) {
    // A bare name in the selection picks that table in every schema, a qualified one just its own.
    // The result follows the order of tables, not of the selection.
    if (wanted.contains(TableKey(t.schema, t.name)) || wanted.contains(scan::ToLower(t.name))) out.push_back(t);
  }
  return out;
}

std::vector<TableInfo> TopoSortTables(const std::vector<TableInfo>& tables,
                                      const std::map<std::string, TableStructure>& structures) {
  // Tables whose keys differ only in letter case share a key: each keeps its own slot.
  std::map<std::string, std::vector<size_t>> by_key;
  for (size_t i = 0; i < tables.size(); i++) by_key[TableKey(tables[i].schema, tables[i].name)].push_back(i);
  std::map<std::string, std::set<std::string>> deps;
  for (const auto& [key, slots] : by_key) {
    // Made even when no structure is known: the loop below places only keys found in deps and
    // would not end if one were missing.
    auto& d = deps[key];
    auto it = structures.find(key);
    if (it == structures.end()) continue;
    const TableInfo& t = tables[slots.front()];
    for (const auto& fk : it->second.foreignKeys) {
      std::string ref = TableKey(fk.refSchema.empty() ? t.schema : fk.refSchema, fk.refTable);
      // A reference to the table itself or to one outside the list is skipped, since it could
      // never count as placed beforehand.
      if (ref != key && by_key.contains(ref)) d.insert(ref);
    }
  }
  std::vector<TableInfo> out;
  std::set<std::string> placed;
  auto place = [&](const std::string& key) {
    placed.insert(key);
    for (size_t slot : by_key[key]) out.push_back(tables[slot]);
  };
  while (placed.size() < by_key.size()) {
    bool any = false;
    for (const auto& [key, d] : deps) {
      if (placed.contains(key)) continue;
      bool ready = true;
      for (const auto& r : d) ready = ready && placed.contains(r);
      if (ready) {
        place(key);
        any = true;
      }
    }
    // Nothing was ready, so what remains is in a cycle or waits on one. It all goes out in key
    // order, which ends the loop.
    if (!any) {
      for (const auto& [key, d] : deps) {
        if (!placed.contains(key)) place(key);
      }
    }
  }
  return out;
}

}  // namespace brume::db
