/*
 * Checks the base helpers through their visible results: error wrapping, hex and base64, quoting,
 * random ids, cancellable contexts and JSON records. A small chain of functions passes one failure
 * upwards so that its text and its identity can be compared at the top. The context cases depend
 * on order: hooks are registered first, then a cancel or a deadline ends the context, then the
 * effects are read. The record types go to JSON and back, which shows defaults, type errors and
 * inherited fields.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/json.h"
#include "base/random.h"
#include "base/strings.h"

namespace brume {
namespace {

const Sentinel kTestNotFound{"not found"};

Result<int> FindThing(bool found) {
  if (!found) return Fail(kTestNotFound);
  return 7;
}

Result<int> UseThing(bool found) {
  // BRUME_TRY_CTX yields the value on success; on failure it leaves this function with the error,
  // its text put in front. With true, 7 becomes 14 here and 15 in OuterThing; with false, "not
  // found" becomes "get thing: not found", then gains "outer: ".
  int v = BRUME_TRY_CTX(FindThing(found), "get thing");
  return v * 2;
}

Result<int> OuterThing(bool found) {
  int v = BRUME_TRY_CTX(UseThing(found), "outer");
  return v + 1;
}

TEST(Error, SentinelSurvivesWraps) {
  auto ok = OuterThing(true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 15);
  auto bad = OuterThing(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "outer: get thing: not found");
  EXPECT_TRUE(bad.error().Is(kTestNotFound));
  const Sentinel other{"not found"};
  EXPECT_FALSE(bad.error().Is(other));  // same text, another identity
  // An error made from text alone carries no sentinel, so equal wording is not enough for Is.
  EXPECT_FALSE(Error("not found").Is(kTestNotFound));
}

TEST(Encoding, HexAndBase64) {
  struct Case {
    std::string bytes, hex, b64;
  };
  // Lengths one, two and three cover two, one and no padding characters. The last case passes its
  // length because the leading NUL would otherwise end the string.
  const Case cases[] = {
      {"", "", ""},
      {"f", "66", "Zg=="},
      {"fo", "666f", "Zm8="},
      {"foo", "666f6f", "Zm9v"},
      {std::string("\x00\xff\x10", 3), "00ff10", "AP8Q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexEncode(c.bytes), c.hex);
    EXPECT_EQ(HexDecode(c.hex).value(), c.bytes);
    EXPECT_EQ(Base64Encode(c.bytes), c.b64);
    EXPECT_EQ(Base64Decode(c.b64).value(), c.bytes);
  }
  EXPECT_EQ(HexDecode("ABcd").value(), "\xab\xcd");
  for (const char* bad : {"abc", "zz", "0g"}) EXPECT_FALSE(HexDecode(bad)) << bad;
  // In order: padding missing, data after padding, too few data characters, a character outside
  // the alphabet, padding in front.
  for (const char* bad : {"Zg", "Zg=a", "Z===", "Zm9v!A==", "=Zg="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(Strings, QuoteEscapesWhatRedisConfigAlsoReads) {
  struct Case {
    std::string text, quoted;
  };
  // Control characters without a short form here, form feed and vertical tab included, come out as
  // \x and two digits, while the UTF-8 bytes of é pass unchanged.
  const Case cases[] = {
      {"", R"("")"},
      {"plain é", R"("plain é")"},
      {"a \"b\" \\ c", R"("a \"b\" \\ c")"},
      {"\a\b\n\r\t", R"("\a\b\n\r\t")"},
      {"\f\v\x01\x7f", R"("\x0c\x0b\x01\x7f")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.text;
}

TEST(Random, NewIDShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewID();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  // If the 12 hex digits are uniformly random, 200 ids collide with a chance of about 7e-11, so a
  // repeat points to the generator.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Context, CancelRunsHooksAndPropagates) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::atomic<int> calls = 0;
  // The returned handle keeps the hook registered, so it has to stay in scope until the cancel.
  auto hook = child.OnCancel([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  EXPECT_TRUE(child.Err());
  cancel_parent();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().error().Is(kCancelled));
  EXPECT_EQ(calls.load(), 1);
  // Ending a context again, through the parent or directly, must not run the hook twice.
  cancel_parent();
  cancel_child();
  EXPECT_EQ(calls.load(), 1);
  // A hook added after the end runs at once.
  auto late = child.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
  // Cancelling a child leaves the parent alone.
  auto [p2, c2] = WithCancel(Context::Background());
  auto [ch2, cc2] = WithCancel(p2);
  cc2();
  EXPECT_TRUE(ch2.Done());
  EXPECT_FALSE(p2.Done());
}

TEST(Context, RemovedHookDoesNotRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int calls = 0;
  {
    // The handle dies with this block, before the cancel, and takes its hook with it.
    auto hook = ctx.OnCancel([&] { ++calls; });
  }
  cancel();
  EXPECT_EQ(calls, 0);
}

TEST(Context, DeadlineEndsAndWakesSleepers) {
  using namespace std::chrono_literals;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  auto start = Clock::now();
  // SleepFor returns false when the context ends first. The 30s bound below leaves slack for a
  // slow machine yet still fails if the full 60s were slept.
  EXPECT_FALSE(ctx.SleepFor(60s));
  EXPECT_LT(Clock::now() - start, 30s);  // woken by the deadline, not at the sleep's end
  EXPECT_TRUE(ctx.Err().error().Is(kDeadlineExceeded));
  // A child inherits the nearer deadline; a detached one has none.
  auto [near, c2] = WithTimeout(Context::Background(), 10s);
  // The child asks for 20s under a parent with 10s, so its deadline is cut to the parent's.
  auto [child, c3] = WithTimeout(near, 20s);
  EXPECT_LE(*child.Deadline(), *near.Deadline());
  EXPECT_FALSE(child.WithoutCancel().Deadline().has_value());
  c2();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(child.WithoutCancel().Done());
  // A timeout already in the past gives a context that is done from the start, with no cancel
  // call.
  auto [past, c4] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(past.Done());
}

TEST(Context, CancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel();
  });
  // Blocks until the other thread cancels. The join must still follow, since destroying a joinable
  // std::thread terminates the program.
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
  t.join();
}

struct Rec {
  std::string name;
  int rowEstimate = 0;
  std::optional<std::string> cell;
  std::vector<std::string> tags;
};
BRUME_JSON(Rec, name, rowEstimate, cell, tags)

// A record that adds fields to another.
struct Tagged : Rec {
  std::string tag = "none";
  int64_t weight = -1;
};
BRUME_JSON_DERIVED(Tagged, Rec, tag, weight)

TEST(Json, RecordsUseCamelKeysAndDefaults) {
  Rec r{"t", 5, std::nullopt, {}};
  // Keys are written in sorted order, not in the order of declaration.
  EXPECT_EQ(Json(r).dump(), R"({"cell":null,"name":"t","rowEstimate":5,"tags":[]})");
  auto back = FromJson<Rec>(ParseJson(R"({"name":"x","cell":"v"})").value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "x");
  EXPECT_EQ(back->rowEstimate, 0);
  EXPECT_EQ(back->cell, "v");
  EXPECT_FALSE(ParseJson("{bad"));
  // This text is valid JSON, so the failure comes from the field's type and not from parsing.
  EXPECT_FALSE(FromJson<Rec>(Json::parse(R"({"rowEstimate":"no"})")));

  Tagged t;
  t.name = "n";
  t.weight = 3;
  // Inherited and added fields share one flat object and are sorted together, so tag lands between
  // rowEstimate and tags.
  EXPECT_EQ(Json(t).dump(), R"({"cell":null,"name":"n","rowEstimate":0,"tag":"none","tags":[],"weight":3})");
  auto tagged = FromJson<Tagged>(ParseJson(R"({"name":"x","tag":"t"})").value());
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->name, "x");
  EXPECT_EQ(tagged->tag, "t");
  EXPECT_EQ(tagged->weight, -1);
  EXPECT_FALSE(FromJson<Tagged>(Json::parse(R"({"weight":"heavy"})")));
}

}  // namespace
}  // namespace brume
