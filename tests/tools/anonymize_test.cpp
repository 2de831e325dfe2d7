// Anonymiser: which columns detection proposes and what masking makes of values.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sqltext/sqltext_scan.h"
#include "tools/anonymize.h"

namespace brume::db {
namespace {

// Checks the anonymiser from column detection to the masked cell. Detection cases hand a table
// name and a column to DetectColumnPII and compare the proposed strategy and reason. Masking cases
// build an Anonymizer under a fixed key and pass values through MaskString, Mask, ScrubJSON or
// DistinctMasks. Expected masks are given as patterns or computed by a second call on the same
// Anonymizer, so an expectation holds only while equal input under one key gives an equal mask.
ColumnInfo Col(std::string name, std::string type, bool nullable = false, bool auto_increment = false) {
  return ColumnInfo{
      .name = std::move(name), .type = std::move(type), .nullable = nullable, .autoIncrement = auto_increment};
}

// With no rules given, a test names the strategy or passes a rule with each call, so the key alone
// sets one Anonymizer's masks apart from another's.
Anonymizer Make(std::string key, std::vector<AnonymizeRule> rules = {}) {
  auto a = NewAnonymizer(std::move(key), rules);
  EXPECT_TRUE(a);
  return *a;
}

TEST(AnonymizeDetect, ColumnsByNameTypeAndTable) {
  // An empty strategy with an empty reason means that detection leaves the column alone.
  struct Case {
    std::string table;
    ColumnInfo column;
    std::string strategy, reason;
  };
  // Many rows differ from a neighbour in one respect, to show what decides. "name" is proposed in
  // users and customer_profiles but not in products, and "payload" in webhook_events but not in
  // orders. "cellphone" needs a text type while "phone" also counts as a bigint. A nullable
  // api_token is nulled, but one that must hold a value is redacted instead. An auto-increment
  // column is left alone even when it is called email.
  const Case cases[] = {
      {"orders", Col("customer_email", "text"), "email", "email address"},
      {"orders", Col("billing_email_address", "varchar(100)"), "email", "email address"},
      {"orders", Col("emailed_at", "timestamp"), "", ""},
      {"users", Col("phone", "bigint"), "phone", "phone column"},
      {"users", Col("phone", "varchar(20)"), "phone", "phone number"},
      {"users", Col("cellphone", "text"), "phone", "phone number"},
      {"users", Col("cellphone", "integer"), "", ""},
      {"users", Col("home_tel", "text"), "phone", "phone number"},
      {"users", Col("home_tel", "int"), "phone", "phone column"},
      {"users", Col("name", "text"), "name", "person table name"},
      {"customer_profiles", Col("name", "text"), "name", "person table name"},
      {"Staff", Col("name", "text"), "name", "person table name"},
      {"products", Col("name", "text"), "", ""},
      {"accounts", Col("company", "text"), "company", "company name"},
      {"orders", Col("company", "text"), "", ""},
      {"webhook_events", Col("payload", "text"), "json_pii", "JSON column (scrubs PII keys)"},
      {"orders", Col("payload", "text"), "", ""},
      {"orders", Col("extra", "jsonb"), "json_pii", "JSON column (scrubs PII keys)"},
      {"users", Col("api_token", "text", true), "null", "secret/token (nulled)"},
      {"users", Col("api_token", "text", false), "redact", "secret/token"},
      {"users", Col("is_email_verified", "boolean"), "", ""},
      {"users", Col("email", "text", false, true), "", ""},
      {"users", Col("date_of_birth", "date"), "dob", "date of birth"},
      {"users", Col("password", "varchar(255)"), "password_hash", "password hash"},
      {"users", Col("first_name", "text"), "first_name", "first name"},
      {"users", Col("surname", "text"), "last_name", "last name"},
      {"users", Col("username", "text"), "username", "username"},
      {"logins", Col("remote_ip", "inet"), "ip", "IP address"},
      {"users", Col("street", "text"), "address", "street address"},
      {"users", Col("town", "text"), "city", "city"},
      {"users", Col("zip_code", "text"), "postcode", "postal code"},
      {"users", Col("card_number", "text"), "card", "payment card"},
      {"users", Col("iban", "text"), "tax_id", "sensitive ID"},
      {"users", Col("notes", "text"), "", ""},
      // Names are matched folded (case, punctuation and separators dropped) and in the plural.
      {"accounts", Col("E-Mail", "text"), "email", "email address"},
      {"accounts", Col("eMail", "varchar(80)"), "email", "email address"},
      {"accounts", Col("mail", "text"), "email", "email address"},
      {"accounts", Col("contact_mail", "text"), "email", "email address"},
      {"accounts", Col("emails", "text[]"), "email", "email address"},
      {"accounts", Col("Tel.", "varchar(30)"), "phone", "phone number"},
      {"accounts", Col("phones", "text[]"), "phone", "phone number"},
      {"accounts", Col("login", "text"), "username", "username"},
      {"accounts", Col("Login-Name", "text"), "username", "username"},
      {"accounts", Col("token", "text", false), "redact", "secret/token"},
      {"accounts", Col("session_token", "text", true), "null", "secret/token (nulled)"},
      {"accounts", Col("First Name", "text"), "first_name", "first name"},
      {"accounts", Col("last_login", "timestamp"), "", ""},
      {"accounts", Col("mail_count", "integer"), "", ""},
  };
  for (const Case& c : cases) {
    // The trace names table, column and type, because the expectations below print only the two
    // strings they compare.
    SCOPED_TRACE(c.table + "." + c.column.name + " " + c.column.type);
    auto [strategy, reason] = DetectColumnPII(c.table, c.column);
    EXPECT_EQ(strategy, c.strategy);
    EXPECT_EQ(reason, c.reason);
  }
  // Tokens are cut at hyphens and underscores and put in lower case. A digit does not start a new
  // token, so "addr2" stays whole.
  EXPECT_EQ(SplitIdentTokens("Billing-EMAIL_addr2"), (std::vector<std::string>{"billing", "email", "addr2"}));
}

TEST(AnonymizeMask, LengthsAndJSONKeys) {
  // Only character types yield a length. The numbers in int(11) and decimal(10,2) do not count
  // characters, so they give 0, as does text, which has no limit. Upper case and blanks around the
  // bracket make no difference.
  const std::pair<std::string, int> lengths[] = {{"varchar(255)", 255}, {"character varying(64)", 64},
                                                 {"CHAR ( 2 )", 2},     {"text", 0},
                                                 {"int(11)", 0},        {"decimal(10,2)", 0}};
  for (const auto& [type, want] : lengths) EXPECT_EQ(ParseMaxLen(type), want) << type;
  // A JSON key has no type or nullability to go by, so its name alone decides.
  // "password_reset_token" holds both a password word and a token word, and the password wins. An
  // unknown or empty name gives an empty strategy.
  const std::pair<std::string, std::string> keys[] = {{"Email", "email"},
                                                      {" email ", "email"},
                                                      {"billing_email", "email"},
                                                      {"password_reset_token", "password_hash"},
                                                      {"session_secret", "redact"},
                                                      {"home_tel", "phone"},
                                                      {"age", ""},
                                                      {"", ""}};
  for (const auto& [name, want] : keys) EXPECT_EQ(DetectJSONKeyPII(name), want) << name;
}

// Equal input must give equal output under one key, or a value stored in two tables would no
// longer match after masking.
TEST(AnonymizeMask, DeterministicUnderAKeyAndFreshUnderAnother) {
  Anonymizer a = Make("key-one");
  Anonymizer b = Make("key-two");
  // This address differs from the one on the next line in case and outer blanks only. Both must
  // give one mask, so the value is folded before the mask is derived from it.
  const std::string m = a.MaskString("email", "  Alice.Smith@Corp.com ", "", false);
  EXPECT_EQ(m, a.MaskString("email", "alice.smith@corp.com", "", false));
  EXPECT_NE(m, b.MaskString("email", "alice.smith@corp.com", "", false));
  // One input under two strategies gives two masks, so a masked name does not reveal that a masked
  // company had the same source value.
  EXPECT_NE(a.MaskString("name", "x", "", false), a.MaskString("company", "x", "", false));
  EXPECT_TRUE(m.ends_with("@" + std::string(kFakeMailDomain)));
  auto random = NewAnonymizer("", {});
  ASSERT_TRUE(random);
  EXPECT_NE(random->MaskString("email", "alice.smith@corp.com", "", false), m);
}

// Each strategy has a fixed shape that other programs can still parse. The patterns describe that
// shape without pinning the fake value itself.
TEST(AnonymizeMask, Shapes) {
  Anonymizer a = Make("shapes");
  struct Case {
    std::string strategy, value, type;
    bool unique;
    std::string pattern;
  };
  // A dob keeps a time part when the value or the column type has one, always as midnight, and its
  // day stops at 28 so that the date exists in each month. A name in a unique column gains four
  // hex digits. The password hash is 7 characters of prefix and 53 more, 60 in all.
  const Case cases[] = {
      {"phone", "+44 20 7946 0958", "", false, R"(\+1-555-1\d\d-\d{4})"},
      {"ip", "10.1.2.3", "", false, R"(198\.51\.100\.(\d+))"},
      {"dob", "1980-05-01T10:00:00", "", false, R"((19[6-9]\d|200[0-4])-\d\d-(0[1-9]|1\d|2[0-8]) 00:00:00)"},
      {"dob", "1980-05-01", "timestamp", false, R"(\d{4}-\d\d-\d\d 00:00:00)"},
      {"dob", "1980-05-01", "date", false, R"(\d{4}-\d\d-\d\d)"},
      {"name", "Jane Roe", "", true, R"([A-Z][a-z]+ [A-Z][a-z]+ [0-9a-f]{4})"},
      {"name", "Jane Roe", "", false, R"([A-Z][a-z]+ [A-Z][a-z]+)"},
      {"postcode", "SW1A 1AA", "", false, R"([1-9]\d{4})"},
      {"card", "4111 1111 1111 1111", "", false, R"(4242-xxxx-xxxx-\d{4})"},
      {"tax_id", "123-45-6789", "", false, R"(REDACTED-[0-9A-F]{4}\d{4})"},
      {"redact", "tok", "", false, R"(redacted_[0-9a-f]{16})"},
      {"password_hash", "hunter2", "", false, R"(\$2y\$10\$[A-Za-z0-9]{53})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy + " " + c.value);
    const std::string m = a.MaskString(c.strategy, c.value, c.type, c.unique);
    // The match holds iterators into m, so m has to be a named string that outlives it.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(m, match, std::regex(c.pattern))) << m;
    // The pattern takes any run of digits as the last part. The numeric check narrows it to 1 to
    // 254, which leaves out the network and broadcast addresses .0 and .255.
    if (c.strategy == "ip") {
      EXPECT_GE(std::stoi(match[1]), 1);
      EXPECT_LE(std::stoi(match[1]), 254);
    }
  }
}

// Mask works on whole cells: std::nullopt is SQL NULL, and the rule's column type limits the
// length and form of the result.
TEST(AnonymizeMask, NullsEmptiesLengthsAndTypes) {
  Anonymizer a = Make("cells");
  // Builds a rule without table or column names, which Mask does not need here. An empty type sets
  // no limit, and nullable is on by default so that a mask may fall back to NULL.
  auto rule = [](std::string strategy, std::string type, bool nullable = true) {
    return AnonymizeRule{.colType = std::move(type), .strategy = std::move(strategy), .nullable = nullable};
  };
  // NULL stays NULL whatever the strategy, so masking does not turn a missing value into a present
  // one.
  EXPECT_EQ(a.Mask(std::nullopt, rule("email", "")), std::nullopt);
  EXPECT_EQ(a.Mask(std::string("x@y.z"), rule("null", "")), std::nullopt);
  EXPECT_EQ(a.Mask(std::string("x@y.z"), rule("keep", "")), "x@y.z");
  // An empty text has nothing to hide and stays empty. The password hash is the exception: it is
  // made even for an empty value and has its full 60 characters.
  EXPECT_EQ(a.Mask(std::string(""), rule("email", "")), "");
  EXPECT_EQ(a.Mask(std::string(""), rule("password_hash", ""))->size(), 60u);

  const std::string address = "someone.with.a.long.address@example.org";
  // The mask is shortened to fit varchar(20) and still has to look like an address. The short
  // domain "@m.test" takes 7 characters and leaves 13 for the part before it.
  Cell cut = a.Mask(address, rule("email", "varchar(20)"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 20u);
  EXPECT_TRUE(cut->ends_with("@m.test")) << *cut;
  // With only 8 characters the length is what counts, and nothing is promised about the shape.
  EXPECT_EQ(a.Mask(address, rule("email", "varchar(8)"))->size(), 8u);

  // Masks reshaped for columns that are not text.
  struct Case {
    std::string strategy, type, pattern;
  };
  // The phone mask +1-555-1dd-dddd has 11 digits, which fit a bigint as 1555 and seven more. They
  // do not fit an int or a smallint, so those get a shorter number. numeric(4,2) leaves 4 - 2 = 2
  // digits before the point. A jsonb cell must be valid JSON, so the name comes back in double
  // quotes.
  const Case cases[] = {
      {"phone", "bigint", R"(1555\d{7})"},
      {"phone", "int", R"(\d{1,10})"},
      {"phone", "smallint", R"(\d{1,5})"},
      {"email", "numeric(4,2)", R"(\d{1,2})"},
      {"email", "date", R"(\d{4}-\d\d-\d\d)"},
      {"email", "datetime", R"(\d{4}-\d\d-\d\d 00:00:00)"},
      {"name", "time", R"(\d\d:\d\d:\d\d)"},
      {"name", "uuid", R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"},
      {"name", "inet", R"(198\.51\.100\.\d+)"},
      {"name", "jsonb", R"("[A-Z][a-z]+ [A-Z][a-z]+")"},
      {"name", "year", R"((19[6-9]\d|200[0-4]))"},
      {"name", "boolean", R"(true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy + " in " + c.type);
    Cell m = a.Mask(std::string("true"), rule(c.strategy, c.type));
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::regex_match(*m, std::regex(c.pattern))) << *m;
    // Ten digits can reach 9999999999, so the pattern alone does not prove that the number fits
    // the column.
    if (c.type == "int") {
      EXPECT_LE(std::stoll(*m), 2147483647);
    }
    // The same goes for five digits, which reach 99999.
    if (c.type == "smallint") {
      EXPECT_LE(std::stoll(*m), 32767);
    }
  }
  // "mood" stands for a type that masking does not know, such as an enum, where a made-up text
  // would be refused. Its array fits no better, while an array of text does.
  EXPECT_FALSE(MaskFitsType("mood"));
  EXPECT_FALSE(MaskFitsType("mood[]"));
  EXPECT_TRUE(MaskFitsType("text[]"));
  // Since no mask fits the type and the rule allows NULL, the cell becomes NULL instead of keeping
  // "happy".
  EXPECT_EQ(a.Mask(std::string("happy"), rule("name", "mood")), std::nullopt);
}

// PostgreSQL arrays are masked element by element; NULL elements, the braces and the order stay.
TEST(AnonymizeMask, ArrayElements) {
  Anonymizer a = Make("arrays");
  const AnonymizeRule emails{.colType = "text[]", .strategy = "email"};
  // Masks one element as a plain text cell. The array expectations are put together from these
  // results, so an element must get the same mask as the same value in an ordinary column.
  auto one = [&](std::string_view v) { return a.Mask(std::string(v), {.colType = "text", .strategy = "email"}); };
  struct Case {
    std::string in;
    Cell want;
  } cases[] = {
      {"{a@b.c,b@c.d}", "{\"" + *one("a@b.c") + "\",\"" + *one("b@c.d") + "\"}"},
      {"{\"x y@z.w\",NULL,\"\"}", "{\"" + *one("x y@z.w") + "\",NULL,\"\"}"},
      {"{\"q\\\"t@e.st\"}", "{\"" + *one("q\"t@e.st") + "\"}"},
      {"{{a@b.c},{b@c.d}}", "{{\"" + *one("a@b.c") + "\"},{\"" + *one("b@c.d") + "\"}}"},
      {"[0:0]={a@b.c}", "[0:0]={\"" + *one("a@b.c") + "\"}"},
      {"{}", "{}"},
      {"not an array", std::nullopt},
      {"{a@b.c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(a.Mask(c.in, emails), c.want) << c.in;
  // The length in character varying(3)[] holds for each element, so both phone masks are cut to
  // their first three characters, "+1-".
  EXPECT_EQ(a.Mask(std::string("{5,6}"), {.colType = "character varying(3)[]", .strategy = "phone"}),
            "{\"+1-\",\"+1-\"}");
  EXPECT_TRUE(IsFreeTextType("text[]"));
  EXPECT_TRUE(IsFreeTextType("character varying(20)"));
  EXPECT_FALSE(IsFreeTextType("bytea"));
  EXPECT_FALSE(IsFreeTextType("jsonb"));
  EXPECT_FALSE(IsFreeTextType("integer"));
}

TEST(AnonymizeMask, ScrubsOnlyPersonalMembersOfJSON) {
  Anonymizer a = Make("json");
  // Taken from MaskString, so a value inside JSON must get the same mask as one in an email
  // column.
  const std::string email = a.MaskString("email", "a@b.c", "", false);
  const std::string m1 = a.MaskString("email", "m1@b.c", "", false);
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"user":{"email":"a@b.c","age":41},"tags":["a@b.c"]})",
       R"({"tags":["a@b.c"],"user":{"age":41,"email":")" + email + R"("}})"},
      {R"({"emails":["m1@b.c"]})", R"({"emails":[")" + m1 + R"("]})"},
      {R"(["a@b.c"])", R"(["a@b.c"])"},
      {R"({"email": broken)", R"({"email": broken)"},
      // Nested objects, names matched folded, and lists under a personal name.
      {R"({"contact":{"mail":"a@b.c","E-Mail":"m1@b.c","plan":"gold"}})",
       R"({"contact":{"E-Mail":")" + m1 + R"(","mail":")" + email + R"(","plan":"gold"}})"},
      {R"({"contacts":[{"mail":"a@b.c"}]})", R"({"contacts":[{"mail":")" + email + R"("}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(a.ScrubJSON(c.in), c.want) << c.in;
  // A JSON column's own name says what a bare list in it holds.
  EXPECT_EQ(a.Mask(std::string(R"(["m1@b.c"])"), {.column = "emails", .colType = "jsonb", .strategy = "json_pii"}),
            R"([")" + m1 + R"("])");
  // The same list in a column called tags has no personal name to go by and is left as it is.
  EXPECT_EQ(a.Mask(std::string(R"(["m1@b.c"])"), {.column = "tags", .colType = "jsonb", .strategy = "json_pii"}),
            R"(["m1@b.c"])");
  // Words count whole: "contact_mail" has the word mail, but "mailbox_size" does not.
  struct Key {
    std::string name, strategy;
  } keys[] = {{"Mail", "email"}, {"e-mail", "email"},   {"contact_mail", "email"}, {"login", "username"},
              {"Tel.", "phone"}, {"home_tel", "phone"}, {"mailbox_size", ""},      {"plan", ""}};
  for (const Key& k : keys) EXPECT_EQ(DetectJSONKeyPII(k.name), k.strategy) << k.name;
}

TEST(AnonymizeMask, RulesByTableAndSchema) {
  Anonymizer a = Make("rules", {{.schema = "public", .table = "users", .column = "email", .strategy = "email"},
                                {.table = "orders", .column = "note", .strategy = "text"},
                                {.table = "orders", .column = "kept", .strategy = "keep"}});
  // The "keep" rule masks nothing, so only two of the three rules count.
  EXPECT_EQ(a.MaskedColumnCount(), 2);
  // Table and column names are looked up without regard to case. The next lookup finds the rule
  // even though its schema differs from the one asked for.
  ASSERT_NE(a.RuleFor("public", "Users", "EMAIL"), nullptr);
  ASSERT_NE(a.RuleFor("other", "users", "email"), nullptr);
  EXPECT_EQ(a.RuleFor("", "orders", "note")->strategy, "text");
  // A "keep" rule looks the same to the caller as no rule at all.
  EXPECT_EQ(a.RuleFor("", "orders", "kept"), nullptr);

  // Empty and false fields are left out of the JSON and read back as such.
  const AnonymizeRule manual{.table = "orders", .column = "memo", .strategy = "text", .reason = "manual"};
  const Json j = manual;
  // The schema is written even when it is empty, while the column type and the two flags do not
  // appear. Keys come in alphabetical order, which makes the text comparable.
  EXPECT_EQ(j.dump(), R"({"column":"memo","reason":"manual","schema":"","strategy":"text","table":"orders"})");
  const auto back = j.get<AnonymizeRule>();
  // The rule read back is compared through its JSON form, which covers the fields that were
  // written.
  EXPECT_EQ(Json(back), j);
}

// Fake values from short lists collide; a unique column still gets one value per input,
// the same one each time the input comes again.
TEST(AnonymizeMask, UniqueColumnsKeepDistinctValues) {
  Anonymizer a = Make("unique");
  // One DistinctMasks serves the whole test, because a repeated input can only be recognised by
  // the object that saw it first.
  DistinctMasks masks(a);
  const AnonymizeRule city{.table = "t", .column = "c", .colType = "varchar(12)", .strategy = "city", .unique = true};
  std::set<std::string> seen;
  for (int i = 0; i < 40; i++) {
    auto m = masks.Mask(std::to_string(i), city);
    ASSERT_TRUE(m) << m.error().Message();
    // Masks are compared in lower case, since a unique index that ignores case would reject two
    // that differ only in case.
    EXPECT_TRUE(seen.insert(scan::ToLower(**m)).second) << **m;
  }
  // Input 7 was already masked in the loop above, so this asks for a value that is in use and must
  // get it back, not a fresh one.
  EXPECT_EQ(*masks.Mask(std::string("7"), city), *masks.Mask(std::string("7"), city));
  // One character cannot give 100 distinct values, so this column must run out.
  const AnonymizeRule tiny{.table = "t", .column = "d", .colType = "char(1)", .strategy = "city", .unique = true};
  // Starts as a success holding NULL so that the loop condition lets the first round run.
  Result<Cell> last = Cell();
  // The loop ends at the first failure, which leaves that error in last.
  for (int i = 0; i < 100 && last; i++) last = masks.Mask(std::to_string(i), tiny);
  ASSERT_FALSE(last);
  // Running out is an error that names the column and its type, because a repeated value would
  // break the unique constraint on loading.
  EXPECT_EQ(last.error().Message(), "no distinct masked value left for unique column t.d (char(1))");
}

}  // namespace
}  // namespace brume::db
