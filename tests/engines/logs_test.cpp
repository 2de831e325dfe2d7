/*
 * Exercises an engine's log path against real files in a temporary directory: classifying lines,
 * reading the backlog, bounding the in-memory buffer and following a growing file. Append plays
 * the server that writes, and Collector keeps the batches a Tailer hands over. Three of the Tailer
 * tests call Poll by hand, so deliveries happen only at known steps; the last one runs Run on its
 * own thread, which is why Collector locks. Size limits are checked with exact counts, so a
 * changed limit needs new numbers here.
 */
#include "engines/logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/servers.h"

namespace brume::engines {
namespace {

// The stream closes on return, so the bytes are in the file before the next Poll. Binary mode
// leaves "\r\n" untouched, and a missing file is created.
void Append(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << bytes;
}

std::vector<std::string> Texts(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Only the supervisor's marker is cut from the shown text; error words stay in it. Matching is
// case-sensitive, so "error" in lower case remains "out".
TEST(LogLines, ClassifiesSupervisorErrorAndPlainLines) {
  struct Case {
    std::string text, stream, shown;
  } cases[] = {
      {"[brume] 2024-05-01 10:00:00  Starting Redis", "sys", "2024-05-01 10:00:00  Starting Redis"},
      {"2024 FATAL:  could not bind", "err", "2024 FATAL:  could not bind"},
      {"x PANIC y", "err", "x PANIC y"},
      {"[ERROR] InnoDB", "err", "[ERROR] InnoDB"},
      {"an error in lower case", "out", "an error in lower case"},
      {"[brume]", "out", "[brume]"},  // too short to carry the marker and a text
  };
  for (const auto& c : cases) {
    LogLine line = Classify(c.text, 42);
    EXPECT_EQ(line.stream, c.stream) << c.text;
    EXPECT_EQ(line.text, c.shown) << c.text;
    EXPECT_EQ(line.t, 42);
  }
}

// Carriage returns are stripped before the test for emptiness, so "\r" alone vanishes and
// "two\r\r" becomes "two". "three" counts although no line feed ends it.
TEST(LogLines, SplitDropsCarriageReturnsAndEmptyLines) {
  auto lines = SplitLines("one\r\n\r\n\ntwo\r\r\nthree", 7);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(LogLines, SupervisorLineFormat) {
  testing::TempDir dir;
  std::string path = dir.File("server.log");
  AppendSysf(path, "Starting {} on 127.0.0.1:{}", "Redis 7.0", 6379);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  ASSERT_TRUE(line.starts_with("[brume] ")) << line;
  // "[brume] YYYY-MM-DD HH:MM:SS  message"
  std::string rest = line.substr(8);
  // 19 characters of time plus two spaces; the fixed positions below need at least these.
  ASSERT_GE(rest.size(), 21u);
  EXPECT_EQ(rest[4], '-');
  EXPECT_EQ(rest[7], '-');
  EXPECT_EQ(rest[10], ' ');
  EXPECT_EQ(rest[13], ':');
  EXPECT_EQ(rest[16], ':');
  EXPECT_EQ(rest.substr(19), "  Starting Redis 7.0 on 127.0.0.1:6379");
  auto back = ReadTail(path);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].stream, "sys");
  EXPECT_EQ(back[0].t, 0);
  EXPECT_EQ(back[0].text, rest);
}

TEST(LogLines, BacklogStartsAtFirstWholeLineOfLast64KiB) {
  testing::TempDir dir;
  std::string path = dir.File("server.log");
  std::string text;
  for (int i = 0; text.size() < size_t{100} * 1024; i++)
    text += fmt::format("line {:06d} {}\n", i, std::string(40, 'x'));
  Append(path, text);
  auto lines = ReadTail(path);
  ASSERT_FALSE(lines.empty());
  // The first line returned starts right after the first line feed within the last 64 KiB.
  size_t start = text.size() - kBacklogBytes;
  size_t first = text.find('\n', start) + 1;
  std::string expected = text.substr(first, text.find('\n', first) - first);
  EXPECT_EQ(lines.front().text, expected);
  size_t last_end = text.size() - 1;
  size_t last_begin = text.rfind('\n', last_end - 1) + 1;
  EXPECT_EQ(lines.back().text, text.substr(last_begin, last_end - last_begin));
  for (const auto& l : lines) EXPECT_EQ(l.t, 0);
  EXPECT_TRUE(ReadTail(dir.File("missing.log")).empty());
}

TEST(LogBuffer, KeepsTheNewest4000Lines) {
  LogBuffer buffer;
  std::vector<LogLine> batch;
  for (int i = 1; i <= 4500; i++) {
    batch.push_back(LogLine{.stream = "out", .text = std::to_string(i)});
    if (batch.size() == 300) {
      buffer.Add(batch);
      batch.clear();
    }
  }
  // 4500 is 15 full batches of 300, so this last Add passes an empty batch. The oldest 500 lines
  // are gone, leaving 501 to 4500.
  buffer.Add(batch);
  auto lines = buffer.Snapshot();
  ASSERT_EQ(lines.size(), 4000u);
  EXPECT_EQ(lines.front().text, "501");
  EXPECT_EQ(lines.back().text, "4500");
  buffer.Clear();
  EXPECT_TRUE(buffer.Snapshot().empty());
}

class Collector {
 public:
  // The returned function holds a pointer to this Collector, which must outlive any Tailer call
  // that uses it.
  Tailer::Deliver Deliver() {
    return [this](std::vector<LogLine> lines) {
      std::lock_guard lock(mu_);
      batches_.push_back(std::move(lines));
    };
  }
  // Returns a copy, so a test can inspect it unlocked while the runner thread goes on delivering.
  std::vector<std::vector<LogLine>> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<LogLine>> batches_;
};

TEST(Tailer, DeliversWholeLinesOnceWithTheirTime) {
  testing::TempDir dir;
  std::string path = dir.File("server.log");
  Append(path, "old line before the follower\n");
  Tailer tail(path, true);
  Collector got;
  auto deliver = got.Deliver();

  tail.Poll(deliver);
  EXPECT_TRUE(got.Batches().empty()) << "a follower made at the end skips what was there";

  Append(path, "half of a li");
  tail.Poll(deliver);
  EXPECT_TRUE(got.Batches().empty()) << "no line feed yet";
  // Completes the held half line across two polls. The empty line is dropped, and the text after
  // the last line feed waits until one arrives.
  Append(path, "ne\r\nsecond\n\nthird without end");
  int64_t before = NowMillis();
  tail.Poll(deliver);
  auto batches = got.Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(Texts(batches[0]), (std::vector<std::string>{"half of a line", "second"}));
  EXPECT_GE(batches[0][0].t, before);
  tail.Poll(deliver);
  EXPECT_EQ(got.Batches().size(), 1u) << "nothing new, nothing delivered";
  Append(path, "\n");
  tail.Poll(deliver);
  ASSERT_EQ(got.Batches().size(), 2u);
  EXPECT_EQ(Texts(got.Batches()[1]), (std::vector<std::string>{"third without end"}));
}

TEST(Tailer, StartsAgainAfterTruncation) {
  testing::TempDir dir;
  std::string path = dir.File("server.log");
  Tailer tail(path, false);
  Collector got;
  auto deliver = got.Deliver();
  // 49 bytes are read here, with "partial" held back. After the truncation the file has only 4,
  // fewer than were already read.
  Append(path, "a long first line that makes the file big\npartial");
  tail.Poll(deliver);
  ASSERT_EQ(got.Batches().size(), 1u);
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  Append(path, "new\n");
  tail.Poll(deliver);
  ASSERT_EQ(got.Batches().size(), 2u);
  // The partial bytes from before the truncation are dropped.
  EXPECT_EQ(Texts(got.Batches()[1]), (std::vector<std::string>{"new"}));
}

TEST(Tailer, ReadsAtMost4MiBAtATime) {
  testing::TempDir dir;
  std::string path = dir.File("server.log");
  std::string line = std::string(1023, 'y') + "\n";
  std::string big;
  for (int i = 0; i < 5 * 1024; i++) big += line;  // 5 MiB
  Append(path, big);
  Tailer tail(path, false);
  Collector got;
  auto deliver = got.Deliver();
  tail.Poll(deliver);
  ASSERT_EQ(got.Batches().size(), 1u);
  // Lines are 1024 bytes, so 4 MiB ends exactly on a line: 4096 lines now, and the remaining 1024
  // on the next poll.
  EXPECT_EQ(got.Batches()[0].size(), 4096u);
  tail.Poll(deliver);
  ASSERT_EQ(got.Batches().size(), 2u);
  EXPECT_EQ(got.Batches()[1].size(), 1024u);
}

TEST(Tailer, RunFollowsUntilClosed) {
  testing::TempDir dir;
  std::string path = dir.File("server.log");
  auto tail = std::make_shared<Tailer>(path, true);
  Collector got;
  std::thread runner([&] { tail->Run(got.Deliver()); });
  Append(path, "first\n");
  // The deadline turns a follower that never delivers into a failed check instead of an endless
  // loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.Batches().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got.Batches().size(), 1u);
  Append(path, "last\n");
  tail->Close();
  // Closing twice must be harmless.
  tail->Close();
  // The thread uses tail and got by reference, so it has to end before they go out of scope and
  // before the total is final.
  runner.join();
  // The final read after closing picks up what was written before.
  size_t total = 0;
  for (const auto& b : got.Batches()) total += b.size();
  EXPECT_EQ(total, 2u);
}

}  // namespace
}  // namespace brume::engines
