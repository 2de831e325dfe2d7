// JSON text written straight into a string, for replies too large to build as a document
// tree first (rows, catalogue lists). Strings are escaped as Json::dump does with invalid
// UTF-8 replaced, so the text parses to the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

namespace brume {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void String(std::string_view text);
  void Null() { out_ += "null"; }
  void Bool(bool value) { out_ += value ? "true" : "false"; }
  void Int(int64_t value);
  void Double(double value);
  void Value(const Json& value) { out_ += value.dump(-1, ' ', false, Json::error_handler_t::replace); }
  // Starts "key": inside an object; first says whether no member came before.
  void Key(std::string_view key, bool first = false) {
    if (!first) out_ += ',';
    String(key);
    out_ += ':';
  }
  void Open(char bracket) { out_ += bracket; }
  void Close(char bracket) { out_ += bracket; }
  void Comma() { out_ += ','; }

  void Cell(const std::optional<std::string>& cell) {
    if (cell) {
      String(*cell);
    } else {
      Null();
    }
  }
  void Strings(const std::vector<std::string>& list);

 private:
  std::string& out_;
};

}  // namespace brume
