/*
 * Reads CSV records from a stream and appends records to a string. The reader works line by line:
 * ReadLine normalises the line ending and counts lines, and Read cuts the line into fields,
 * fetching further lines while a quoted field stays open. The line number and a byte column are
 * carried along for error messages. The writer quotes just the fields that CSVFieldNeedsQuotes
 * picks out, so reading back needs the same separator.
 */
#include "base/csv.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace brume {
namespace {

constexpr const char* kBareQuote = "bare \" in non-quoted field";
constexpr const char* kQuote = "extraneous or missing \" in quoted field";

Error ParseError(int start_line, int line, int column, const char* what) {
  if (start_line != line) {
    return Error(
        fmt::format("record on line {}; parse error on line {}, column {}: {}", start_line, line, column, what));
  }
  return Error(fmt::format("parse error on line {}, column {}: {}", line, column, what));
}

// The length of the line's ending ("\n" or nothing).
size_t NewlineLength(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

// Decodes the first code point; U+FFFD for malformed input.
char32_t FirstRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0xFFFD;
  unsigned char c = b(0);
  if (c < 0x80) return c;
  // The number of continuation bytes that the lead byte announces, or -1 for a stray continuation
  // byte. The mask below keeps the lead byte's payload: for C2 A0, n is 1, 0xC2 & 0x1F is 2, and 2
  // << 6 | 0x20 gives U+00A0.
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (n < 0 || s.size() < static_cast<size_t>(n) + 1) return 0xFFFD;
  char32_t r = c & (0x3F >> n);
  for (int i = 1; i <= n; i++) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(i) & 0x3F);
  }
  return r;
}

}  // namespace

// End of input without a final line feed still yields the last line, only without "\n"; that
// missing "\n" is how Read can tell the two apart.
bool CSVReader::ReadLine(std::string& line) {
  line.clear();
  if (!std::getline(in_, line)) {
    if (line.empty()) return false;
  }
  bool had_newline = !in_.eof();
  line_++;
  if (had_newline) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += '\n';
  } else if (!line.empty() && line.back() == '\r') {
    line.pop_back();  // a lone CR before the end of input
  }
  return true;
}

Result<bool> CSVReader::Read(std::vector<std::string>& fields) {
  fields.clear();
  std::string line;
  // Skip empty lines.
  for (;;) {
    if (!ReadLine(line)) return false;
    if (line.size() != NewlineLength(line)) break;
  }
  const int start_line = line_;
  // rest is a view into line, so the text still needed must be copied into field before ReadLine
  // overwrites line.
  std::string_view rest = line;
  int col = 1;  // 1-based byte column of rest's start on the current line
  std::string field;
  for (;;) {
    field.clear();
    if (rest.empty() || rest[0] != '"') {
      // A plain field runs to the separator or the end of the line.
      size_t i = rest.find(sep_);
      std::string_view text =
          i == std::string_view::npos ? rest.substr(0, rest.size() - NewlineLength(rest)) : rest.substr(0, i);
      // The column is that of the quote itself: in x,ab"c the field starts at column 3 and the
      // quote is 2 bytes in, so column 5 is reported.
      if (size_t q = text.find('"'); q != std::string_view::npos) {
        return Fail(ParseError(start_line, line_, col + static_cast<int>(q), kBareQuote));
      }
      fields.emplace_back(text);
      // No separator left means the record is complete. After a trailing separator the loop comes
      // round once more with nothing but the line ending, so "a," gives two fields, the second one
      // empty.
      if (i == std::string_view::npos) return true;
      rest.remove_prefix(i + 1);
      col += static_cast<int>(i) + 1;
      continue;
    }
    // A quoted field, possibly over several lines.
    rest.remove_prefix(1);
    col += 1;
    for (;;) {
      size_t i = rest.find('"');
      if (i != std::string_view::npos) {
        field.append(rest.substr(0, i));
        rest.remove_prefix(i + 1);
        col += static_cast<int>(i) + 1;
        // Two quotes in a row stand for one, and the field goes on: "b ""x""" reads as b "x". A
        // single quote closes the field, and only a separator or the end of the line may follow
        // it.
        if (!rest.empty() && rest[0] == '"') {
          field += '"';
          rest.remove_prefix(1);
          col += 1;
          continue;
        }
        if (!rest.empty() && rest[0] == sep_) {
          rest.remove_prefix(1);
          col += 1;
          fields.push_back(field);
          break;  // next field
        }
        if (rest.size() == NewlineLength(rest)) {
          fields.push_back(field);
          return true;
        }
        // col is already past the closing quote, so col - 1 points at it: for "a"b that is column
        // 3.
        return Fail(ParseError(start_line, line_, col - 1, kQuote));
      }
      // No closing quote on this line: the remainder, line feed included, belongs to the field,
      // and reading goes on with the next line.
      if (!rest.empty()) {
        field.append(rest);
        if (!ReadLine(line)) {
          return Fail(ParseError(start_line, line_, col + static_cast<int>(rest.size()), kQuote));
        }
        rest = line;
        col = 1;
        continue;
      }
      // Reached when the input stops inside the quotes on a line without a line feed, for example
      // after a lone opening quote.
      return Fail(ParseError(start_line, line_, col, kQuote));
    }
  }
}

bool CSVFieldNeedsQuotes(std::string_view field, char separator) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == '\n' || c == '\r' || c == '"' || c == separator) return true;
  }
  return IsUnicodeSpace(FirstRune(field));
}

// Each round copies up to and including the next quote and then adds a second one: a"b becomes
// "a""b", with the outer quotes added around it.
void AppendCSVField(std::string& out, std::string_view field, char separator) {
  if (!CSVFieldNeedsQuotes(field, separator)) {
    out.append(field);
    return;
  }
  out += '"';
  size_t from = 0;
  for (size_t i = field.find('"'); i != std::string_view::npos; i = field.find('"', from)) {
    out.append(field.substr(from, i + 1 - from));
    out += '"';
    from = i + 1;
  }
  out.append(field.substr(from));
  out += '"';
}

// With a comma as separator, the fields a and b,c become a,"b,c"; with a semicolon the second
// needs no quotes and the line is a;b,c.
void AppendCSVRecord(std::string& out, const std::vector<std::string_view>& fields, char separator) {
  for (size_t i = 0; i < fields.size(); i++) {
    if (i > 0) out += separator;
    AppendCSVField(out, fields[i], separator);
  }
  out += '\n';
}

}  // namespace brume
