// The catalogue's side of telling reads from writes: which function names may reach a
// function of the user's own instead of the built-in, and which views call such functions
// where a function can write through another session.
#include "db/postgres/pg_client.h"

namespace brume::db {

namespace {

// 'f': a function name outside pg_catalog. 'v': a view whose rules call a function outside
// pg_catalog (directly, through an operator, or through another such view), listed only
// where dblink or postgres_fdw lets a function write outside the reading transaction.
// 'r': one row when one of those two is installed.
constexpr std::string_view kCatalogNames = R"(
WITH RECURSIVE calling(oid) AS (
  SELECT r.ev_class FROM pg_rewrite r
  JOIN pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid
  LEFT JOIN pg_operator o ON d.refclassid = 'pg_operator'::regclass AND o.oid = d.refobjid
  JOIN pg_proc p ON p.oid = CASE WHEN d.refclassid = 'pg_proc'::regclass THEN d.refobjid ELSE o.oprcode END
  WHERE d.refclassid IN ('pg_proc'::regclass, 'pg_operator'::regclass)
    AND p.pronamespace <> 'pg_catalog'::regnamespace
  UNION
  SELECT r.ev_class FROM pg_rewrite r
  JOIN pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid AND d.refclassid = 'pg_class'::regclass
  JOIN calling c ON c.oid = d.refobjid
), remote AS (
  SELECT 1 FROM pg_extension WHERE extname IN ('dblink', 'postgres_fdw') LIMIT 1
)
SELECT DISTINCT 'f', lower(proname) FROM pg_proc WHERE pronamespace <> 'pg_catalog'::regnamespace
UNION ALL
SELECT DISTINCT 'v', lower(c.relname) FROM calling JOIN pg_class c ON c.oid = calling.oid
WHERE c.relkind = 'v' AND EXISTS (SELECT 1 FROM remote)
UNION ALL
SELECT 'r', '' FROM remote)";

}  // namespace

Result<std::shared_ptr<const CatalogNames>> PgClient::GetCatalogNames(const Context& ctx, PgConn& conn) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(catalog_mu_);
    if (catalog_) return catalog_;
    generation = catalog_generation_;
  }
  auto rows = BRUME_TRY(PgQuery(ctx, conn, kCatalogNames));
  auto names = std::make_shared<CatalogNames>();
  for (const auto& row : rows.rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    if (*row[0] == "f") names->user_functions.insert(*row[1]);
    if (*row[0] == "v") names->calling_views.insert(*row[1]);
    if (*row[0] == "r") names->remote_sessions = true;
  }
  std::lock_guard lock(catalog_mu_);
  // A change while the catalogue was read leaves it to be read again.
  if (generation == catalog_generation_) catalog_ = names;
  return std::shared_ptr<const CatalogNames>(std::move(names));
}

std::shared_ptr<const CatalogNames> PgClient::KnownCatalogNames() {
  std::lock_guard lock(catalog_mu_);
  return catalog_;
}

void PgClient::CatalogChanged() {
  std::lock_guard lock(catalog_mu_);
  catalog_.reset();
  catalog_generation_++;
}

}  // namespace brume::db
