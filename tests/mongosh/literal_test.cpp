/*
 * Checks the reader of shell literals through ParseValue alone. One table gives inputs that must
 * be read, with the kind and the compact text Format prints for the result; another gives inputs
 * that must be refused, with the full error message. Between them, separate tests look at fields
 * the printed text does not show directly and at values that differ on every run, such as new ids
 * and the current time.
 */
#include "mongosh/literal.h"

#include <cmath>

#include <gtest/gtest.h>

#include "mongosh/format.h"

namespace brume::mongosh {
namespace {

// The kind is listed beside the text because the text alone can hide a difference: Format prints
// null for an undefined value too.
struct ValueCase {
  std::string text;
  Kind kind;
  std::string shown;  // the compact shell text of the value read
};

// A whole number takes the narrowest kind that holds it, sign included: -2147483648 is an int32,
// 2147483648 an int64, and 99999999999999999999 fits neither and becomes the double 1e+20. A point
// or an exponent makes a double whatever the value, so 1e3 prints as 1000.0. Leading zeros do not
// mean octal, and a number too small for a double becomes 0.0 and is not refused.
TEST(ParseValue, Literals) {
  // Some results are easy to break. Repeated names are both kept, in order. Timestamp({ i: 1, t: 5
  // }) is read by position, giving t 1 and i 5. BinData keeps the low byte of its subtype, so 260
  // becomes 4. Offsets are taken off the time, so 10:20:30+02:00 is stored as 08:20:30, and digits
  // past the millisecond are cut, not rounded, before 1970 too. An unknown escape loses its
  // backslash, and a lone surrogate becomes U+FFFD.
  const ValueCase cases[] = {
      {"{ a: 1, }", Kind::kDocument, "{ a: 1 }"},
      {"[1, 2, ]", Kind::kArray, "[ 1, 2 ]"},
      {"{}", Kind::kDocument, "{}"},
      {"[]", Kind::kArray, "[]"},
      {"{ 'a.b': 1 }", Kind::kDocument, "{ 'a.b': 1 }"},
      {"{ \"x y\": 'z', $set: 1, _id: 2 }", Kind::kDocument, "{ 'x y': 'z', $set: 1, _id: 2 }"},
      {"{ 0: 'x' }", Kind::kDocument, "{ '0': 'x' }"},
      {"{ a: 1, a: 2 }", Kind::kDocument, "{ a: 1, a: 2 }"},
      {"{ n: { m: [ {}, [] ] } }", Kind::kDocument, "{ n: { m: [ {}, [] ] } }"},
      {"2147483647", Kind::kInt32, "2147483647"},
      {"2147483648", Kind::kInt64, "NumberLong('2147483648')"},
      {"-2147483648", Kind::kInt32, "-2147483648"},
      {"-2147483649", Kind::kInt64, "NumberLong('-2147483649')"},
      {"+5", Kind::kInt32, "5"},
      {"007", Kind::kInt32, "7"},
      {"99999999999999999999", Kind::kDouble, "1e+20"},
      {"1.0", Kind::kDouble, "1.0"},
      {"1e3", Kind::kDouble, "1000.0"},
      {"2.5E-3", Kind::kDouble, "0.0025"},
      {".5", Kind::kDouble, "0.5"},
      {"1e-999", Kind::kDouble, "0.0"},
      {"-Infinity", Kind::kDouble, "-Infinity"},
      {"+Infinity", Kind::kDouble, "Infinity"},
      {"Infinity", Kind::kDouble, "Infinity"},
      {"NaN", Kind::kDouble, "NaN"},
      {"null", Kind::kNull, "null"},
      {"undefined", Kind::kNull, "null"},
      {"true", Kind::kBool, "true"},
      {"false", Kind::kBool, "false"},
      {"MinKey", Kind::kMinKey, "MinKey()"},
      {"MaxKey()", Kind::kMaxKey, "MaxKey()"},
      {"MinKey(1, 'x')", Kind::kMinKey, "MinKey()"},
      {"'it\\'s'", Kind::kString, "'it\\'s'"},
      {"\"a\\x\"", Kind::kString, "'ax'"},
      {"'\\u00e9'", Kind::kString, "'é'"},
      {"'\\ud800'", Kind::kString, "'\xEF\xBF\xBD'"},
      {"'\\0\\b\\f\\n\\r\\t\\/\\\\'", Kind::kString, "'\\u0000\\u0008\\u000c\\n\\r\\t/\\\\'"},
      {"'a\rb'", Kind::kString, "'a\\rb'"},
      {"'raw é'", Kind::kString, "'raw é'"},
      {"/a[/]b/gi", Kind::kRegex, "/a[/]b/gi"},
      {"/a\\/b/", Kind::kRegex, "/a\\/b/"},
      {"new ObjectId('507f1f77bcf86cd799439011')", Kind::kObjectId, "ObjectId('507f1f77bcf86cd799439011')"},
      {"ObjectId(\"507F1F77BCF86CD799439011\")", Kind::kObjectId, "ObjectId('507f1f77bcf86cd799439011')"},
      {"ISODate('2024-05-01')", Kind::kDateTime, "ISODate('2024-05-01T00:00:00.000Z')"},
      {"ISODate('2024-05-01T10:20:30.1234+02:00')", Kind::kDateTime, "ISODate('2024-05-01T08:20:30.123Z')"},
      {"ISODate('2024-05-01T10:20:30Z')", Kind::kDateTime, "ISODate('2024-05-01T10:20:30.000Z')"},
      {"ISODate('2024-05-01T10:20:30-01:30')", Kind::kDateTime, "ISODate('2024-05-01T11:50:30.000Z')"},
      {"ISODate('2024-05-01T10:20:30')", Kind::kDateTime, "ISODate('2024-05-01T10:20:30.000Z')"},
      {"ISODate('2024-05-01T10:20')", Kind::kDateTime, "ISODate('2024-05-01T10:20:00.000Z')"},
      {"ISODate('1969-12-31T23:59:59.9999Z')", Kind::kDateTime, "ISODate('1969-12-31T23:59:59.999Z')"},
      {"ISODate(0)", Kind::kDateTime, "ISODate('1970-01-01T00:00:00.000Z')"},
      {"new Date(NumberLong(86400000))", Kind::kDateTime, "ISODate('1970-01-02T00:00:00.000Z')"},
      {"NumberInt(5)", Kind::kInt32, "5"},
      {"NumberInt(5.0)", Kind::kInt32, "5"},
      {"NumberInt('-7')", Kind::kInt32, "-7"},
      {"NumberLong(5)", Kind::kInt64, "NumberLong('5')"},
      {"NumberLong('5')", Kind::kInt64, "NumberLong('5')"},
      {"NumberLong('9223372036854775807')", Kind::kInt64, "NumberLong('9223372036854775807')"},
      {"NumberDecimal('1.10')", Kind::kDecimal128, "NumberDecimal('1.10')"},
      {"Decimal128(0.1)", Kind::kDecimal128, "NumberDecimal('0.1')"},
      {"NumberDecimal('-Infinity')", Kind::kDecimal128, "NumberDecimal('-Infinity')"},
      {"UUID('0123456789ab-cdef-0123-456789abcdef')", Kind::kBinary, "UUID('01234567-89ab-cdef-0123-456789abcdef')"},
      {"BinData(0, 'AQID')", Kind::kBinary, "BinData(0, 'AQID')"},
      {"BinData(260, 'AQID')", Kind::kBinary, "BinData(4, 'AQID')"},
      {"BinData(3, '')", Kind::kBinary, "BinData(3, '')"},
      {"Timestamp(7, 1)", Kind::kTimestamp, "Timestamp({ t: 7, i: 1 })"},
      {"Timestamp({ t: 7, i: 1 })", Kind::kTimestamp, "Timestamp({ t: 7, i: 1 })"},
      {"Timestamp({ i: 1, t: 5 })", Kind::kTimestamp, "Timestamp({ t: 1, i: 5 })"},
      {"Timestamp(NumberLong(4294967295), 0)", Kind::kTimestamp, "Timestamp({ t: 4294967295, i: 0 })"},
      {" /* lead */ { a: 1 } // trail", Kind::kDocument, "{ a: 1 }"},
      {"{ a: 1 } /* open comment", Kind::kDocument, "{ a: 1 }"},
      {"{ a: 1 } // comment", Kind::kDocument, "{ a: 1 }"},
  };
  for (const auto& c : cases) {
    auto got = ParseValue(c.text);
    // Stops at the first input that is refused, since got holds no value to look at then.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->kind, c.kind) << c.text;
    EXPECT_EQ(Format(*got, false), c.shown) << c.text;
  }
}

TEST(ParseValue, Details) {
  auto doc = ParseValue("{ 'a.b': 1 }");
  ASSERT_TRUE(doc);
  // A quoted name is kept whole: the dot does not split it into a path.
  EXPECT_EQ(doc->members.at(0).name, "a.b");
  auto bin = ParseValue("BinData(0, 'AQID')");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->subtype, 0);
  // The text field holds the decoded bytes, not the base64 that was written.
  EXPECT_EQ(bin->text, std::string("\x01\x02\x03"));
  auto re = ParseValue("/a[/]b/gi");
  ASSERT_TRUE(re);
  // The slash inside the brackets belongs to a character class, so it does not end the pattern.
  EXPECT_EQ(re->text, "a[/]b");
  EXPECT_EQ(re->options, "gi");
  // Both spellings must give equal values and not just the same text, as must the pairs below.
  EXPECT_EQ(*ParseValue("Timestamp(7, 1)"), *ParseValue("Timestamp({ t: 7, i: 1 })"));
  EXPECT_EQ(*ParseValue("NumberLong(5)"), *ParseValue("NumberLong('5')"));
  EXPECT_EQ(*ParseValue("new Date('2024-05-01')"), *ParseValue("ISODate('2024-05-01')"));
  // NaN is not equal to itself, so it cannot be checked with an ordinary comparison.
  EXPECT_TRUE(std::isnan(ParseValue("NaN")->number));
  auto nul = ParseValue("'\\0'");
  ASSERT_TRUE(nul);
  // Built from a count, because a string made from the literal "\0" would be empty.
  EXPECT_EQ(nul->text, std::string(1, '\0'));
}

TEST(ParseValue, FreshValues) {
  auto a = ParseValue("ObjectId()");
  // An argument that is not an id is accepted here, and a fresh id is still made: a document gives
  // a new one, while the error table refuses 5 and 'xyz'.
  auto b = ParseValue("new ObjectId({ x: 1 })");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, Kind::kObjectId);
  // An ObjectId is held as its 12 raw bytes; the 24 hex digits appear only when it is printed.
  EXPECT_EQ(a->text.size(), 12u);
  EXPECT_NE(a->text, b->text);
  // Read before the parse, so the parsed time cannot be earlier unless the system clock is set
  // back.
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto now = ParseValue("new Date()");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->kind, Kind::kDateTime);
  EXPECT_GE(now->integer, before);
  // A wide margin of one minute, so a slow machine does not fail the test while a wrong unit or
  // epoch still would.
  EXPECT_LT(now->integer, before + 60000);
}

// The message is compared whole, line number included, so a change of wording has to be made in
// this table too.
struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(ParseValue, Errors) {
  // Many cases sit just past a limit that the table of good values touches: NumberInt takes 5.0
  // but not 5.5, and 2147483648 is one too many. Timestamp stops at 4294967295, so 4294967296 is
  // refused. A date must exist, so 2024-02-30 fails, and a time with a fraction needs a zone
  // although one without a fraction does not. MinKey may stand without brackets, but ObjectId may
  // not. Leftover text is quoted up to ten characters, so 2345678901234 shows as 2345678901.
  const ErrorCase cases[] = {
      {"", "line 1: expected a value"},
      {"   // only a comment", "line 1: expected a value"},
      {"{ a: }", "line 1: unexpected '}'"},
      {"{ a.b: 1 }", "line 1: expected ':'"},
      {"{ 1a: 2 }", "line 1: expected ':'"},
      {"{ a: 1 b: 2 }", "line 1: expected '}'"},
      {"{ a: 1", "line 1: expected '}'"},
      {"{ -a: 1 }", "line 1: expected a field name"},
      {"[1 2]", "line 1: expected ']'"},
      {"[1,", "line 1: expected a value"},
      {"'abc", "line 1: unterminated string"},
      {"'ab\\", "line 1: unterminated string"},
      {"{ a: 1,\n b: 'x\ny' }", "line 2: unterminated string"},
      {"'\\u12'", "line 1: bad \\u escape"},
      {"'\\u12x4'", "line 1: bad \\u escape"},
      {"/ab", "line 1: unterminated regex"},
      {"/a[/b", "line 1: unterminated regex"},
      {"/ab\n/", "line 1: unterminated regex"},
      {"1e999", "line 1: bad number \"1e999\""},
      {"-", "line 1: bad number \"-\""},
      {"1.2.3", "line 1: bad number \"1.2.3\""},
      {"1e", "line 1: bad number \"1e\""},
      {"infinity", "line 1: unknown value \"infinity\""},
      {"foo", "line 1: unknown value \"foo\""},
      {"{ a: 1,\n  b: foo(1) }", "line 2: unknown function foo()"},
      {"ObjectId('xyz')", "line 1: bad ObjectId(…)"},
      {"ObjectId(5)", "line 1: bad ObjectId(…)"},
      {"ISODate('May 1')", "line 1: bad ISODate(…)"},
      {"ISODate(1.5)", "line 1: bad ISODate(…)"},
      {"ISODate('2024-02-30')", "line 1: bad ISODate(…)"},
      {"ISODate('2024-05-01T10:20:30.5')", "line 1: bad ISODate(…)"},
      {"Date('2024-05-01T25:00')", "line 1: bad Date(…)"},
      {"NumberInt(5.5)", "line 1: bad NumberInt(…)"},
      {"NumberInt()", "line 1: bad NumberInt(…)"},
      {"NumberInt(2147483648)", "line 1: bad NumberInt(…)"},
      {"NumberLong('x')", "line 1: bad NumberLong(…)"},
      {"NumberLong(true)", "line 1: bad NumberLong(…)"},
      {"NumberDecimal('abc')", "line 1: bad NumberDecimal(…)"},
      {"Decimal128()", "line 1: bad Decimal128(…)"},
      {"UUID('0123')", "line 1: bad UUID(…)"},
      {"UUID()", "line 1: bad UUID(…)"},
      {"BinData()", "line 1: bad BinData(…)"},
      {"BinData(0)", "line 1: bad BinData(…)"},
      {"BinData(0, 'AQI')", "line 1: bad BinData(…)"},
      {"BinData(NumberLong(0), 'AQID')", "line 1: bad BinData(…)"},
      {"BinData(0, 'AQID', 1)", "line 1: bad BinData(…)"},
      {"Timestamp(-1, 0)", "line 1: bad Timestamp(…)"},
      {"Timestamp(1, 2, 3)", "line 1: bad Timestamp(…)"},
      {"Timestamp(1.0, 2)", "line 1: bad Timestamp(…)"},
      {"Timestamp({ t: 1 })", "line 1: bad Timestamp(…)"},
      {"Timestamp(NumberLong('4294967296'), 0)", "line 1: bad Timestamp(…)"},
      {"MaxKey(1", "line 1: expected ')'"},
      {"ObjectId", "line 1: unknown value \"ObjectId\""},
      {"ObjectId(1 2)", "line 1: expected ')'"},
      {"#", "line 1: unexpected '#'"},
      {"{ a: 1 } x", "line 1: unexpected \"x\" after the value"},
      {"1 2345678901234", "line 1: unexpected \"2345678901\" after the value"},
      {"{\n a: 1,\n b: @ }", "line 3: unexpected '@'"},
  };
  for (const auto& c : cases) {
    auto got = ParseValue(c.text);
    // Must stop here on a value that was wrongly accepted, because there is no error to read the
    // message from.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace brume::mongosh
