/*
 * Describes in short text what keys and fields hold, and predicts what a write command would leave
 * in them, without contacting the server. ValueReads lists the commands whose replies ValueText
 * turns into a preview, matched by position. For single fields the path is FieldNames, FieldsRead,
 * FieldValues and then PredictedField. PredictedKeys does the same for whole keys, working from
 * snapshots taken before the command. An empty optional means that no prediction can be made,
 * which differs from a prediction that the key or field will be absent.
 */
#include "db/redis/redis_images.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "rediscmd/command.h"

namespace brume::db {

using rediscmd::Command;
using rediscmd::Reply;

namespace {

// The limit counts bytes, and the ellipsis comes on top of the 240 that are kept.
std::string Cut(std::string text) {
  if (text.size() > 240) text = text.substr(0, 240) + "\u2026";
  return text;
}

// With 6 elements shown of 9 this gives ", … (9 total)"; when everything is shown it adds nothing.
std::string More(size_t shown, int64_t total) {
  return static_cast<int64_t>(shown) < total ? fmt::format(", \u2026 ({} total)", total) : "";
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// An integer written in full, as INCR and EXPIRE read their arguments.
std::optional<int64_t> Integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll signals overflow through errno and does not reset it, so an older error would
  // otherwise reject a good number. The end check refuses trailing text such as "12x".
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Binary content is replaced by its size, as in "<binary 300 bytes>", so raw bytes do not reach
// the preview.
std::string StringText(const std::string& value) {
  if (IsBinaryString(value)) return fmt::format("<binary {} bytes>", value.size());
  return Cut(value);
}

bool OneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The type of key the command's family writes, or empty text for a generic command.
std::string FamilyType(const std::string& n) {
  if (OneOf(n, {"SET", "SETEX", "PSETEX", "SETNX", "MSET", "MSETNX", "APPEND", "INCR", "INCRBY", "INCRBYFLOAT", "DECR",
                "DECRBY", "GETSET", "GETEX", "SETRANGE", "SETBIT", "BITOP", "BITFIELD"})) {
    return "string";
  }
  // Names that the first-letter tests below cannot place are listed outright: RPUSH does not start
  // with L, and SADD shares its S with string commands.
  if (OneOf(n, {"RPUSH", "RPUSHX", "RPOP", "RPOPLPUSH", "BRPOPLPUSH", "BLMOVE", "BLMPOP", "BLPOP", "BRPOP"})) {
    return "list";
  }
  if (OneOf(n, {"SADD", "SREM", "SPOP", "SMOVE", "SINTERSTORE", "SUNIONSTORE", "SDIFFSTORE"})) return "set";
  if (n.starts_with("JSON.")) return "ReJSON-RL";
  if (n.size() > 1 && n[0] == 'H') return "hash";
  // LCS is left out because it compares strings despite its first letter.
  if (n.size() > 1 && n[0] == 'L' && n != "LCS") return "list";
  if (n.size() > 1 && n[0] == 'Z') return "zset";
  if (n.size() > 1 && n[0] == 'X') return "stream";
  return "";
}

}  // namespace

// The order of the commands is a contract with ValueText: for collections the count comes first
// and the sample second. Lists and sorted sets ask for indexes 0 to 5, six elements. An unknown
// type yields no commands, and ValueText then shows the type name.
std::vector<Cmd> ValueReads(const std::string& key, const std::string& type) {
  if (type == "string") return {{"GET", key}};
  if (type == "list") return {{"LLEN", key}, {"LRANGE", key, "0", "5"}};
  if (type == "set") return {{"SCARD", key}, {"SSCAN", key, "0", "MATCH", "*", "COUNT", "8"}};
  if (type == "zset") return {{"ZCARD", key}, {"ZRANGE", key, "0", "5", "WITHSCORES"}};
  // A small hash is read whole in one step of the scan; a larger one is only counted.
  if (type == "hash") return {{"HLEN", key}, {"HSCAN", key, "0", "COUNT", "16"}};
  if (type == "stream") return {{"XLEN", key}};
  if (type == "json" || type == "ReJSON-RL") return {{"JSON.GET", key, "$"}};
  return {};
}

std::string ValueText(const std::string& type, const std::vector<Reply>& r) {
  // Guards both a missing reply and an error reply, so a short or partly failed batch still gives
  // a text.
  auto ok = [&r](size_t i) { return i < r.size() && !r[i].IsError(); };
  if (type == "string") {
    if (!ok(0) || r[0].IsNil()) return "";
    return StringText(r[0].text);
  }
  if (type == "list" || type == "zset") {
    const int64_t n = ok(0) ? ReplyInt(r[0]) : 0;
    if (!ok(1) || r[1].items.empty()) return fmt::format("{} ({} {})", type, n, type == "list" ? "items" : "members");
    std::vector<std::string> parts;
    if (type == "list") {
      for (const auto& i : r[1].items) parts.push_back(i.text);
    } else {
      // The sample is a flat run of member, score, member, score; stepping by two with i + 1 in
      // range ignores an unpaired last item. Member a with score 2 is shown as "a:2".
      for (size_t i = 0; i + 1 < r[1].items.size(); i += 2) {
        parts.push_back(r[1].items[i].text + ":" +
                        rediscmd::DefaultText(Reply::Double(std::strtod(r[1].items[i + 1].text.c_str(), nullptr))));
      }
    }
    return Cut("[ " + Join(parts) + More(parts.size(), n) + " ]");
  }
  if (type == "set") {
    const int64_t n = ok(0) ? ReplyInt(r[0]) : 0;
    // An SSCAN reply is a pair of cursor and elements, so the members sit one level down in
    // items[1].
    if (!ok(1) || r[1].items.size() != 2 || r[1].items[1].items.empty()) return fmt::format("set ({} members)", n);
    std::vector<std::string> parts;
    for (const auto& i : r[1].items[1].items) parts.push_back(i.text);
    // A set has no order of its own; sorting makes the same sample read the same each time.
    std::sort(parts.begin(), parts.end());
    return Cut("{ " + Join(parts) + More(parts.size(), n) + " }");
  }
  if (type == "hash") {
    const int64_t n = ok(0) ? ReplyInt(r[0]) : 0;
    // Fields are shown only if the scan finished, with cursor "0", and brought exactly two items
    // for each counted field: HLEN 3 needs 6 items. A hash that changed between the two reads
    // fails this test and is merely counted.
    const bool whole = ok(1) && r[1].items.size() == 2 && r[1].items[0].text == "0" &&
                       static_cast<int64_t>(r[1].items[1].items.size()) == 2 * n;
    if (n > 8 || !whole) return fmt::format("hash ({} fields)", n);
    const auto& items = r[1].items[1].items;
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t i = 0; i + 1 < items.size(); i += 2) fields.emplace_back(items[i].text, items[i + 1].text);
    // Sorted by field name so that previews taken before and after a command can be compared.
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> parts;
    parts.reserve(fields.size());
    for (const auto& [f, v] : fields) parts.push_back(fmt::format("{}={}", f, v));
    return Cut("{ " + Join(parts) + " }");
  }
  if (type == "stream") return fmt::format("stream ({} entries)", ok(0) ? ReplyInt(r[0]) : 0);
  if (type == "json" || type == "ReJSON-RL") return ok(0) ? Cut(rediscmd::DefaultText(r[0])) : "json";
  return type;
}

// key_index is the position among the command's keys: for RENAME and COPY, 0 is the source and 1
// the destination, which takes over source_type. "none" is what TYPE answers for a missing key. A
// generic command such as EXPIRE keeps the current type, while SET on a list gives "string".
std::string TypeAfter(const Command& cmd, size_t key_index, const std::string& current,
                      const std::string& source_type) {
  const std::string& n = cmd.name;
  if (OneOf(n, {"DEL", "UNLINK", "GETDEL"})) return "none";
  if (n == "RENAME" || n == "RENAMENX") return key_index == 0 ? "none" : source_type;
  if (n == "COPY" && key_index == 1) return source_type;
  std::string family = FamilyType(n);
  return family.empty() ? current : family;
}

std::vector<std::string> FieldNames(const Command& cmd, const std::string& type_before) {
  const auto& a = cmd.args;
  const std::string& n = cmd.name;
  std::vector<std::string> names;
  // The arguments are the command name, the key and at least one more; shorter commands name no
  // field, and the indexes below rely on this.
  if (a.size() < 3) return names;
  if (n == "LSET") {
    // A list element is labelled by its index, so LSET k 2 v gives "[2]".
    if (a.size() == 4 && type_before == "list") names.push_back("[" + a[2] + "]");
    return names;
  }
  // A key of another type would make a hash command fail, so there are no fields to show; a
  // missing key is fine because HSET creates it.
  if (type_before != "none" && type_before != "hash") return names;
  if (n == "HSET" || n == "HMSET" || n == "HSETNX") {
    // Steps over field and value pairs; a last field without a value is left out.
    for (size_t i = 2; i + 1 < a.size(); i += 2) names.push_back(a[i]);
  } else if (n == "HDEL") {
    names.assign(a.begin() + 2, a.end());
  } else if (n == "HINCRBY" || n == "HINCRBYFLOAT") {
    names.push_back(a[2]);
  }
  std::set<std::string> seen;
  // Keeps the first mention of a repeated field: HSET k a 1 b 2 a 3 gives a and b, and
  // PredictedField then finds the last value of a.
  std::erase_if(names, [&](const std::string& f) { return !seen.insert(f).second; });
  return names;
}

// The values come back in the order of names. LSET takes the index from the command itself, since
// its name is a label in brackets.
Cmd FieldsRead(const Command& cmd, const std::vector<std::string>& names) {
  if (cmd.name == "LSET") return {"LINDEX", cmd.args[1], cmd.args[2]};
  Cmd hmget = {"HMGET", cmd.args[1]};
  hmget.insert(hmget.end(), names.begin(), names.end());
  return hmget;
}

std::optional<std::vector<Cell>> FieldValues(const Reply& reply, size_t count) {
  if (reply.IsError()) return std::nullopt;
  std::vector<Cell> out;
  // LINDEX answers with a single value rather than an array, which fits only when one field was
  // asked for. A nil reply becomes an empty Cell, distinct from an empty string.
  if (reply.kind != Reply::Kind::kArray) {
    if (count != 1) return std::nullopt;
    out.push_back(reply.IsNil() ? Cell() : Cell(reply.text));
    return out;
  }
  // Values pair with names by position, so a different number of them cannot be assigned.
  if (reply.items.size() != count) return std::nullopt;
  for (const auto& r : reply.items) out.push_back(r.IsNil() ? Cell() : Cell(r.text));
  return out;
}

// The outer optional says whether a prediction exists, the Cell inside whether the field will.
// HDEL therefore returns an empty Cell, while HINCRBYFLOAT falls through to no prediction.
std::optional<Cell> PredictedField(const Command& cmd, const std::string& field, const Cell& old) {
  const auto& a = cmd.args;
  const std::string& n = cmd.name;
  if (n == "LSET") return old ? Cell(a[3]) : std::optional<Cell>();  // an index out of range is refused
  if (n == "HDEL") return Cell();
  // HSETNX writes only a missing field, so an existing value stays.
  if (n == "HSETNX") return old ? old : Cell(a[3]);
  if (n == "HSET" || n == "HMSET") {
    Cell last;
    // Runs to the end without stopping, because the last of several values for one field wins.
    for (size_t i = 2; i + 1 < a.size(); i += 2) {
      if (a[i] == field) last = a[i + 1];
    }
    return last;
  }
  if (n == "HINCRBY") {
    // A missing field counts as 0, so HINCRBY by 5 predicts "5"; a value that is not an integer
    // gives no prediction, as the server refuses it.
    auto base = old ? Integer(*old) : std::optional<int64_t>(0);
    auto by = Integer(a[3]);
    if (!base || !by) return std::nullopt;
    return Cell(std::to_string(*base + *by));
  }
  return std::nullopt;
}

namespace {

RedisKeySnap Absent() { return RedisKeySnap{}; }

// EXPIRE and its kin: the new time to live in milliseconds and whether the condition holds.
std::optional<RedisKeySnap> Expired(const Command& cmd, const RedisKeySnap& key, int64_t now_ms) {
  const auto& a = cmd.args;
  const std::string& n = cmd.name;
  if (a.size() < 3 || a.size() > 4) return std::nullopt;
  auto amount = Integer(a[2]);
  if (!amount) return std::nullopt;
  int64_t ms = *amount;
  // Brings the four commands to milliseconds from now; PEXPIRE already is. EXPIRE k 10 gives
  // 10000, and EXPIREAT k 1060 with now_ms at 1000000 gives 60000.
  if (n == "EXPIRE") ms = *amount * 1000;
  if (n == "EXPIREAT") ms = *amount * 1000 - now_ms;
  if (n == "PEXPIREAT") ms = *amount - now_ms;
  if (!key.exists) return key;
  if (a.size() == 4) {
    const std::string option = rediscmd::Upper(a[3]);
    // A key without expiry counts as living forever: GT cannot hold for it and LT does. An unknown
    // option gives no prediction, and a condition that fails leaves the key as it was.
    const bool persistent = key.pttl < 0;
    bool holds = false;
    if (option == "NX")
      holds = persistent;
    else if (option == "XX")
      holds = !persistent;
    else if (option == "GT")
      holds = !persistent && ms > key.pttl;
    else if (option == "LT")
      holds = persistent || ms < key.pttl;
    else
      return std::nullopt;
    if (!holds) return key;
  }
  // A time that has already passed deletes the key at once.
  if (ms <= 0) return Absent();
  RedisKeySnap out = key;
  out.pttl = ms;
  return out;
}

// SET key value with at most NX/XX, GET, KEEPTTL and EX/PX seconds.
std::optional<RedisKeySnap> Set(const Command& cmd, const RedisKeySnap& key) {
  const auto& a = cmd.args;
  if (a.size() < 3) return std::nullopt;
  RedisKeySnap out;
  out.exists = true;
  out.type = "string";
  // A plain SET clears an earlier expiry, so it starts at -1 and only KEEPTTL, EX or PX changes
  // it.
  out.pttl = -1;
  out.value = StringText(a[2]);
  for (size_t i = 3; i < a.size(); i++) {
    const std::string option = rediscmd::Upper(a[i]);
    // An unmet NX or XX means that nothing is written, so the old snapshot is returned, expiry
    // included.
    if (option == "NX" && key.exists) return key;
    if (option == "XX" && !key.exists) return key;
    if (option == "KEEPTTL") out.pttl = key.exists ? key.pttl : -1;
    if (option == "EX" || option == "PX") {
      // Moves i onto the amount so that the loop does not read it as an option. EX 60 gives 60000;
      // a missing, zero or negative amount gives no prediction.
      auto amount = i + 1 < a.size() ? Integer(a[++i]) : std::nullopt;
      if (!amount || *amount <= 0) return std::nullopt;
      out.pttl = option == "EX" ? *amount * 1000 : *amount;
    } else if (option != "NX" && option != "XX" && option != "GET" && option != "KEEPTTL") {
      return std::nullopt;
    }
  }
  return out;
}

// INCR, DECR, INCRBY and DECRBY of a missing key or an integer string.
std::optional<RedisKeySnap> Counted(const Command& cmd, const RedisKeySnap& key) {
  const auto& a = cmd.args;
  const std::string& n = cmd.name;
  // INCR and DECR keep this step of 1 and must have the key as their sole argument; the BY forms
  // must have exactly one more.
  std::optional<int64_t> by = 1;
  if (n == "INCRBY" || n == "DECRBY") by = a.size() == 3 ? Integer(a[2]) : std::nullopt;
  if (!by || (n != "INCRBY" && n != "DECRBY" && a.size() != 2)) return std::nullopt;
  if (key.exists && key.type != "string") return std::nullopt;
  // Set stores display text in value, where long or binary content is shortened or replaced; such
  // text does not parse, so it gives no prediction.
  auto base = key.exists ? Integer(key.value) : std::optional<int64_t>(0);
  if (!base) return std::nullopt;
  // Copies the snapshot because counting keeps the expiry of an existing key.
  RedisKeySnap out = key;
  if (!key.exists) {
    out.exists = true;
    out.type = "string";
    out.pttl = -1;
  }
  // From 10, DECRBY 3 gives "7"; INCRBY -3 gives the same.
  out.value = std::to_string(n.starts_with("DECR") ? *base - *by : *base + *by);
  return out;
}

}  // namespace

// The result has one snapshot for each key in before, in the same order. A refused command
// predicts the keys unchanged.
std::optional<std::vector<RedisKeySnap>> PredictedKeys(const Command& cmd, const std::vector<RedisKeySnap>& before,
                                                       int64_t now_ms) {
  const std::string& n = cmd.name;
  std::vector<RedisKeySnap> out;
  if (OneOf(n, {"DEL", "UNLINK"})) return std::vector<RedisKeySnap>(before.size(), Absent());
  if ((n == "RENAME" || n == "RENAMENX") && before.size() == 2) {
    if (!before[0].exists) return before;  // refused: no such key
    if (n == "RENAMENX" && before[1].exists) return before;
    // The destination takes the whole source snapshot, expiry included, whatever it held before.
    return std::vector<RedisKeySnap>{Absent(), before[0]};
  }
  // The rules below handle a single key, so before[0] is valid from here on.
  if (before.size() != 1) return std::nullopt;
  std::optional<RedisKeySnap> one;
  if (n == "GETDEL") one = Absent();
  if (n == "PERSIST") {
    one = before[0];
    if (one->exists) one->pttl = -1;
  }
  if (OneOf(n, {"EXPIRE", "PEXPIRE", "EXPIREAT", "PEXPIREAT"})) one = Expired(cmd, before[0], now_ms);
  if (n == "SET") one = Set(cmd, before[0]);
  if (OneOf(n, {"INCR", "DECR", "INCRBY", "DECRBY"})) one = Counted(cmd, before[0]);
  if (!one) return std::nullopt;
  // These fields came along with the copied snapshot and describe the key before the command, so
  // they are cleared for the predicted state.
  one->dump.reset();
  one->too_large = false;
  one->dump_failed = false;
  out.push_back(std::move(*one));
  return out;
}

// Text is read up to its first character that is not a digit, so "12x" gives 12; nil, arrays and
// text without a leading number give 0.
int64_t ReplyInt(const Reply& r) {
  if (r.kind == Reply::Kind::kInteger) return r.integer;
  return r.IsText() ? std::strtoll(r.text.c_str(), nullptr, 10) : 0;
}

}  // namespace brume::db
