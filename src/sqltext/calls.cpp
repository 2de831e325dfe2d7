// Function calls of a statement, and which of them are known to leave data alone. A call
// of anything else (a user's function, a built-in acting outside the transaction) may
// write, so the statement is not read-only.
#include <algorithm>

#include "sqltext/classify.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

using namespace scan;

namespace {

using Tokens = std::vector<Token>;

// The comparison is exact and case-sensitive, so the caller must pass a lower-case name, as Calls
// produces it.
bool In(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Reserved words and clause words that may stand before "(" without calling anything.
bool OpensWithoutCall(const Token& t) {
  // In "id IN (1, 2)" the word IN stands before a parenthesis just as a function name would;
  // without this list it would be reported as an unknown call named "in". A word added here is
  // hidden from both the outside-transaction check and the unproven-call check, so it must be one
  // that can't name a function there. Words that are also functions, such as LEFT and IF, are left
  // out and go through the built-in lists instead.
  return t.Is({"ALL",     "AND",      "ANY",       "ARRAY",  "AS",     "BETWEEN", "BINARY", "BY",       "CASE",
               "DEFAULT", "DISTINCT", "ELSE",      "EXCEPT", "EXISTS", "FROM",    "GROUP",  "HAVING",   "ILIKE",
               "IN",      "INDEX",    "INTERSECT", "INTO",   "IS",     "JOIN",    "KEY",    "LATERAL",  "LIKE",
               "LIMIT",   "MATCH",    "AGAINST",   "NOT",    "OFFSET", "ON",      "OR",     "OVERLAPS", "PARTITION",
               "REGEXP",  "RLIKE",    "RETURNING", "ROW",    "SELECT", "SET",     "SOME",   "TABLE",    "THEN",
               "TO",      "UNION",    "USING",     "VALUE",  "VALUES", "WHEN",    "WHERE",  "WITH",     "XOR"});
}

// Built-in functions that only compute a value or read. PostgreSQL's are in pg_catalog,
// which is searched first, so an unqualified call of one of these names reaches it.
constexpr std::string_view kPostgres[] = {
    "abs", "acos", "age", "array_agg", "array_append", "array_cat", "array_dims", "array_fill", "array_length",
    "array_lower", "array_ndims", "array_position", "array_positions", "array_prepend", "array_remove", "array_replace",
    "array_to_json", "array_to_string", "array_upper", "ascii", "asin", "atan", "atan2", "avg", "bit_and", "bit_length",
    "bit_or", "bool_and", "bool_or", "btrim", "cardinality", "cbrt", "ceil", "ceiling", "char_length",
    "character_length", "chr", "clock_timestamp", "coalesce", "col_description", "concat", "concat_ws", "convert_from",
    "convert_to", "corr", "cos", "cot", "count", "covar_pop", "covar_samp", "cume_dist", "current_database",
    "current_date", "current_schema", "current_schemas", "current_setting", "currval", "date_bin", "date_part",
    "date_trunc", "decode", "degrees", "dense_rank", "div", "encode", "every", "exp", "extract", "factorial",
    "first_value", "floor", "format", "format_type", "gen_random_uuid", "generate_series", "generate_subscripts",
    "greatest", "grouping", "has_column_privilege", "has_database_privilege", "has_function_privilege",
    "has_schema_privilege", "has_sequence_privilege", "has_table_privilege", "initcap", "isfinite", "json_agg",
    "json_array_elements", "json_array_elements_text", "json_array_length", "json_build_array", "json_build_object",
    "json_each", "json_each_text", "json_extract_path", "json_extract_path_text", "json_object", "json_object_agg",
    "json_object_keys", "json_populate_record", "json_strip_nulls", "json_to_record", "json_typeof", "jsonb_agg",
    "jsonb_array_elements", "jsonb_array_elements_text", "jsonb_array_length", "jsonb_build_array",
    "jsonb_build_object", "jsonb_each", "jsonb_each_text", "jsonb_extract_path", "jsonb_extract_path_text",
    "jsonb_insert", "jsonb_object_agg", "jsonb_object_keys", "jsonb_path_exists", "jsonb_path_match",
    "jsonb_path_query", "jsonb_path_query_array", "jsonb_path_query_first", "jsonb_populate_record", "jsonb_pretty",
    "jsonb_set", "jsonb_strip_nulls", "jsonb_to_record", "jsonb_typeof", "justify_days", "justify_hours",
    "justify_interval", "lag", "last_value", "lastval", "lead", "least", "left", "length", "ln", "log", "log10",
    "lower", "lpad", "ltrim", "make_date", "make_interval", "make_time", "make_timestamp", "make_timestamptz", "max",
    "md5", "min", "mod", "mode", "now", "nth_value", "ntile", "nullif", "num_nonnulls", "num_nulls", "obj_description",
    "octet_length", "overlay", "percent_rank", "percentile_cont", "percentile_disc", "pg_backend_pid", "pg_column_size",
    "pg_database_size", "pg_get_constraintdef", "pg_get_expr", "pg_get_functiondef", "pg_get_indexdef",
    "pg_get_serial_sequence", "pg_get_triggerdef", "pg_get_userbyid", "pg_get_viewdef", "pg_has_role",
    "pg_indexes_size", "pg_is_in_recovery", "pg_postmaster_start_time", "pg_relation_size", "pg_size_pretty",
    "pg_sleep", "pg_table_is_visible", "pg_table_size", "pg_total_relation_size", "pg_typeof", "pi", "plainto_tsquery",
    "position", "power", "quote_ident", "quote_literal", "quote_nullable", "radians", "random", "rank", "regexp_count",
    "regexp_instr", "regexp_like", "regexp_match", "regexp_matches", "regexp_replace", "regexp_split_to_array",
    "regexp_split_to_table", "regexp_substr", "repeat", "replace", "reverse", "right", "round", "row_number",
    "row_to_json", "rpad", "rtrim", "scale", "setseed", "sign", "sin", "split_part", "sqrt", "starts_with",
    "statement_timestamp", "stddev", "stddev_pop", "stddev_samp", "string_agg", "string_to_array", "string_to_table",
    "strpos", "substr", "substring", "sum", "tan", "timeofday", "current_time", "current_timestamp", "localtime",
    "localtimestamp", "to_char", "to_date", "to_hex", "to_json", "to_jsonb", "to_number", "to_regclass",
    "to_regnamespace", "to_regproc", "to_regtype", "to_timestamp", "to_tsquery", "to_tsvector", "transaction_timestamp",
    "translate", "trim", "trunc", "ts_headline", "ts_rank", "unnest", "upper", "var_pop", "var_samp", "variance",
    "version", "websearch_to_tsquery", "width_bucket",
    // Type names used as casts, and the keywords that read as function calls.
    "bigint", "bool", "boolean", "cast", "char", "date", "float4", "float8", "int", "int2", "int4", "int8", "integer",
    "interval", "json", "jsonb", "numeric", "regclass", "smallint", "text", "time", "timestamp", "timestamptz", "uuid",
    "varchar", "cube", "rollup", "bernoulli", "system"};

// Names are matched exactly against the lower-cased names from Calls, so an entry in upper case
// would never match. A function missing here merely makes its statement unproven, while a wrong
// entry lets a writing statement pass as a read, so add a name only when no form of its call can
// write. Names such as get_lock are absent because ActsOutsideTransaction reports them before this
// list is consulted. The search is linear and the order of entries has no effect.
constexpr std::string_view kMySQL[] = {"abs",
                                       "acos",
                                       "adddate",
                                       "addtime",
                                       "any_value",
                                       "ascii",
                                       "asin",
                                       "atan",
                                       "atan2",
                                       "avg",
                                       "bin",
                                       "bit_and",
                                       "bit_count",
                                       "bit_length",
                                       "bit_or",
                                       "bit_xor",
                                       "cast",
                                       "ceil",
                                       "ceiling",
                                       "char",
                                       "char_length",
                                       "character_length",
                                       "charset",
                                       "coalesce",
                                       "collation",
                                       "concat",
                                       "concat_ws",
                                       "connection_id",
                                       "conv",
                                       "convert",
                                       "convert_tz",
                                       "cos",
                                       "cot",
                                       "count",
                                       "crc32",
                                       "cume_dist",
                                       "curdate",
                                       "current_date",
                                       "current_time",
                                       "current_timestamp",
                                       "current_user",
                                       "curtime",
                                       "database",
                                       "date",
                                       "date_add",
                                       "date_format",
                                       "date_sub",
                                       "datediff",
                                       "day",
                                       "dayname",
                                       "dayofmonth",
                                       "dayofweek",
                                       "dayofyear",
                                       "degrees",
                                       "dense_rank",
                                       "elt",
                                       "exp",
                                       "export_set",
                                       "extract",
                                       "field",
                                       "find_in_set",
                                       "first_value",
                                       "floor",
                                       "format",
                                       "found_rows",
                                       "from_base64",
                                       "from_days",
                                       "from_unixtime",
                                       "greatest",
                                       "group_concat",
                                       "hex",
                                       "hour",
                                       "if",
                                       "ifnull",
                                       "inet_aton",
                                       "inet_ntoa",
                                       "insert",
                                       "instr",
                                       "interval",
                                       "isnull",
                                       "json_array",
                                       "json_arrayagg",
                                       "json_contains",
                                       "json_contains_path",
                                       "json_depth",
                                       "json_extract",
                                       "json_keys",
                                       "json_length",
                                       "json_object",
                                       "json_objectagg",
                                       "json_overlaps",
                                       "json_pretty",
                                       "json_quote",
                                       "json_search",
                                       "json_table",
                                       "json_type",
                                       "json_unquote",
                                       "json_valid",
                                       "json_value",
                                       "lag",
                                       "last_day",
                                       "last_insert_id",
                                       "last_value",
                                       "lastval",
                                       "lcase",
                                       "lead",
                                       "least",
                                       "left",
                                       "length",
                                       "ln",
                                       "locate",
                                       "log",
                                       "log10",
                                       "log2",
                                       "lower",
                                       "lpad",
                                       "ltrim",
                                       "make_set",
                                       "makedate",
                                       "maketime",
                                       "max",
                                       "md5",
                                       "microsecond",
                                       "mid",
                                       "min",
                                       "minute",
                                       "mod",
                                       "month",
                                       "monthname",
                                       "now",
                                       "nth_value",
                                       "ntile",
                                       "nullif",
                                       "oct",
                                       "octet_length",
                                       "ord",
                                       "percent_rank",
                                       "period_add",
                                       "period_diff",
                                       "pi",
                                       "position",
                                       "pow",
                                       "power",
                                       "quarter",
                                       "quote",
                                       "radians",
                                       "rand",
                                       "rank",
                                       "regexp_instr",
                                       "regexp_like",
                                       "regexp_replace",
                                       "regexp_substr",
                                       "repeat",
                                       "replace",
                                       "reverse",
                                       "right",
                                       "round",
                                       "row_count",
                                       "row_number",
                                       "rpad",
                                       "rtrim",
                                       "schema",
                                       "sec_to_time",
                                       "second",
                                       "session_user",
                                       "sha",
                                       "sha1",
                                       "sha2",
                                       "sign",
                                       "sin",
                                       "sleep",
                                       "soundex",
                                       "space",
                                       "sqrt",
                                       "std",
                                       "stddev",
                                       "stddev_pop",
                                       "stddev_samp",
                                       "str_to_date",
                                       "strcmp",
                                       "subdate",
                                       "substr",
                                       "substring",
                                       "substring_index",
                                       "subtime",
                                       "sum",
                                       "sysdate",
                                       "system_user",
                                       "tan",
                                       "time",
                                       "time_format",
                                       "time_to_sec",
                                       "timediff",
                                       "timestamp",
                                       "timestampadd",
                                       "timestampdiff",
                                       "to_base64",
                                       "to_days",
                                       "to_seconds",
                                       "trim",
                                       "truncate",
                                       "ucase",
                                       "unhex",
                                       "unix_timestamp",
                                       "upper",
                                       "user",
                                       "utc_date",
                                       "utc_time",
                                       "utc_timestamp",
                                       "uuid",
                                       "var_pop",
                                       "var_samp",
                                       "variance",
                                       "version",
                                       "week",
                                       "weekday",
                                       "weekofyear",
                                       "year",
                                       "yearweek",
                                       "decimal"};

// Tells whether name is in the built-in list of the given kind. A kind that is neither "postgres"
// nor a MySQL one has no list, so the answer is false and the call counts as unproven.
bool Known(std::string_view name, std::string_view kind) {
  auto has = [&](const auto& list) { return std::find(std::begin(list), std::end(list), name) != std::end(list); };
  if (kind == "postgres") return has(kPostgres);
  return IsMySQLKind(kind) && has(kMySQL);
}

// Functions whose effect outlives a rollback or happens in another session: connections to
// other servers, replication slots and origins, large objects and server files, other
// sessions, server state, sequences and session locks; or that load code.
bool ActsOutsideTransaction(std::string_view name) {
  // Only the name is looked at, not the database kind or the qualifier, so a user's own function
  // called lo_total is reported too. The prefixes cover whole families: "dblink" takes in
  // dblink_exec, and "pg_advisory_" takes in both locking and unlocking. "pg_create_" needs the
  // "_slot" ending as well, which matches pg_create_logical_replication_slot but not
  // pg_create_restore_point; that one is listed by its full name below.
  if (name.starts_with("dblink") || name.starts_with("lo_") || name.starts_with("pg_replication_origin_") ||
      name.starts_with("pg_stat_reset") || name.starts_with("pg_advisory_") || name.starts_with("pg_try_advisory_") ||
      name.starts_with("pg_file_") || (name.starts_with("pg_create_") && name.ends_with("_slot"))) {
    return true;
  }
  // Full names that no prefix above reaches: lowrite, for one, has no underscore after "lo".
  // nextval and setval belong here because a rollback doesn't take a sequence back to its earlier
  // value.
  return In(name, {"pg_drop_replication_slot",
                   "pg_copy_physical_replication_slot",
                   "pg_copy_logical_replication_slot",
                   "pg_replication_slot_advance",
                   "pg_logical_slot_get_changes",
                   "pg_logical_slot_get_binary_changes",
                   "pg_logical_emit_message",
                   "lowrite",
                   "pg_terminate_backend",
                   "pg_cancel_backend",
                   "pg_reload_conf",
                   "pg_rotate_logfile",
                   "pg_switch_wal",
                   "pg_promote",
                   "pg_wal_replay_pause",
                   "pg_wal_replay_resume",
                   "pg_create_restore_point",
                   "pg_backup_start",
                   "pg_backup_stop",
                   "pg_start_backup",
                   "pg_stop_backup",
                   "nextval",
                   "setval",
                   "get_lock",
                   "release_lock",
                   "release_all_locks",
                   "load_extension",
                   "writefile",
                   "fts3_tokenizer"});
}

// The index of the ")" closing the "(" at open, or the end of the tokens.
size_t Closing(const Tokens& toks, size_t open) {
  // A closing parenthesis carries the same depth as its opening one, and what lies between is
  // deeper. In f(a, (b)) with the outer "(" at depth 0, the inner ")" has depth 1 and is passed
  // over, and the last one has depth 0 and ends the search. toks[open] must be a "(".
  size_t k = open + 1;
  while (k < toks.size() && !(IsPunct(toks[k], ')') && toks[k].depth == toks[open].depth)) k++;
  // For an unclosed parenthesis this equals toks.size(), so callers have to compare it with the
  // size before using it as an index.
  return k;
}

// set_config(name, value, is_local) changes only the transaction when is_local is true.
bool LocalSetConfig(const Tokens& toks, size_t open) {
  size_t close = Closing(toks, open);
  // Rejects an unclosed call and an empty argument list. After this check close - 1 and close - 2
  // are valid indexes, the lowest possible being open itself.
  if (close >= toks.size() || close < open + 2) return false;
  int commas = 0;
  // Counts the commas between the call's own arguments, which sit one level deeper than its "(".
  // In set_config('a', concat('x', 'y'), true) the comma inside concat is two levels deeper and is
  // skipped, leaving 2.
  for (size_t k = open + 1; k < close; k++) commas += IsPunct(toks[k], ',') && toks[k].depth == toks[open].depth + 1;
  const Token& last = toks[close - 1];
  // The third argument must be a single literal token, which is why a comma has to stand right
  // before it. For set_config('a', 'b', true) with "(" at 1, the commas are at 3 and 5, true is at
  // 6 and ")" at 7, so the call is local. With "not true" the token at close - 2 is "not", and the
  // answer is false. A column, a parameter or an expression is also refused, since its value can't
  // be read from the text.
  return commas == 2 && IsPunct(toks[close - 2], ',') &&
         (last.Is({"TRUE", "ON"}) || last.text == "'t'" || EqualFold(last.text, "'true'") || last.text == "1");
}

// One call found in a token list. open is an index into that same list, so a Call is of use only
// together with the tokens it was taken from.
struct Call {
  std::string name;  // lower case, unquoted
  // Lower case and unquoted like name, and empty for an unqualified call. It holds just the part
  // next to the name: for a.b.f(x) it is "b".
  std::string qualifier;
  size_t open = 0;  // the "(" token
};

// Every call of the statement: a name before "(" that is not a keyword, an alias column
// list, a CTE's column list or a type's modifiers.
std::vector<Call> Calls(const Tokens& toks, std::string_view kind) {
  std::vector<Call> out;
  // Written as k + 1 < size because size() - 1 would wrap around on an empty list. The scan moves
  // on one token at a time and doesn't jump over arguments, so upper(f(x)) yields both upper and
  // f.
  for (size_t k = 0; k + 1 < toks.size(); k++) {
    const Token& t = toks[k];
    if (!IsName(t) || !IsPunct(toks[k + 1], '(')) continue;
    // Only a plain word can be a keyword here. A name of another token kind stays a call even when
    // it is spelled like one.
    if (t.kind == 'w' && OpensWithoutCall(t)) continue;
    // Walks left over pairs of name and dot so that the checks below see the token before the
    // whole qualified name. In INSERT INTO s.t (a), t is at 4 and start moves to 2, where the
    // previous token is INTO and the column list is skipped. Without the walk the previous token
    // would be the dot, and t would be reported as a call.
    size_t start = k;  // the first part of a qualified name
    while (start >= 2 && IsPunct(toks[start - 1], '.') && IsName(toks[start - 2])) start -= 2;
    if (start > 0) {
      const Token& prev = toks[start - 1];
      // x AS name(...), INSERT INTO t(...), CREATE TABLE t(...), x::type(...), and after a
      // call f(...) FILTER (...) / OVER (...) or an alias list f(...) g(...).
      if (prev.Is({"AS", "INTO", "TABLE", "REFERENCES"}) || IsPunct(prev, ')')) continue;
      // The two colons of a cast are separate tokens, so both are tested: x::numeric(10, 2) is
      // skipped. A single colon, as in the slice a[1:f(x)], isn't enough, and f remains a call.
      if (IsPunct(prev, ':') && start > 1 && IsPunct(toks[start - 2], ':')) continue;
      // Keywords that open a list only after another word: GROUPING SETS (...), CHARACTER
      // VARYING (n), FROM ONLY (t), JSON_TABLE(doc, 'path' COLUMNS (...)).
      if (t.kind == 'w' &&
          ((t.Is("SETS") && prev.Is("GROUPING")) || (t.Is("VARYING") && prev.Is({"CHARACTER", "CHAR", "BIT"})) ||
           (t.Is("ONLY") && prev.Is({"FROM", "JOIN"})) || (t.Is("COLUMNS") && prev.kind == 's'))) {
        // Each of these words is dropped only after its partner. In SELECT sets(1) the word before
        // is SELECT, not GROUPING, so sets is still taken as a call.
        continue;
      }
    }
    // WITH name (a, b) AS (...): a CTE's column list.
    size_t close = Closing(toks, k + 1);
    // AS alone doesn't settle it, because SELECT f(x) AS y has the same shape up to this point.
    // What decides is whether a parenthesis follows. An unclosed list leaves close at the end of
    // the tokens, and the test is then false.
    if (close + 1 < toks.size() && toks[close + 1].Is("AS")) {
      size_t after = close + 2;
      // Steps over the optional words between AS and the body. For WITH t (a) AS NOT MATERIALIZED
      // (...), after goes from close + 2 to close + 4, where the "(" is. Each step checks the
      // bound again, since the statement may end at any of these words.
      if (after < toks.size() && toks[after].Is("NOT")) after++;
      if (after < toks.size() && toks[after].Is("MATERIALIZED")) after++;
      // Only the CTE's own name is skipped. The loop goes on with the next token, so calls inside
      // the body are still collected.
      if (after < toks.size() && IsPunct(toks[after], '(')) continue;
    }
    Call call;
    // The built-in lists and the outside-transaction names are in lower case, so the name has to
    // be folded before any of them is searched.
    call.name = ToLower(UnquoteIdent(t, kind));
    call.open = k + 1;
    if (k >= 2 && IsPunct(toks[k - 1], '.') && IsName(toks[k - 2])) {
      call.qualifier = ToLower(UnquoteIdent(toks[k - 2], kind));
    }
    out.push_back(std::move(call));
  }
  // Calls come in the order their names appear, an outer call before those in its arguments. The
  // functions below that report the first match depend on this order.
  return out;
}

// MariaDB's NEXT VALUE FOR / NEXTVAL FOR advance a sequence without a call.
bool AdvancesSequence(const Tokens& toks) {
  // Looks for the three words side by side anywhere in the statement. In SELECT NEXT VALUE FOR s
  // they are found at 1, 2 and 3. The bound k + 2 keeps all three indexes valid and makes a list
  // of fewer than three tokens return false.
  for (size_t k = 0; k + 2 < toks.size(); k++) {
    if (toks[k].Is("NEXT") && toks[k + 1].Is("VALUE") && toks[k + 2].Is("FOR")) return true;
  }
  return false;
}

}  // namespace

// Returns the name of the first call whose effect a rollback wouldn't undo, or an empty string
// when none is found. The qualifier plays no part: pg_catalog.setval(...) is reported as "setval".
// Calls are examined before the sequence syntax, so a statement with both reports the call.
std::string OutsideTransactionCall(const std::vector<Token>& toks, std::string_view kind) {
  for (const Call& call : Calls(toks, kind)) {
    // set_config is judged by its arguments and not by name alone, since the same function can
    // change either the transaction or the whole session.
    if (call.name == "set_config" && !LocalSetConfig(toks, call.open)) return call.name;
    if (ActsOutsideTransaction(call.name)) return call.name;
  }
  // This isn't a function name, and its spaces are what CallLabel uses to tell it from one.
  if (AdvancesSequence(toks)) return "NEXT VALUE FOR";
  return "";
}

// For callers that hold only the text. The kind is taken from mode, so tokenizing and the check
// follow the same database.
std::string OutsideTransactionCall(std::string_view statement, const SqlMode& mode) {
  return OutsideTransactionCall(Tokenize(statement, mode), mode.kind);
}

// Returns the first call that can't be shown to leave data alone, or an empty string when each
// call is accounted for. Anything unknown is reported, so an empty result is the claim that needs
// proof.
std::string UnprovenCall(const std::vector<Token>& toks, const SqlMode& mode) {
  const std::string_view kind = mode.kind;
  // This has to come first for two reasons. SQLite and DuckDB return right after it, so their
  // load_extension or writefile would otherwise go unreported. The loop below also accepts a
  // PostgreSQL set_config without looking at its arguments, relying on this check to have returned
  // for one that isn't local.
  if (std::string outside = OutsideTransactionCall(toks, kind); !outside.empty()) return outside;
  // SQLite and DuckDB have no functions of the user's own that could write.
  if (kind == "sqlite" || kind == "duckdb") return "";
  for (const Call& call : Calls(toks, kind)) {
    // A qualifier other than pg_catalog rules out the built-in, so app.lower(x) is reported
    // although lower is in the list. pg_catalog.lower(x) passes even when the user has a function
    // of that name, because only an unqualified call can be shadowed. If the catalog is marked
    // unread, each unqualified call counts as shadowed; with no catalog at all, the lists alone
    // decide.
    const bool builtin = call.qualifier.empty() || (kind == "postgres" && call.qualifier == "pg_catalog");
    // An unqualified call reaches a user's function of the name when its arguments fit it
    // better than the built-in's.
    const bool shadowed = call.qualifier.empty() && mode.catalog &&
                          (mode.catalog->unread || mode.catalog->user_functions.contains(call.name));
    // A local set_config passed the check above.
    if (builtin && !shadowed && (call.name == "set_config" ? kind == "postgres" : Known(call.name, kind))) continue;
    // Reached by a call in another schema, a shadowed one, or a name missing from the kind's list.
    // The qualifier is left out of the result: app.f(1) gives "f".
    return call.name;
  }
  return "";
}

// Returns the first name in the statement that matches an entry of calling_views, which may make
// calls the statement's own text doesn't show. Each name token is compared, wherever it stands, so
// a column or alias spelled like such a view matches too. In s.v the two parts are compared one by
// one, and v is found without its schema.
std::string CallingView(const std::vector<Token>& toks, const SqlMode& mode) {
  // Without a catalog there is nothing to compare with, and the empty result then means only that
  // no view is known.
  if (!mode.catalog || mode.catalog->calling_views.empty()) return "";
  for (const Token& t : toks) {
    if (!IsName(t)) continue;
    std::string name = ToLower(UnquoteIdent(t, mode.kind));
    if (mode.catalog->calling_views.contains(name)) return name;
  }
  return "";
}

// Makes a reported name readable: "setval" becomes "setval()", while "NEXT VALUE FOR" has spaces
// and stays as it is.
std::string CallLabel(std::string_view call) {
  return call.find(' ') == std::string_view::npos ? std::string(call) + "()" : std::string(call);
}

// Calls written in the statement take precedence over views, and a view's name is returned without
// "()". The result is empty only when both checks find nothing.
std::string UnprovenLabel(const std::vector<Token>& toks, const SqlMode& mode) {
  if (std::string call = UnprovenCall(toks, mode); !call.empty()) return CallLabel(call);
  return CallingView(toks, mode);
}

// Tokenizes with the same mode whose kind and catalog then judge the calls.
std::string UnprovenCall(std::string_view statement, const SqlMode& mode) {
  return UnprovenCall(Tokenize(statement, mode), mode);
}

}  // namespace brume::db
