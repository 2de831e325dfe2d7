#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/memory.h"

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

// Answers past the size whose room is mapped at once: rows opened one by one, and a large
// string followed by the rest of its frame, which must fit in the room made for it.
TEST(JsonWriter, LargeAnswersMatchAndGrowOnce) {
  Json rows = Json::array();
  std::string out;
  JsonWriter w(out);
  w.Open('[');
  for (int i = 0; i < 40000; ++i) {
    std::string cell = "row " + std::to_string(i) + (i % 7 == 0 ? " \"quoted\"\n" : "");
    rows.push_back(Json::array({cell, nullptr}));
    if (i > 0) w.Comma();
    w.Open('[');
    w.String(cell);
    w.Comma();
    w.Null();
    w.Close(']');
  }
  w.Close(']');
  EXPECT_EQ(out, rows.dump());
  EXPECT_GT(out.size(), size_t{512} * 1024);

  // Plain text: its written size is known exactly, so no room is left over by chance.
  std::string text;
  for (int i = 1; i <= 60000; ++i) text += std::to_string(i) + ") key:" + std::to_string(i) + " ";
  std::string frame = "{\"id\":1,\"result\":{\"value\":";
  JsonWriter(frame).String(text);
  const char* at = frame.data();
  frame += ",\"lines\":60000,\"durationMs\":1.5}}";
  EXPECT_EQ(frame.data(), at) << "the frame's end moved the whole answer";
  EXPECT_EQ(Json::parse(frame)["result"]["value"], text);
}

TEST(Memory, ReserveLargeKeepsTheText) {
  struct Case {
    size_t have;
    size_t room;
  };
  for (const Case& c : std::vector<Case>{
           {0, 10}, {100, 1 << 20}, {300000, 3 << 20}, {5000, 100}, {0, (2 << 20) - 1}, {1 << 20, (4 << 20) + 1}}) {
    SCOPED_TRACE(c.have);
    std::string s(c.have, 'x');
    ReserveLarge(s, c.room);
    EXPECT_GE(s.capacity(), c.room);
    EXPECT_EQ(s, std::string(c.have, 'x'));
    s.append(s.capacity() - s.size(), 'y');  // every byte of the room can be written
    EXPECT_EQ(s.find('y'), c.have < s.size() ? c.have : std::string::npos);
  }
}

}  // namespace
}  // namespace brume
