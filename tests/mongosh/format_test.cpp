/*
 * Checks the ways a Value is turned into text or BSON and back. Format writes shell syntax,
 * compact or indented, and ParseValue must read either layout back to an equal value. Canonical
 * writes compact JSON with the type spelled out, for FromCanonical to restore. The last test
 * starts from a BSON document, for kinds that server data can hold, and takes it through both
 * conversions.
 */
#include "mongosh/format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "mongosh/literal.h"

namespace brume::mongosh {
namespace {

// The data is raw bytes, not base64 or hex. A literal passed here ends at its first zero byte, so
// the test data has none.
Value Bin(uint8_t subtype, std::string data) {
  Value v;
  v.kind = Kind::kBinary;
  v.subtype = subtype;
  v.text = std::move(data);
  return v;
}

// Sixteen bytes is the length a UUID needs: with subtype 4 this prints as UUID(…), while two bytes
// of the same subtype fall back to BinData.
const std::string kSixteen = "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef";

TEST(Format, Scalars) {
  Value regex;
  regex.kind = Kind::kRegex;
  regex.text = "a/b";
  regex.options = "i";
  Value ts;
  ts.kind = Kind::kTimestamp;
  ts.t = 7;
  ts.i = 1;
  Value undefined;
  undefined.kind = Kind::kUndefined;
  Value dec;
  dec.kind = Kind::kDecimal128;
  // The decimal keeps its trailing zero, so -12.50 must not print as -12.5.
  bson_decimal128_from_string("-12.50", &dec.decimal);
  // A double always shows that it is one: 5 prints as 5.0, while the int32 prints as 5. Exponents
  // appear at 1000000 and at 0.00001, but not at 123456 or 0.0001. A byte that is not valid UTF-8
  // becomes U+FFFD, and a date before 1970 counts back from the epoch, so -1 ms is the last
  // millisecond of 1969.
  const std::pair<Value, std::string> cases[] = {
      {Value::Null(), "null"},
      {undefined, "null"},
      {Value::Bool(true), "true"},
      {Value::Int64(5), "NumberLong('5')"},
      {Value::Int32(5), "5"},
      {Value::Int32(-5), "-5"},
      {Value::Double(5), "5.0"},
      {Value::Double(1000000), "1e+06"},
      {Value::Double(0.00001), "1e-05"},
      {Value::Double(0.0001), "0.0001"},
      {Value::Double(123456), "123456.0"},
      {Value::Double(123456.7), "123456.7"},
      {Value::Double(1.5e-5), "1.5e-05"},
      {Value::Double(1e100), "1e+100"},
      {Value::Double(-0.0), "-0.0"},
      {Value::Double(std::numeric_limits<double>::infinity()), "Infinity"},
      {Value::Double(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {Value::Double(std::nan("")), "NaN"},
      {dec, "NumberDecimal('-12.50')"},
      {Value::String("it's"), "'it\\'s'"},
      {Value::String("a\tb"), "'a\\tb'"},
      {Value::String("\x01"), "'\\u0001'"},
      {Value::String("\x7f"), "'\x7f'"},
      {Value::String("é"), "'é'"},
      {Value::String("back\\slash"), "'back\\\\slash'"},
      {Value::String("bad\xff"), "'bad\xEF\xBF\xBD'"},
      {Value::ObjectId("\x50\x7f\x1f\x77\xbc\xf8\x6c\xd7\x99\x43\x90\x11"), "ObjectId('507f1f77bcf86cd799439011')"},
      {Value::DateTime(0), "ISODate('1970-01-01T00:00:00.000Z')"},
      {Value::DateTime(-1), "ISODate('1969-12-31T23:59:59.999Z')"},
      {Value::DateTime(1714551630123), "ISODate('2024-05-01T08:20:30.123Z')"},
      {ts, "Timestamp({ t: 7, i: 1 })"},
      {regex, "/a/b/i"},
      {Bin(4, kSixteen), "UUID('01234567-89ab-cdef-0123-456789abcdef')"},
      {Bin(3, kSixteen), "BinData(3, 'ASNFZ4mrze8BI0VniavN7w==')"},
      {Bin(4, "\x01\x02"), "BinData(4, 'AQI=')"},
      {Bin(0, ""), "BinData(0, '')"},
      {Value{.kind = Kind::kMinKey}, "MinKey()"},
      {Value{.kind = Kind::kMaxKey}, "MaxKey()"},
      {Value::Doc(), "{}"},
      {Value::Array(), "[]"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(Format(value, false), want);
}

TEST(Format, Layouts) {
  Value doc = Value::Doc({{"a", Value::Int32(1)},
                          {"b", Value::String("x")},
                          {"c", Value::Array({Value::Int32(1), Value::Int32(2)})},
                          {"d", Value::Doc()}});
  EXPECT_EQ(Format(doc, false), "{ a: 1, b: 'x', c: [ 1, 2 ], d: {} }");
  // With true, each member gets its own line, two spaces deeper per level. Empty documents and
  // arrays stay on one line, as the next cases show.
  EXPECT_EQ(Format(Value::Doc({{"a", Value::Int32(1)}, {"b", Value::String("x")}}), true), "{\n  a: 1,\n  b: 'x'\n}");
  EXPECT_EQ(Format(Value::Doc({{"n", Value::Doc({{"m", Value::Int32(1)}})}}), true), "{\n  n: {\n    m: 1\n  }\n}");
  EXPECT_EQ(Format(Value::Doc({{"l", Value::Array({Value::Int32(1), Value::Doc()})}}), true),
            "{\n  l: [\n    1,\n    {}\n  ]\n}");
  // A name is quoted only when it could not be read back bare, so _id and $set stay plain while a
  // space, a leading digit or a quote forces quotes.
  EXPECT_EQ(Format(Value::Doc({{"first name", Value::Int32(1)},
                               {"_id", Value::Int32(2)},
                               {"$set", Value::Int32(3)},
                               {"2x", Value::Int32(4)},
                               {"it's", Value::Int32(5)}}),
                   false),
            "{ 'first name': 1, _id: 2, $set: 3, '2x': 4, 'it\\'s': 5 }");
}

TEST(Format, ReadsBack) {
  // Written exactly as the compact layout prints it, spacing included, because the result is
  // compared with this text itself.
  for (const std::string text :
       {"{ _id: ObjectId('507f1f77bcf86cd799439011'), n: NumberLong('9'), d: 2.5, i: 3, s: 'a\\'b\\n', "
        "t: ISODate('2024-05-01T08:20:30.123Z'), x: [ null, true, MinKey(), MaxKey() ], "
        "b: BinData(0, 'AQID'), u: UUID('01234567-89ab-cdef-0123-456789abcdef'), "
        "ts: Timestamp({ t: 7, i: 1 }), r: /a[/]b/gi, m: NumberDecimal('1.10'), f: 1e+20, z: -0.0 }"}) {
    auto value = ParseValue(text);
    ASSERT_TRUE(value) << value.error().Message();
    EXPECT_EQ(Format(*value, false), text);
    // The indented layout is parsed as well, so its line breaks must not change the value.
    auto again = ParseValue(Format(*value, true));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *value);
  }
}

TEST(PlainKey, Names) {
  EXPECT_TRUE(PlainKey("_id"));
  EXPECT_TRUE(PlainKey("$set"));
  EXPECT_TRUE(PlainKey("a1"));
  EXPECT_FALSE(PlainKey("2x"));
  EXPECT_FALSE(PlainKey("a.b"));
  // An empty name needs quotes, or nothing would stand before the colon.
  EXPECT_FALSE(PlainKey(""));
  EXPECT_FALSE(PlainKey("é"));
}

TEST(Canonical, RoundTrip) {
  // The value is wrapped in a document under "v", since JSON of this kind describes a document and
  // a bare value is not one.
  EXPECT_EQ(Canonical(Value::ObjectId("\x50\x7f\x1f\x77\xbc\xf8\x6c\xd7\x99\x43\x90\x11")),
            "{\"v\":{\"$oid\":\"507f1f77bcf86cd799439011\"}}");
  EXPECT_EQ(Canonical(Value::Int32(5)), "{\"v\":{\"$numberInt\":\"5\"}}");
  EXPECT_EQ(Canonical(Value::String("a b<c>")), "{\"v\":\"a b<c>\"}");
  EXPECT_EQ(Canonical(Value::Null()), "{\"v\":null}");
  auto all = ParseValue(
      "{ o: ObjectId('507f1f77bcf86cd799439011'), n: NumberLong('9'), d: 2.5, w: 3.0, s: 'x y', "
      "t: ISODate('2024-05-01T08:20:30.123Z'), b: BinData(5, 'AQID'), m: NumberDecimal('1.10'), "
      "r: /a/i, ts: Timestamp(1, 2), k: [MinKey, MaxKey, null, false] }");
  ASSERT_TRUE(all);
  // Each member goes through alone, so a failure names the kind that broke; the whole document
  // follows, to cover nesting.
  for (const auto& m : all->members) {
    std::string text = Canonical(m.value);
    ASSERT_FALSE(text.empty()) << m.name;
    // Shows that no space follows a colon. The strings in the test data contain no ": "
    // themselves, so a match could only come from the layout.
    EXPECT_EQ(text.find(": "), std::string::npos) << text;
    auto back = FromCanonical(text);
    ASSERT_TRUE(back) << text << ": " << back.error().Message();
    EXPECT_EQ(*back, m.value) << text;
  }
  auto whole = FromCanonical(Canonical(*all));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, *all);
}

TEST(Canonical, Errors) {
  auto shape = FromCanonical("{\"x\":1}");
  ASSERT_FALSE(shape);
  // The document must have exactly one member and it must be "v": here the name is wrong, and in
  // the next case there is one member too many.
  EXPECT_EQ(shape.error().Message(), "not a canonical value");
  auto two = FromCanonical("{\"v\":1,\"w\":2}");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "not a canonical value");
  auto broken = FromCanonical("{\"v\":");
  ASSERT_FALSE(broken);
  // Only the presence of a message is checked for broken JSON, not its wording.
  EXPECT_FALSE(broken.error().Message().empty());
}

// Code, symbol and undefined are appended with libbson directly, since the shell literal undefined
// reads as null and would not give the kind wanted here.
TEST(Bson, ServerOnlyKinds) {
  bson_t doc = BSON_INITIALIZER;
  bson_append_code(&doc, "c", 1, "return 1");
  bson_append_symbol(&doc, "s", 1, "sym", 3);
  bson_append_undefined(&doc, "u", 1);
  Value v = FromBson(&doc);
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(Format(v.members[0].value, false), "{ \"$code\" : \"return 1\" }");
  // Shown as null, yet the kind is not lost: both round trips below must give undefined back.
  EXPECT_EQ(Format(v.members[2].value, false), "null");
  Bson back = ToBson(v);
  EXPECT_TRUE(bson_equal(&doc, back.Get()));
  auto canon = FromCanonical(Canonical(v));
  ASSERT_TRUE(canon);
  EXPECT_EQ(*canon, v);
  // The document may have moved to the heap as it grew, so it is destroyed even though it began on
  // the stack.
  bson_destroy(&doc);
}

}  // namespace
}  // namespace brume::mongosh
