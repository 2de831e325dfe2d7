// Which columns an anonymised dump should mask, judged from names and types alone.
#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "sqltext/sqltext_scan.h"
#include "tools/anonymize.h"
#include "tools/dump.h"

namespace brume::db {
namespace {

constexpr int kFetchers = 6;
// The one input behind each rule's example, whatever the strategy; it is masked, never shown as it
// stands.
constexpr std::string_view kSample = "eleanor.whitfield@northbridge-consulting.com";

// Compared with whole words of a table name, so singular and plural are both listed: app_users
// splits into app and users and matches, while userdata does not.
const std::set<std::string_view> kPersonTables = {
    "user",        "users",     "customer",   "customers", "contact",    "contacts", "client",   "clients",
    "member",      "members",   "employee",   "employees", "staff",      "person",   "people",   "profile",
    "profiles",    "lead",      "leads",      "patient",   "patients",   "author",   "authors",  "subscriber",
    "subscribers", "applicant", "applicants", "architect", "architects", "account",  "accounts", "guest",
    "guests",      "owner",     "owners",     "recipient", "recipients"};
const std::set<std::string_view> kEventTables = {
    "audit",   "audits",   "activity",       "activities",      "log",     "logs",
    "event",   "events",   "authentication", "authentications", "session", "sessions",
    "webhook", "webhooks", "notification",   "notifications"};

// The preview key: fixed, so previews agree between runs, and assembled at run time.
std::string PreviewKey() {
  std::string key = "brume-anonymise-view";
  key += static_cast<char>(0x21);
  return key;
}

bool AnyIn(const std::vector<std::string>& words, const std::set<std::string_view>& set) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return set.contains(w); });
}

// A name lower-cased, and folded: without the punctuation and separators between its words
// ("E-Mail" and "e_mail" fold to "email", "Tel." to "tel").
std::string Fold(std::string_view name) {
  std::string out;
  for (const std::string& w : SplitIdentTokens(name)) out += w;
  return out;
}

// A column name in the three forms the tests need: lower-cased, folded, and split into words. Is
// compares the whole name, Phrase finds a fragment anywhere, and Word accepts the whole name or
// one word of it.
struct Judge {
  std::string name;
  std::string folded;
  std::vector<std::string> words;
  bool Is(std::initializer_list<std::string_view> names) const {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return name == n || folded == Fold(n); });
  }
  // Finds fragments across word borders, so short entries do not belong here: "ip" would be found
  // in "description". An entry also needs a letter or digit, as one that folds to nothing would be
  // found in every name.
  bool Phrase(std::initializer_list<std::string_view> phrases) const {
    return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) {
      return name.find(p) != std::string::npos || folded.find(Fold(p)) != std::string::npos;
    });
  }
  // The whole name or one of its words, also in the plural ("emails", "phones").
  bool Word(std::initializer_list<std::string_view> list) const {
    return std::any_of(list.begin(), list.end(), [&](std::string_view entry) {
      const std::string f = Fold(entry);
      if (name == entry || folded == f || folded == f + "s") return true;
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w == f || w == f + "s"; });
    });
  }
};

using Verdict = std::pair<std::string, std::string>;

// The first match wins, so the order of the tests is part of the result: email_token is a secret,
// not an e-mail address, because secrets are tested before mail.
Verdict JudgeText(const Judge& j, const ColumnInfo& column, bool person_table) {
  if (j.Is({"password", "passwd"}) ||
      j.Phrase({"password_hash", "encrypted_password", "hashed_password", "user_password"})) {
    return {"password_hash", "password hash"};
  }
  if (j.Phrase({"remember_token", "api_token", "access_token", "refresh_token", "two_factor_secret",
                "two_factor_recovery_codes", "recovery_codes", "client_secret", "private_key", "secret_key",
                "otp_secret", "auth_token", "reset_token"}) ||
      j.Is({"secret", "api_key", "apikey"}) || j.Word({"token", "secret"})) {
    // A nullable secret is emptied; a column that must hold a value gets the redact strategy
    // instead.
    return column.nullable ? Verdict{"null", "secret/token (nulled)"} : Verdict{"redact", "secret/token"};
  }
  if (j.Word({"email", "e_mail", "mail"}) || j.Phrase({"email_address", "mail_address"})) {
    return {"email", "email address"};
  }
  if (j.Phrase({"first_name", "firstname", "given_name", "forename"})) return {"first_name", "first name"};
  if (j.Phrase({"last_name", "lastname", "surname", "family_name"})) return {"last_name", "last name"};
  if (j.Phrase({"full_name", "fullname", "display_name", "contact_name", "customer_name", "client_name",
                "recipient_name", "billing_name", "shipping_name", "cardholder_name"})) {
    return {"name", "person name"};
  }
  // A bare "name" says nothing about whose it is, so only the table's words make it personal:
  // customers.name is proposed, products.name is not.
  if (j.Is({"name"}) && person_table) return {"name", "person table name"};
  if (j.Is({"username", "user_name", "nickname", "handle", "login", "login_name", "user_login"})) {
    return {"username", "username"};
  }
  // "tel" counts only as the whole name or a trailing _tel, so home_tel matches and tel_count does
  // not.
  if (j.Is({"tel"}) || j.Word({"phone", "telephone", "mobile", "cellphone", "fax"}) || j.name.ends_with("_tel")) {
    return {"phone", "phone number"};
  }
  if (j.Is({"ip"}) ||
      j.Phrase({"ip_address", "client_ip", "remote_ip", "user_ip", "last_login_ip", "request_ip", "ipv4", "ipv6"})) {
    return {"ip", "IP address"};
  }
  if (j.Is({"address"}) || j.Phrase({"address_1", "address_2", "address1", "address2", "address_line", "street_address",
                                     "street", "billing_address", "shipping_address", "home_address"})) {
    return {"address", "street address"};
  }
  // The bare words must be the whole name: as a phrase, "city" would also be found in "capacity".
  if (j.Is({"city", "town"}) || j.Phrase({"billing_city", "shipping_city"})) return {"city", "city"};
  if (j.Is({"zip", "postcode"}) || j.Phrase({"zip_code", "zipcode", "postal_code", "post_code"})) {
    return {"postcode", "postal code"};
  }
  if (j.Phrase({"company_name", "business_name", "organization_name", "organisation_name", "employer"}) ||
      (j.Is({"company"}) && person_table)) {
    return {"company", "company name"};
  }
  if (j.Is({"dob"}) || j.Phrase({"birth_date", "birthdate", "date_of_birth", "birthday"})) {
    return {"dob", "date of birth"};
  }
  if (j.Phrase({"card_number", "credit_card", "cc_number"})) return {"card", "payment card"};
  // The short names are compared whole because phrases also search the folded name, and
  // "business_number" folds to "businessnumber", which contains "ssn".
  if (j.Is({"ssn", "iban"}) ||
      j.Phrase({"social_security", "national_insurance", "tax_id", "vat_number", "passport_number", "passport_no",
                "bank_account", "account_number", "routing_number", "sort_code", "drivers_license"})) {
    return {"tax_id", "sensitive ID"};
  }
  // An empty pair means no proposal; DetectAnonymizePlan then lists the column as unchecked if its
  // type is free text.
  return {};
}

}  // namespace

std::vector<std::string> SplitIdentTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  // Lower-casing comes first, so a change of case does not split a word: firstName gives the
  // single word firstname, while first_name gives two. Bytes other than ASCII letters and digits
  // act as separators and are dropped.
  for (char c : scan::ToLower(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be cleared before the next word
      // is collected.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Settles by type first and reaches the full name rules in JudgeText only for the types left over.
// Each early return keeps a name from proposing a fake value for a type it does not suit.
std::pair<std::string, std::string> DetectColumnPII(std::string_view table, const ColumnInfo& column) {
  Judge j{scan::ToLower(scan::Trim(column.name)), Fold(column.name), SplitIdentTokens(column.name)};
  const std::string type = scan::ToLower(scan::Trim(column.type));
  const std::vector<std::string> table_words = SplitIdentTokens(table);
  // Must come before the name tests: a boolean email_verified contains the word email but holds
  // only a flag.
  if (column.autoIncrement || type == "boolean" || type == "bool" || type == "tinyint(1)") return {};
  // The type outranks the name here: a jsonb column called address is scrubbed member by member
  // rather than replaced by a street address.
  if (type.find("json") != std::string::npos) return {"json_pii", "JSON column (scrubs PII keys)"};
  // Event tables may keep JSON in plain text columns, so these names are enough there: properties
  // in activity_log is scrubbed even when its type is text.
  if (AnyIn(table_words, kEventTables) &&
      j.Is({"properties", "attribute_changes", "payload", "metadata", "old_values", "new_values"})) {
    return {"json_pii", "JSON column (scrubs PII keys)"};
  }
  // Among numbers only phone names are proposed: a bigint mobile gets the phone strategy, an
  // integer city gets none.
  if (IsNumericColType(type)) {
    if (j.Word({"phone", "tel", "telephone", "mobile", "fax"})) return {"phone", "phone column"};
    return {};
  }
  // Only birth dates are proposed among dates. Without this return, a timestamp named
  // email_verified_at would reach JudgeText and be taken for an e-mail address.
  if (type.starts_with("date") || type.find("timestamp") != std::string::npos) {
    if (j.Is({"dob"}) || j.Phrase({"birth_date", "birthdate", "date_of_birth", "birthday"})) {
      return {"dob", "date of birth"};
    }
    return {};
  }
  return JudgeText(j, column, AnyIn(table_words, kPersonTables));
}

Result<AnonymizePlan> DetectAnonymizePlan(const Context& ctx, Client& client,
                                          const std::vector<std::string>& selection) {
  auto listed = client.ListTables(ctx);
  if (!listed) return Fail(listed.error());
  std::vector<TableInfo> tables;
  for (auto& t : FilterDumpTables(*listed, selection)) {
    // Matches part of the type text, so a materialized view is left out as well as a plain one.
    if (scan::ToLower(t.type).find("view") == std::string::npos) tables.push_back(std::move(t));
  }

  // At most kFetchers structure reads at once, each into its own slot.
  std::vector<std::optional<TableStructure>> slots(tables.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> fetchers;
  for (size_t f = 0; f < std::min<size_t>(kFetchers, tables.size()); f++) {
    fetchers.emplace_back([&] {
      // The atomic counter hands each index to one thread, so no two write the same slot and no
      // lock is needed. A read that fails leaves its slot empty, and the loops below skip that
      // table.
      for (size_t i; (i = next++) < tables.size();) {
        if (ctx.Done()) return;
        if (auto s = client.TableStructure(ctx, tables[i].schema, tables[i].name)) slots[i] = std::move(*s);
      }
    });
  }
  // The threads use this function's locals by reference, so all must have ended before slots is
  // read or the function returns.
  for (auto& f : fetchers) f.join();
  // Checked after the join because threads stop early once the context ends; the empty slots would
  // otherwise pass for a complete plan.
  BRUME_CHECK(ctx.Err());

  std::map<std::string, TableStructure> structures;
  for (size_t i = 0; i < tables.size(); i++) {
    // Copied, not moved: the judged entries below point at the columns inside slots.
    if (slots[i]) structures[TableKey(tables[i].schema, tables[i].name)] = *slots[i];
  }
  const KeyGroups keys(tables, structures);
  // The fixed key is not empty, so NewAnonymizer draws no random one and the examples stay the
  // same between runs.
  Anonymizer preview = BRUME_TRY(NewAnonymizer(PreviewKey(), {}));

  // Each column's verdict first: a key group is masked when one of its columns is proposed,
  // and then every column of the group is, under the first proposal's strategy.
  struct Judged {
    size_t table;
    // Points into slots, which must not change while judged is in use.
    const ColumnInfo* column;
    std::string group;
    bool unique;
    std::string strategy, reason;
  };
  std::vector<Judged> judged;
  std::map<std::string, const Judged*> leads;  // key group -> its first proposed column
  for (size_t i = 0; i < tables.size(); i++) {
    if (!slots[i]) continue;
    const TableInfo& t = tables[i];
    const TableStructure& s = *slots[i];
    std::set<std::string> unique;
    for (const auto& index : s.indexes) {
      // Each column of a composite index counts as unique by itself: an index on (a, b) marks
      // both. Primary keys can be left out, since their columns belong to a key group and the rule
      // treats those as unique anyway.
      if (!index.unique || index.primary) continue;
      for (const auto& c : index.columns) unique.insert(scan::ToLower(c));
    }
    for (const auto& c : s.columns) {
      Judged j{i, &c, keys.GroupOf(t.schema, t.name, c.name), unique.contains(scan::ToLower(c.name)), "", ""};
      // Key values can be masked only where any fake value fits: text.
      if (!j.group.empty() && !MaskIsText(c.type)) continue;
      // MariaDB lists JSON columns as longtext with a json_valid check.
      ColumnInfo column = c;
      // Only the copy is retyped, for detection; the fit checks and the rule keep using the
      // declared type in c.
      if (s.ddl.find("json_valid(`" + c.name + "`)") != std::string::npos) column.type = "json";
      std::tie(j.strategy, j.reason) = DetectColumnPII(t.name, column);
      if (j.strategy == "keep") j.strategy.clear();
      // A type that can hold no fake value (an enum, an array of them) can only be emptied.
      if (!j.strategy.empty() && !MaskFitsType(c.type)) j.strategy = c.nullable ? "null" : "";
      // A key is never emptied: it would lose what it references.
      if (!j.group.empty() && j.strategy == "null") j.strategy = "redact";
      judged.push_back(std::move(j));
    }
  }
  for (const Judged& j : judged) {
    // Judged is in table and column order and try_emplace keeps the first entry, so the earliest
    // proposal leads its group. The stored pointers need judged to be complete, as growing it
    // could move its elements.
    if (!j.group.empty() && !j.strategy.empty()) leads.try_emplace(j.group, &j);
  }

  AnonymizePlan plan;
  for (size_t i = 0; i < tables.size(); i++) {
    if (!slots[i]) continue;
    const TableInfo& t = tables[i];
    AnonymizeTableColumns maskable{t.schema, t.name, {}};
    AnonymizeTableColumns unchecked{t.schema, t.name, {}};
    for (const Judged& j : judged) {
      if (j.table != i) continue;
      const ColumnInfo& c = *j.column;
      // Added before the strategy is looked at, so columns without a proposal are still offered
      // for masking.
      maskable.columns.push_back(c.name);
      std::string strategy = j.strategy, reason = j.reason;
      if (!j.group.empty()) {
        auto lead = leads.find(j.group);
        // No column of this group was proposed, so the key stays as it is; it is not listed as
        // unchecked either.
        if (lead == leads.end()) continue;
        if (lead->second != &j) {
          strategy = lead->second->strategy;
          // A column keeps its own reason when it reached the lead's strategy by itself. If
          // users.email leads and orders.buyer had no verdict, the latter reads "same mask as
          // users.email (foreign key)".
          if (reason.empty() || strategy != j.strategy) {
            reason = fmt::format("same mask as {}.{} (foreign key)", tables[lead->second->table].name,
                                 lead->second->column->name);
          }
        }
      }
      if (strategy.empty()) {
        if (IsFreeTextType(c.type)) unchecked.columns.push_back(c.name);
        continue;
      }
      // Key columns are marked unique even without an index of their own, because two keys sharing
      // a mask would merge the rows that refer to them.
      AnonymizeRule rule{t.schema, t.name, c.name, c.type, strategy, c.nullable, j.unique || !j.group.empty(),
                         reason,   ""};
      // The preview is the value the dump would write: fitted to the column's type and length.
      rule.example = preview.Mask(std::string(kSample), rule).value_or("NULL");
      plan.rules.push_back(std::move(rule));
    }
    plan.tables.push_back(std::move(maskable));
    // Every table that was read appears in plan.tables, but only those with something unchecked
    // are listed here.
    if (!unchecked.columns.empty()) plan.unchecked.push_back(std::move(unchecked));
  }
  // Schema is not compared, so equal table and column names from two schemas keep the order they
  // were found in; the stable sort guarantees that.
  std::stable_sort(plan.rules.begin(), plan.rules.end(), [](const AnonymizeRule& a, const AnonymizeRule& b) {
    return std::tie(a.table, a.column) < std::tie(b.table, b.column);
  });
  return plan;
}

}  // namespace brume::db
