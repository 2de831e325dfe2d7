// Personal data planted where names alone hide it (a unique e-mail that a foreign key
// references, columns named mail, login, token, "E-Mail" and "Tel.", array elements, JSON
// nested in JSON) is all masked: the anonymised dump holds none of it, and it restores with
// every foreign key valid, the referencing columns masked exactly as the referenced ones.
#include "dump_fixture.h"

namespace brume::db {
namespace {

// Plants 25 people's data in columns with awkward names, arrays, nested JSON and on both sides of
// two foreign keys, then checks what detection proposes and what an anonymised dump contains. The
// PlantedPostgres fixture loads the data into a new database and opens a client on it for each
// test. The dump tests first search the text for planted values and then restore it into another
// database, where joins show whether both sides of each key were masked alike.
constexpr int kRows = 25;

// PlantedPerson fills the fields by position, so a new or moved field has to be changed in both
// places.
struct Person {
  std::string email, order_email, mail, login, token, e_mail, tel, array_a, array_b, json_mail, json_phone,
      person_email;
};

Person PlantedPerson(int i) {
  return {fmt::format("cust{}@realcorp.com", i),    fmt::format("cust{}@realcorp.com", i),
          fmt::format("mailcol{}@realcorp.com", i), fmt::format("plantlogin{}", i),
          fmt::format("planttoken{}xyz", i),        fmt::format("emailcol{}@realcorp.com", i),
          fmt::format("+44 7700 900{:03}", i),      fmt::format("arr{}a@realcorp.com", i),
          fmt::format("arr{}b@realcorp.com", i),    fmt::format("json{}@realcorp.com", i),
          fmt::format("+44 20 7946 {:04}", i),      fmt::format("person{}@realcorp.com", i)};
}

// order_email is left out because it equals email; the other 11 fields are searched for.
std::vector<std::string> Values(const Person& p) {
  return {p.email,   p.mail,    p.login,     p.token,      p.e_mail,      p.tel,
          p.array_a, p.array_b, p.json_mail, p.json_phone, p.person_email};
}

std::string Planting() {
  std::string sql = R"sql(
    CREATE TABLE customers (id serial PRIMARY KEY, email text NOT NULL UNIQUE, notes text);
    CREATE TABLE orders (id serial PRIMARY KEY, customer_email text NOT NULL REFERENCES customers (email), total int);
    CREATE TABLE accounts (id serial PRIMARY KEY, mail varchar(80), login text, token text NOT NULL, "E-Mail" text,
      "Tel." varchar(30), emails text[] NOT NULL, contact jsonb, bio text);
    CREATE TABLE people (email varchar(60) PRIMARY KEY, nickname text);
    CREATE TABLE visits (id serial PRIMARY KEY, person_email varchar(60) REFERENCES people (email));
  )sql";
  for (int i = 0; i < kRows; i++) {
    const Person p = PlantedPerson(i);
    sql += fmt::format("INSERT INTO customers (email, notes) VALUES ('{}', 'note {}');\n", p.email, i);
    // Two orders for each customer, so one masked e-mail has to be repeated identically in several
    // referencing rows. Person 3 gets the totals 3 and 103.
    sql += fmt::format("INSERT INTO orders (customer_email, total) VALUES ('{}', {}), ('{}', {});\n", p.order_email, i,
                       p.order_email, i + 100);
    // Doubled braces become single ones in fmt. The JSON puts the e-mail one object deep and the
    // phone in an array inside that object, next to a plan that has to survive. The token column
    // is NOT NULL, so it cannot be masked with NULL.
    sql += fmt::format(
        "INSERT INTO accounts (mail, login, token, \"E-Mail\", \"Tel.\", emails, contact, bio) VALUES ('{}', '{}', "
        "'{}', '{}', '{}', ARRAY['{}', '{}'], '{{\"contact\": {{\"mail\": \"{}\", \"phones\": [\"{}\"]}}, "
        "\"plan\": \"gold\"}}', 'likes tea');\n",
        p.mail, p.login, p.token, p.e_mail, p.tel, p.array_a, p.array_b, p.json_mail, p.json_phone);
    // The people row comes before the visit that references it.
    sql += fmt::format("INSERT INTO people VALUES ('{}', 'nick{}');\n", p.person_email, i);
    sql += fmt::format("INSERT INTO visits (person_email) VALUES ('{}');\n", p.person_email);
  }
  return sql;
}

// The domain is searched for separately, so an e-mail of which only the first part was changed is
// found too.
void ExpectNothingPlanted(const std::string& dump) {
  for (int i = 0; i < kRows; i++) {
    for (const std::string& v : Values(PlantedPerson(i))) EXPECT_EQ(dump.find(v), std::string::npos) << v;
  }
  EXPECT_EQ(dump.find("realcorp"), std::string::npos);
}

class PlantedPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    pg_.Psql("postgres", "CREATE DATABASE " + src_);
    pg_.Psql(src_, Planting());
    cfg_ = ServerConfig(pg_.server, "postgres", src_);
    cfg_.ssl_mode = "disable";
    auto opened = OpenPostgres(Context::Background(), nullptr, cfg_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use client_
    // without checking it.
    ASSERT_TRUE(opened) << opened.error().Message();
    client_ = std::move(*opened);
  }

  // Restores the dump into a new database and checks every reference there.
  void ExpectRestoresWithValidKeys(const std::string& dump, const std::string& suffix) {
    // Each caller passes its own suffix, which keeps the target database apart from the source.
    const std::string dst = src_ + suffix;
    pg_.Psql("postgres", "CREATE DATABASE " + dst);
    Config into = cfg_;
    into.database = dst;
    auto target = OpenPostgres(Context::Background(), nullptr, into);
    ASSERT_TRUE(target) << target.error().Message();
    Restore(**target, dump, {.wrapTransaction = true});
    // Expects 50|25|25|25: two orders for each of 25 customers still join, the masked customer
    // e-mails stay distinct, each visit finds its person, and no array lost an element.
    EXPECT_EQ(pg_.Psql(dst,
                       "SELECT (SELECT count(*) FROM orders o JOIN customers c ON c.email = o.customer_email), "
                       "(SELECT count(DISTINCT email) FROM customers), "
                       "(SELECT count(*) FROM visits v JOIN people p ON p.email = v.person_email), "
                       "(SELECT count(*) FROM accounts WHERE cardinality(emails) = 2)"),
              fmt::format("{}|{}|{}|{}\n", 2 * kRows, kRows, kRows, kRows));
    EXPECT_EQ(pg_.Psql(dst, "SELECT count(*) FROM customers WHERE email LIKE '%@example-mail.test'"),
              fmt::format("{}\n", kRows));
    // The contact document keeps its shape: the plan is untouched while the nested e-mail is
    // replaced.
    EXPECT_EQ(pg_.Psql(dst, "SELECT contact->>'plan', contact->'contact'->>'mail' LIKE '%.test' FROM accounts LIMIT 1"),
              "gold|t\n");
    const std::string constraints =
        "SELECT count(*) FROM pg_constraint WHERE contype IN ('f', 'p', 'u') AND convalidated AND connamespace = "
        "'public'::regnamespace";
    // Foreign, primary and unique keys are counted on both sides, so a key that the dump left out
    // makes the numbers differ.
    EXPECT_EQ(pg_.Psql(dst, constraints), pg_.Psql(src_, constraints));
  }

  // Members are destroyed in reverse order, so client_ goes before pg_; keep pg_ declared first.
  Pg pg_;
  const std::string src_ = "brume_planted_" + NewID();
  Config cfg_;
  std::unique_ptr<Client> client_;
};

TEST_F(PlantedPostgres, DetectionOffersEveryPlantedColumnAndNamesFreeText) {
  auto plan = DetectAnonymizePlan(Context::Background(), *client_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<std::string> proposed;
  for (const auto& r : plan->rules) proposed.push_back(r.table + "." + r.column + "=" + r.strategy);
  // Sorted by table and column with capitals ahead of small letters, so "E-Mail" and "Tel."
  // precede contact. The token is redacted, and the foreign key column customer_email is offered
  // like the column it references.
  EXPECT_EQ(proposed,
            (std::vector<std::string>{"accounts.E-Mail=email", "accounts.Tel.=phone", "accounts.contact=json_pii",
                                      "accounts.emails=email", "accounts.login=username", "accounts.mail=email",
                                      "accounts.token=redact", "customers.email=email", "orders.customer_email=email",
                                      "people.email=email", "people.nickname=username", "visits.person_email=email"}));
  std::vector<std::string> unchecked;
  for (const auto& t : plan->unchecked) {
    for (const auto& c : t.columns) unchecked.push_back(t.table + "." + c);
  }
  // These text columns get no rule but are reported, so that a person can look at them; the
  // integer column orders.total is in neither list.
  EXPECT_EQ(unchecked, (std::vector<std::string>{"accounts.bio", "customers.notes"}));
}

TEST_F(PlantedPostgres, AnonymisedDumpHoldsNoPlantedValueAndRestores) {
  StringSink sink;
  auto result = Dump(*client_, sink, {.anonymize = true});
  ASSERT_TRUE(result) << result.error().Message();
  ExpectNothingPlanted(sink.text);
  ExpectRestoresWithValidKeys(sink.text, "_copy");
}

// A rule taken off one side of a foreign key still masks both sides alike.
TEST_F(PlantedPostgres, ReferencesFollowTheReferencedColumnsRule) {
  auto plan = DetectAnonymizePlan(Context::Background(), *client_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<AnonymizeRule> rules;
  for (const auto& r : plan->rules) {
    // Drops the rule of a referencing column, orders.customer_email, and that of a referenced one,
    // people.email, which leaves 10 of 12. Masking therefore has to cross one foreign key in each
    // direction.
    if (r.column != "customer_email" && !(r.table == "people" && r.column == "email")) rules.push_back(r);
  }
  StringSink sink;
  auto result = Dump(*client_, sink, {.anonymize = true, .anonymizeRules = rules});
  ASSERT_TRUE(result) << result.error().Message();
  ExpectNothingPlanted(sink.text);
  // The joins on both keys would come up short if the column without a rule kept its values or was
  // masked differently from its partner.
  ExpectRestoresWithValidKeys(sink.text, "_rules");
}

}  // namespace
}  // namespace brume::db
