// Fake values for masked cells: keyed HMAC digests pick entries of fixed lists and the
// numbers of reserved forms (555 numbers, the documentation IP range, a .test domain).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/random.h"
#include "sqltext/sqltext_scan.h"
#include "tools/anonymize.h"

namespace brume::db {

// Empty and false optional fields are left out. key_group is neither written here nor read by
// from_json, so it does not survive a round trip.
void to_json(Json& j, const AnonymizeRule& v) {
  j = Json{{"schema", v.schema}, {"table", v.table}, {"column", v.column}, {"strategy", v.strategy}};
  if (!v.colType.empty()) j["colType"] = v.colType;
  if (v.nullable) j["nullable"] = true;
  if (v.unique) j["unique"] = true;
  if (!v.reason.empty()) j["reason"] = v.reason;
  if (!v.example.empty()) j["example"] = v.example;
}

void from_json(const Json& j, AnonymizeRule& v) {
  BRUME_JSON_GET(j, v, schema, table, column, colType, strategy, nullable, unique, reason, example);
}

namespace {

// Pick chooses by remainder, so adding, removing or moving an entry in any of these lists changes
// the fakes that an existing key yields.
constexpr std::string_view kFirstNames[] = {
    "Oliver", "Maya",   "Liam",   "Clara",  "Noah",  "Hannah", "Ethan",    "Nora",   "Lucas",  "Zoe",   "Mason",
    "Aria",   "Leo",    "Chloe",  "Henry",  "Grace", "Owen",   "Stella",   "Jack",   "Hazel",  "Caleb", "Mila",
    "Arthur", "Ellie",  "Felix",  "Ruby",   "Miles", "Iris",   "Julian",   "Violet", "Theo",   "Freya", "Sam",
    "Alice",  "Oscar",  "Lucy",   "Isaac",  "Eva",   "Max",    "Naomi",    "Jude",   "Tessa",  "Eli",   "Elena",
    "Finn",   "Poppy",  "Hugo",   "Sienna", "Adam",  "Lydia",  "Nathan",   "Audrey", "Daniel", "Ivy",   "Callum",
    "Rosie",  "George", "Martha", "Rowan",  "Sadie", "Toby",   "Florence", "Ben",    "Mabel"};
constexpr std::string_view kLastNames[] = {
    "Brooks", "Hayes",   "Bennett", "Parker", "Collins",  "Reed",     "Morgan",  "Foster",     "Turner",  "Cooper",
    "Ward",   "Price",   "Bailey",  "Carter", "Murphy",   "Hughes",   "Edwards", "Stewart",    "Morris",  "Rogers",
    "Cook",   "Bell",    "Watson",  "Kelly",  "Howard",   "Cox",      "Diaz",    "Richardson", "Wood",    "James",
    "Gray",   "Jameson", "Perry",   "Butler", "Barnes",   "Fisher",   "Ellis",   "Graham",     "Wallace", "Gibson",
    "Cole",   "West",    "Jordan",  "Owens",  "Reynolds", "Hamilton", "Ford",    "Hunter",     "Chapman", "Webb",
    "Stone",  "Palmer",  "Mason",   "Barker", "Clarke",   "Wright",   "Scott",   "Green",      "Adams",   "Baker",
    "Hall",   "Allen",   "Young",   "King"};
constexpr std::string_view kStreets[] = {
    "Oak",       "Maple",     "Cedar",     "Birch",     "Willow",   "Pine",     "Elm",      "Ash",
    "Meadow",    "Harbor",    "Summit",    "River",     "Station",  "Park",     "Hill",     "Bridge",
    "Market",    "Mill",      "Orchard",   "Church",    "Victoria", "King",     "Queen",    "Albert",
    "Highfield", "Westbrook", "Northgate", "Southview", "Fairway",  "Greenway", "Woodland", "Heath"};
constexpr std::string_view kStreetSuffixes[] = {"St", "Ave", "Rd", "Ln", "Dr", "Way", "Close", "Place"};
constexpr std::string_view kCities[] = {
    "Bristol",   "Portland", "Leeds",   "Austin",  "York",      "Denver", "Bath",      "Seattle",
    "Norwich",   "Madison",  "Exeter",  "Raleigh", "Chester",   "Tacoma", "Durham",    "Boulder",
    "Cambridge", "Savannah", "Oxford",  "Omaha",   "Brighton",  "Boise",  "Sheffield", "Duluth",
    "Cardiff",   "Eugene",   "Glasgow", "Bend",    "Edinburgh", "Provo",  "Belfast",   "Fargo"};
constexpr std::string_view kCompanyWords[] = {
    "Northwind",  "Crestline",  "Redwood",   "Clearwater", "Ironclad",    "Bluepeak",    "Silverline", "Oakridge",
    "Harborview", "Brightpath", "Summit",    "Evergreen",  "Keystone",    "Stonebridge", "Riverbend",  "Meridian",
    "Vanguard",   "Alder",      "Pinecrest", "Cinder",     "Copperfield", "Beacon",      "Foundry",    "Halcyon",
    "Stratos",    "Caldera",    "Helios",    "Kestrel",    "Loomis",      "Solstice",    "Timberline", "Waverly"};
constexpr std::string_view kCompanySuffixes[] = {"Systems",  "Labs",  "Group", "Studio",
                                                 "Holdings", "Works", "Co.",   "Partners"};

constexpr std::string_view kShortMailDomain = "m.test";  // six characters
// Variants 0 to 15 differ only through their digest; from 16 on, Anonymizer::Mask also appends a
// tag in text columns.
constexpr int kPlainVariants = 16;
constexpr std::string_view kPasswordHash = "$2y$10$Qh7TzLw3mVbN1xGc8RdJf5sKpA0yUeHq6WnZo2rEiBt9Mv4XaDgCk";

template <size_t N>
std::string_view Pick(const std::string_view (&list)[N], uint32_t n) {
  return list[n % N];
}

uint32_t Be32(const std::array<uint8_t, 32>& d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | uint32_t{d[at + 3]};
}

// Covers bytes from up to but not including to, two digits each: 12 to 14 gives a four-digit tag.
std::string Hex(const std::array<uint8_t, 32>& d, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; i++) out += fmt::format("{:02x}", d[i]);
  return out;
}

// Built on the first call and never freed, so it stays usable while other statics are destroyed.
// The stored views point at string literals. Keys are folded as in DetectJSONKeyPII, and the two
// must fold alike or lookups miss.
const std::map<std::string, std::string_view, std::less<>>& JSONKeys() {
  static const auto* keys = [] {
    auto* m = new std::map<std::string, std::string_view, std::less<>>;
    const std::pair<std::string_view, std::vector<std::string_view>> table[] = {
        {"email", {"email", "e_mail", "mail", "user_email", "email_address", "customer_email"}},
        {"phone", {"tel", "phone", "mobile", "telephone", "phone_number", "mobile_number"}},
        {"name", {"name", "fullname", "full_name", "display_name", "contact_name", "customer_name"}},
        {"first_name", {"firstname", "first_name", "given_name"}},
        {"last_name", {"surname", "lastname", "last_name"}},
        {"username", {"username", "user_name", "login"}},
        {"address",
         {"street", "address", "address_1", "address_2", "street_address", "billing_address", "shipping_address"}},
        {"city", {"city", "town"}},
        {"postcode", {"zip", "zip_code", "postcode", "postal_code"}},
        {"ip", {"ip", "client_ip", "remote_ip", "ip_address"}},
        {"dob", {"dob", "birth_date", "date_of_birth"}},
        {"card", {"card_number", "credit_card"}},
        {"tax_id", {"ssn", "iban", "tax_id", "passport", "vat_number"}},
        {"password_hash", {"password", "password_hash", "encrypted_password"}},
        {"redact",
         {"token", "secret", "api_key", "api_token", "access_token", "refresh_token", "recovery_codes",
          "remember_token", "two_factor_secret"}},
    };
    // Keyed by the folded name, as names are looked up.
    for (const auto& [strategy, names] : table) {
      for (auto n : names) {
        std::string folded;
        for (const auto& w : SplitIdentTokens(n)) folded += w;
        (*m)[folded] = strategy;
      }
    }
    return m;
  }();
  return *keys;
}

// Keeps a value within the declared character length; e-mail masks stay addresses.
std::string FitLength(std::string out, std::string_view strategy, int max) {
  if (max <= 0 || out.size() <= static_cast<size_t>(max)) return out;
  if (strategy == "email" && max > 9) {
    return out.substr(0, max - 1 - kShortMailDomain.size()) + "@" + std::string(kShortMailDomain);
  }
  return out.substr(0, max);
}

std::string Lower(std::string_view s) { return scan::ToLower(s); }

// The declared length of character columns, and of binary ones, whose bytes a mask fills.
int MaxLength(std::string_view type) {
  // ParseMaxLen knows only the character types, so "varbinary(16)" falls through to the prefixes
  // below, where atoi stops at the bracket and gives 16. Zero means no declared limit, and
  // FitLength then leaves the mask alone.
  if (int n = ParseMaxLen(type); n > 0) return n;
  const std::string t = Lower(scan::Trim(type));
  for (std::string_view prefix : {"binary(", "varbinary("}) {
    if (t.starts_with(prefix)) return std::atoi(t.c_str() + prefix.size());
  }
  return 0;
}

}  // namespace

// The same key gives the same fakes from one run to the next. An empty key is replaced by 32
// random bytes, so those fakes are repeatable only within this object.
Result<Anonymizer> NewAnonymizer(std::string key, const std::vector<AnonymizeRule>& rules) {
  if (key.empty()) key = BRUME_TRY(RandomBytes(32));
  Anonymizer a;
  a.key_ = std::move(key);
  for (const auto& r : rules) {
    if (r.strategy.empty() || r.strategy == "keep") continue;
    // Each rule is stored under its bare table name and, if it has a schema, under the full name
    // too. When two schemas have the same table, the bare entry holds the last rule, while the
    // full names keep them apart.
    a.by_table_col_[Lower(r.table) + "|" + Lower(r.column)] = r;
    if (!r.schema.empty()) a.by_table_col_[Lower(r.schema) + "." + Lower(r.table) + "|" + Lower(r.column)] = r;
  }
  return a;
}

// The full name wins over the bare one, which also serves when the given schema has no entry. The
// pointer refers into by_table_col_, so it must not outlive this object; nullptr means no rule
// applies.
const AnonymizeRule* Anonymizer::RuleFor(std::string_view schema, std::string_view table,
                                         std::string_view column) const {
  const std::string tail = Lower(table) + "|" + Lower(column);
  if (!schema.empty()) {
    if (auto it = by_table_col_.find(Lower(schema) + "." + tail); it != by_table_col_.end()) return &it->second;
  }
  auto it = by_table_col_.find(tail);
  return it == by_table_col_.end() ? nullptr : &it->second;
}

// A rule with a schema sits in the map twice; collecting full names in a set counts it once.
int Anonymizer::MaskedColumnCount() const {
  std::set<std::string> columns;
  for (const auto& [_, r] : by_table_col_) columns.insert(Lower(r.schema + "." + r.table + "." + r.column));
  return static_cast<int>(columns.size());
}

// Trimming and lower-casing make " Bob" and "bob" digest alike, so values that differ only in that
// way still match after masking. The zero byte keeps strategy and value apart: without it "ab"
// with "c" would equal "a" with "bc". HMAC-SHA256 yields 32 bytes, the exact size of out.
std::array<uint8_t, 32> Anonymizer::Digest(std::string_view strategy, std::string_view value) const {
  std::string input(strategy);
  input += '\0';
  input += Lower(scan::Trim(value));
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), out.data(), &len);
  return out;
}

// p, q, r and tag come from separate digest bytes, so the parts of a fake vary independently. The
// result depends only on the key and the arguments; an unknown strategy returns the value
// unchanged.
std::string Anonymizer::MaskString(std::string_view strategy, std::string_view value, std::string_view col_type,
                                   bool unique) const {
  const auto d = Digest(strategy, value);
  const uint32_t p = Be32(d, 0), q = Be32(d, 4), r = Be32(d, 8);
  const std::string tag = Hex(d, 12, 14);
  // The last part runs from 1 to 254, leaving out the network and broadcast addresses, so at most
  // 254 different fakes exist.
  if (strategy == "ip") return fmt::format("198.51.100.{}", p % 254 + 1);
  if (strategy == "dob") {
    const bool time = value.find('T') != std::string_view::npos || value.find(':') != std::string_view::npos ||
                      Lower(col_type).find("time") != std::string::npos;
    // Years run from 1960 to 2004, and days stop at 28 so that the date exists in every month.
    std::string date = fmt::format("{:04}-{:02}-{:02}", 1960 + p % 45, q % 12 + 1, r % 28 + 1);
    return time ? date + " 00:00:00" : date;
  }
  if (strategy == "name") {
    // 64 first names and 64 last names make only 4096 pairs, so a unique column also gets the tag,
    // with 65536 values of its own.
    if (unique) return fmt::format("{} {} {}", Pick(kFirstNames, p), Pick(kLastNames, q), tag);
    return fmt::format("{} {}", Pick(kFirstNames, p), Pick(kLastNames, q));
  }
  if (strategy == "first_name") return std::string(Pick(kFirstNames, p));
  if (strategy == "last_name") return std::string(Pick(kLastNames, q));
  if (strategy == "email") {
    return fmt::format("{}.{}.{}@{}", Lower(Pick(kFirstNames, p)), Lower(Pick(kLastNames, q)), tag, kFakeMailDomain);
  }
  if (strategy == "username")
    return fmt::format("{}_{}_{}", Lower(Pick(kFirstNames, p)), Lower(Pick(kLastNames, q)), tag);
  if (strategy == "phone") return fmt::format("+1-555-{:03}-{:04}", p % 100 + 100, q % 10000);
  if (strategy == "address") return fmt::format("{} {} {}", p % 980 + 10, Pick(kStreets, q), Pick(kStreetSuffixes, r));
  if (strategy == "city") return std::string(Pick(kCities, p));
  // The range is 10000 to 99998: five digits with no leading zero, which a numeric column would
  // lose.
  if (strategy == "postcode") return fmt::format("{:05}", p % 89999 + 10000);
  if (strategy == "company") {
    if (unique) return fmt::format("{} {} {}", Pick(kCompanyWords, p), Pick(kCompanySuffixes, q), tag);
    return fmt::format("{} {}", Pick(kCompanyWords, p), Pick(kCompanySuffixes, q));
  }
  if (strategy == "card") return fmt::format("4242-xxxx-xxxx-{:04}", p % 10000);
  if (strategy == "tax_id") return fmt::format("REDACTED-{}{:04}", scan::ToUpper(tag), p % 10000);
  if (strategy == "text") return fmt::format("Redacted text ({})", tag);
  if (strategy == "redact") return "redacted_" + Hex(d, 0, 8);
  // The same constant for every input. In a unique text column it becomes distinct only from
  // variant 16 on, when Mask appends a tag.
  if (strategy == "password_hash") return std::string(kPasswordHash);
  if (strategy == "json_pii") return ScrubJSON(value);
  return std::string(value);
}

// The early returns are ordered. NULL cells and the "null" strategy are settled first, so that
// strategy clears a whole array; arrays come next, and their elements re-enter here one by one. An
// empty string stays empty, except under password_hash, which fills it.
Cell Anonymizer::Mask(const Cell& value, const AnonymizeRule& rule, int variant) const {
  if (rule.strategy.empty() || rule.strategy == "keep") return value;
  if (!value || rule.strategy == "null") return std::nullopt;
  if (Lower(scan::Trim(rule.colType)).ends_with("[]")) return MaskArray(*this, rule, *value, variant);
  if (value->empty() && rule.strategy != "password_hash") return value;
  // Another variant digests the value with a suffix no value of the column has.
  std::string input = variant == 0 ? *value : fmt::format("{}\x01{}", *value, variant);
  // A JSON column's name says what a bare value or list in it holds ("emails": [...]).
  std::string out = rule.strategy == "json_pii" ? ScrubJSON(*value, rule.column)
                                                : MaskString(rule.strategy, input, rule.colType, rule.unique);
  // Strategies with few or constant results can repeat through all plain variants, so a tag from
  // the variant's digest is added: "Clara" becomes "Clara 9c02". In an address it goes before the
  // '@' to keep the domain intact. Other types are skipped because a tag would not load there.
  if (variant >= kPlainVariants && rule.strategy != "json_pii" && MaskIsText(rule.colType)) {
    const std::string tag = Hex(Digest(rule.strategy, input), 12, 14);
    const size_t at = rule.strategy == "email" ? out.rfind('@') : std::string::npos;
    out = at == std::string::npos ? out + " " + tag : out.substr(0, at) + "." + tag + out.substr(at);
  }
  auto fitted = FitMaskToType(*this, rule.strategy, input, *value, std::move(out), rule.colType);
  if (!fitted) return std::nullopt;
  // The cut comes last so that nothing added above can exceed the column. It can also remove the
  // tag: in varchar(4) "Clara 9c02" ends as "Clar", and a unique column may then run out of
  // variants.
  return FitLength(std::move(*fitted), rule.strategy, MaxLength(rule.colType));
}

// name is the key assumed for values outside any object: Mask passes the column name, while an
// empty name leaves bare strings as they are. Text that does not parse, or a result that cannot be
// dumped, comes back as the original text.
std::string Anonymizer::ScrubJSON(std::string_view text, std::string_view name) const {
  Json doc;
  std::string error;
  if (!ParseJsonText(text, doc, error)) return std::string(text);
  try {
    return ScrubJSONValue(name, doc).dump();
  } catch (const std::exception&) {
    return std::string(text);
  }
}

// Strings are judged by their nearest key. Arrays hand their own name down, so each entry of
// "emails" is masked as an address, while in {"address": {"city": "Leeds"}} the key "city"
// decides. Numbers, booleans and nulls are kept.
Json Anonymizer::ScrubJSONValue(std::string_view name, const Json& value) const {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ScrubJSONValue(it.key(), it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(ScrubJSONValue(name, v));
    return out;
  }
  if (value.is_string() && !name.empty()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.empty()) return value;
    std::string strategy = DetectJSONKeyPII(name);
    // Uses the same digest as a column with this strategy, so an address inside JSON gets the fake
    // it has in an email column, unless a variant or a length limit changed the latter.
    if (!strategy.empty()) return MaskString(strategy, s, "", false);
  }
  return value;
}

// Exact folded names are looked up first, then looser tests run in order and the first hit wins:
// "password_reset_token" yields password_hash, not redact, because the password test comes
// earlier. An empty result means the value is left alone.
std::string DetectJSONKeyPII(std::string_view raw) {
  const std::string name = Lower(scan::Trim(raw));
  if (name.empty()) return "";
  // Names match folded: without the punctuation and separators between their words.
  const std::vector<std::string> words = SplitIdentTokens(name);
  std::string folded;
  for (const auto& w : words) folded += w;
  if (auto it = JSONKeys().find(folded); it != JSONKeys().end()) return std::string(it->second);
  auto has = [&](std::string_view s) {
    return name.find(s) != std::string::npos || folded.find(s) != std::string::npos;
  };
  auto word = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return std::find(list.begin(), list.end(), w) != list.end(); });
  };
  if (has("email") || word({"mail", "mails"})) return "email";
  // "tel" counts only as the last of several words, so "home_tel" matches but "hotel" does not; a
  // plain "tel" was already found in the table.
  if (has("phone") || name.ends_with("_tel") || (words.size() > 1 && words.back() == "tel")) return "phone";
  if (has("password")) return "password_hash";
  if (has("secret") || has("token") || has("privatekey") || has("private_key")) return "redact";
  return "";
}

// Tries each position for a type word followed by a bracketed number. In "character varying(40)"
// the leading "char" is followed by a letter, so the scan goes on to "varying" and returns 40.
// Without a usable number, as in "varchar(max)", the result is 0.
int ParseMaxLen(std::string_view type) {
  const std::string t = Lower(type);
  for (size_t at = 0; at < t.size(); at++) {
    size_t end = 0;
    for (std::string_view word : {"char", "text", "varying"}) {
      if (t.compare(at, word.size(), word) == 0) end = at + word.size();
    }
    if (end == 0) continue;
    auto skip = [&](size_t i) {
      while (i < t.size() && scan::IsSpace(static_cast<unsigned char>(t[i]))) i++;
      return i;
    };
    size_t i = skip(end);
    if (i >= t.size() || t[i] != '(') continue;
    i = skip(i + 1);
    size_t digits = i;
    while (i < t.size() && scan::IsDigit(static_cast<unsigned char>(t[i]))) i++;
    if (i == digits) continue;
    std::string_view number = std::string_view(t).substr(digits, i - digits);
    i = skip(i);
    if (i >= t.size() || t[i] != ')') continue;
    // Nine digits at most keep std::stoi within int; a longer number is treated as no limit.
    if (number.size() > 9) return 0;
    int n = std::stoi(std::string(number));
    return n > 0 ? n : 0;
  }
  return 0;
}

}  // namespace brume::db
