// What a Redis key looks like before and after one command of a write: the reads that show a
// key's value (also queued inside MULTI, so each command of a script gets its own images),
// the fields a hash or list-item command names, and the state a preview can tell from the
// command alone (deletes, renames, expiry changes, plain string writes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/records.h"
#include "db/redis/redis_capture.h"
#include "rediscmd/reply.h"

namespace brume::db {

// An integer reply, or the integer a text reply spells (0 otherwise).
int64_t ReplyInt(const rediscmd::Reply& r);

// The reads that show a key of the type, and their replies as the review's value text.
std::vector<Cmd> ValueReads(const std::string& key, const std::string& type);
std::string ValueText(const std::string& type, const std::vector<rediscmd::Reply>& replies);

// The type a key has after the command, from the command alone: "none" for a delete, the
// type its family writes, else `current`.
std::string TypeAfter(const rediscmd::Command& cmd, size_t key_index, const std::string& current,
                      const std::string& source_type);

// The fields of a hash command or the item of an LSET ("[index]"), or none.
std::vector<std::string> FieldNames(const rediscmd::Command& cmd, const std::string& type_before);
// The read of those fields and their values from its reply (none: unreadable).
Cmd FieldsRead(const rediscmd::Command& cmd, const std::vector<std::string>& names);
std::optional<std::vector<Cell>> FieldValues(const rediscmd::Reply& reply, size_t count);
// A field's value after the command, from its value before; nullopt when only the server knows.
std::optional<Cell> PredictedField(const rediscmd::Command& cmd, const std::string& field, const Cell& old);

// The state of the command's keys after it, from their states before (same order as the
// keys); none when only the server knows. `now_ms` is the clock for absolute expiry times.
std::optional<std::vector<RedisKeySnap>> PredictedKeys(const rediscmd::Command& cmd,
                                                       const std::vector<RedisKeySnap>& before, int64_t now_ms);

}  // namespace brume::db
