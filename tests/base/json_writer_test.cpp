#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace brume {
namespace {

// Written strings are byte for byte what Json::dump writes (invalid UTF-8 replaced), with the
// character that needs escaping at every place of the eight bytes read at a time, and texts
// long enough to take the fast path.
TEST(JsonWriter, StringsMatchTheDocumentWriter) {
  std::vector<std::string> texts = {
      "",
      "a",
      "plain text longer than eight bytes",
      "\"",
      "\\",
      std::string("\0", 1),
      "\x7f",
      "\u00e9",
      "\U0001F600",
      "\xff",
      "\xe2\x82",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "\xf4\x90\x80\x80",
  };
  for (int c = 0; c < 0x20; ++c) texts.emplace_back(1, static_cast<char>(c));
  std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\u00e9", "\xe2\x82\xac", "\xff", "\xe2\x82"};
  for (const auto& s : specials) {
    for (size_t at = 0; at < 17; ++at) texts.push_back(std::string(at, 'x') + s + std::string(17 - at, 'y'));
  }
  std::string reply;
  for (int i = 1; i <= 2000; ++i) reply += std::to_string(i) + ") \"member:" + std::to_string(i) + "\"\n";
  texts.push_back(reply);

  for (const auto& text : texts) {
    SCOPED_TRACE(Json(text).dump(-1, ' ', true, Json::error_handler_t::replace));
    std::string out = "[";
    JsonWriter(out).String(text);
    EXPECT_EQ(out, "[" + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_EQ(out.capacity() <= 2 * out.size() + 32, true) << "room made for " << out.capacity();
  }
}

}  // namespace
}  // namespace brume
