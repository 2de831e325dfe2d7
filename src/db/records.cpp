/*
 * Defines the JSON conversions for the records passed between interface, services and clients;
 * quoted names are the keys on the wire and may differ from the member, as pageSize does from
 * page_size.
 */
#include "db/records.h"

namespace brume::db {

// Entries of TableDataRequest's sort list are converted through this one.
BRUME_JSON_LENIENT(SortSpec, column, desc)
BRUME_JSON_FIELDS(TableDataRequest, Field("schema", &R::schema), Field("table", &R::table), Field("page", &R::page),
                  Field("pageSize", &R::page_size), NullIfEmpty("sort", &R::sort), Field("where", &R::where))
BRUME_JSON_FIELDS(RowUpdate, Field("key", &R::key), Field("values", &R::values), OmitIfEmpty("loaded", &R::loaded))
BRUME_JSON_FIELDS(ChangeSet, Field("schema", &R::schema), Field("table", &R::table),
                  NullIfEmpty("primaryKey", &R::primaryKey), NullIfEmpty("updates", &R::updates),
                  NullIfEmpty("inserts", &R::inserts), NullIfEmpty("deletes", &R::deletes))
BRUME_JSON_LENIENT(FullTableWrite, op, table, statement)

}  // namespace brume::db
