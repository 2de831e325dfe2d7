// CSV reading and writing with the common rules: a separator (usually ","), fields quoted
// with '"' and quotes inside doubled, CRLF read as LF, empty lines skipped, records of
// differing lengths allowed. Errors read "parse error on line L, column C: ...".
#pragma once

#include <cstdio>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brume {

class CSVReader {
 public:
  explicit CSVReader(std::istream& in, char separator = ',') : in_(in), sep_(separator) {}

  // The next record into fields; false at the end of the input. At the end before any
  // record the error is none and the result false.
  Result<bool> Read(std::vector<std::string>& fields);

 private:
  // One line with its "\n" (CRLF made LF); false when nothing is left.
  bool ReadLine(std::string& line);

  std::istream& in_;
  char sep_;
  int line_ = 0;  // lines read so far
};

// Appends one record to out: fields joined by the separator, quoted where needed, and a line
// feed. A field is quoted when it holds the separator, a quote, CR or LF, starts with a
// white-space character, or is exactly "\.".
void AppendCSVRecord(std::string& out, const std::vector<std::string_view>& fields, char separator = ',');
bool CSVFieldNeedsQuotes(std::string_view field, char separator = ',');
void AppendCSVField(std::string& out, std::string_view field, char separator = ',');

}  // namespace brume
