// The application menu and the status-bar menu as data: items, accelerators, enabled states,
// the rebuild's debounce and the status-dot images.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "menus/app_menu.h"
#include "menus/tray.h"

namespace brume::menus {
namespace {

using namespace std::chrono_literals;

// Emitter that keeps a copy of each event for the tests. Emit and Events take the same mutex, so
// one thread may emit while the test reads.
class Recorder : public Emitter {
 public:
  bool Emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(event), payload);
    return true;
  }
  // Returns a copy made under the lock, so the caller can look at the list without holding mu_. A
  // reference into the result, as in Events().back(), lasts only to the end of that expression.
  std::vector<std::pair<std::string, Json>> Events() {
    std::lock_guard lock(mu_);
    return events;
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events;
};

// Visits depth first, each item before its submenu, so callers see labels in the order a reader of
// the open menu would.
void Walk(const Menu& menu, const std::function<void(const MenuItem&)>& fn) {
  for (const auto& item : menu) {
    fn(item);
    Walk(item.submenu, fn);
  }
}

// First item with the label in Walk's order, or null when there is none. The pointer leads into
// the menu passed in, so it must not be used after that menu is replaced or destroyed. The walk
// runs on after a match, which is why found is tested before it is set.
const MenuItem* Find(const Menu& menu, std::string_view label) {
  const MenuItem* found = nullptr;
  Walk(menu, [&](const MenuItem& item) {
    if (!found && item.label == label) found = &item;
  });
  return found;
}

TEST(AppMenuTest, ItemsSendTheirCommands) {
  Recorder events;
  int hidden = 0;
  Menu menu = BuildAppMenu(events, [&] { ++hidden; });
  std::vector<std::string> tops;
  for (const auto& m : menu) tops.push_back(m.label);
  EXPECT_EQ(tops, (std::vector<std::string>{"Brume", "File", "Edit", "View", "Query", "Window", "Help"}));

  int commands = 0;
  // Counts items at every depth. Those with an empty command add nothing, so the total changes
  // only when an item that carries a command is added or removed.
  Walk(menu, [&](const MenuItem& item) { commands += item.command.empty() ? 0 : 1; });
  EXPECT_EQ(commands, 38);

  struct Case {
    const char* label;
    const char* accelerator;
    const char* command;
  } cases[] = {
      {"New Window", "CmdOrCtrl+N", "new-window"},
      {"New Table…", "", "new-table"},
      {"Commit Changes…", "CmdOrCtrl+S", "commit"},
      {"Reload View", "CmdOrCtrl+R", "refresh"},
      {"Toggle Split Pane", "CmdOrCtrl+\\", "toggle-split"},
      {"Toggle Row Inspector", "CmdOrCtrl+Alt+I", "toggle-inspector"},
      {"Light", "", "theme-light"},
      {"Run All", "CmdOrCtrl+Shift+Return", "run-all"},
      {"Cancel Query", "CmdOrCtrl+.", "cancel"},
      {"Previous Tab", "CmdOrCtrl+Shift+[", "prev-tab"},
      {"Check for Updates…", "", "check-updates"},
      {"Import from App…", "CmdOrCtrl+Shift+I", "import-app"},
  };
  for (const auto& c : cases) {
    const MenuItem* item = Find(menu, c.label);
    ASSERT_NE(item, nullptr) << c.label;
    EXPECT_EQ(item->accelerator, c.accelerator) << c.label;
    EXPECT_EQ(item->command, c.command) << c.label;
    // Clicking goes through the item's own callback, so the last recorded event shows that the
    // callback sends the same command the item declares.
    item->on_click();
    ASSERT_FALSE(events.Events().empty());
    EXPECT_EQ(events.Events().back(), (std::pair<std::string, Json>{"menu:action", c.command})) << c.label;
  }

  // "Hide Window" acts in the back end and announces nothing.
  size_t before = events.Events().size();
  Find(menu, "Hide Window")->on_click();
  // The callback given to BuildAppMenu ran once. The unchanged event count below shows that the
  // click did not also send a menu:action.
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(events.Events().size(), before);
  EXPECT_EQ(Find(menu, "Copy")->role, "copy");
  EXPECT_EQ(Find(menu, "Select All")->kind, ItemKind::kRole);

  // The macOS items have their Linux meaning, or are left out.
  for (const char* mac : {"Hide Brume", "Zoom", "Paste and Match Style", "Hide Others", "Show All"}) {
    EXPECT_EQ(Find(menu, mac), nullptr) << mac;
  }
  struct Linux {
    const char* label;
    const char* role;
  } linux_items[] = {{"Maximize", "zoom"}, {"Paste as Plain Text", "pasteAndMatchStyle"}, {"Minimize", "minimize"}};
  for (const Linux& l : linux_items) {
    const MenuItem* item = Find(menu, l.label);
    ASSERT_NE(item, nullptr) << l.label;
    EXPECT_EQ(item->role, l.role) << l.label;
    EXPECT_EQ(item->accelerator.find("Shift+V"), std::string::npos) << l.label;
  }
  std::vector<std::string> app;
  for (const auto& item : menu.front().submenu) app.push_back(item.label);
  // The whole list is compared, the entry with an empty label included, so an extra item or a
  // changed order fails here.
  EXPECT_EQ(app, (std::vector<std::string>{"About Brume", "", "Quit Brume"}));
}

// Builds a view whose name and port follow fixed rules, so row labels can be predicted: id "a"
// becomes "db-a" on port 5432. Only the id, status and version vary between cases.
engines::InstanceView Instance(std::string id, std::string status, std::string version = "16.4.1") {
  engines::InstanceView v;
  v.id = id;
  v.name = "db-" + id;
  v.engineLabel = "PostgreSQL";
  v.version = std::move(version);
  v.port = 5432;
  v.status = std::move(status);
  return v;
}

// Supervisor that answers from its fields and logs starts and stops. The log and the refusal sit
// behind mu because clicks are carried out apart from the test's thread. List reads instances and
// fail without it, so the tests change those two only between builds.
class FakeSupervisor : public Supervisor {
 public:
  Result<std::vector<engines::InstanceView>> List(const Context&) override {
    ++lists;
    if (fail) return Fail("store closed");
    return instances;
  }
  Result<void> Start(const std::string& id) override {
    std::lock_guard lock(mu);
    // Logged before the refusal is looked at, so a refused start still shows up in Calls().
    calls.push_back("start " + id);
    if (!refusal.empty()) return Fail(refusal);
    return {};
  }
  Result<void> Stop(const std::string& id) override {
    std::lock_guard lock(mu);
    calls.push_back("stop " + id);
    if (!refusal.empty()) return Fail(refusal);
    return {};
  }
  Result<std::string> LaravelEnv(const Context&, const std::string& id) override {
    if (id == "bad") return Fail("no such instance");
    return "DB_CONNECTION=pgsql\n";
  }
  // Returns a sorted copy, because starts launched together may arrive in either order. "start"
  // sorts before "stop", so a stop comes after all the starts whenever it was made.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    auto out = calls;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<engines::InstanceView> instances;
  bool fail = false;
  std::atomic<int> lists{0};
  std::mutex mu;
  // Guarded by mu:
  std::vector<std::string> calls;
  std::string refusal;  // what Start and Stop fail with, when set
};

// A TrayController wired to fakes, with every shell callback writing into this object. The
// callbacks capture this, so a Tray must stay where it was built. The controller is made in the
// constructor's body, when the members those callbacks write to already exist.
struct Tray {
  explicit Tray(DebounceWait wait = {}) {
    controller = std::make_shared<TrayController>(
        events, supervisor,
        TrayShell{.show_window = [this] { ++shown; },
                  .set_clipboard = [this](std::string_view t) { clipboard = std::string(t); },
                  .quit = [this] { ++quits; },
                  .redraw =
                      [this](Menu m, std::string t) {
                        // A redraw can come from the rebuilding task, so menu and tooltip are
                        // replaced together under the lock. The counter is atomic, which lets a
                        // test poll it without taking mu.
                        std::lock_guard lock(mu);
                        menu = std::move(m);
                        tooltip = std::move(t);
                        ++redraws;
                      },
                  .report =
                      [this](const std::string& id, std::string message) {
                        std::lock_guard lock(mu);
                        // Keeps the id in front of the message, so one string shows both which
                        // instance failed and what was said, as in "a: Stop failed: …".
                        reports.push_back(id + ": " + message);
                      }},
        std::move(wait));
  }
  // Separators become "—", so a single list of strings checks order and grouping at once. It reads
  // menu without the lock, so call it only when no redraw can be running.
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.kind == ItemKind::kSeparator ? "—" : item.label);
    return out;
  }
  Recorder events;
  FakeSupervisor supervisor;
  std::shared_ptr<TrayController> controller;
  std::mutex mu;
  Menu menu;
  std::string tooltip, clipboard;
  std::vector<std::string> reports;
  int shown = 0, quits = 0;
  std::atomic<int> redraws{0};
};

// Polls every 10 ms for up to 30 s, for results that arrive from another thread. The condition is
// called many times, so it must not change anything. A timeout fails the test but lets it go on.
template <class F>
void Eventually(F ok) {
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!ok() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // Asked once more after the loop, so a condition that came true right at the deadline still
  // passes.
  EXPECT_TRUE(ok());
}

// The debounce's waits, each held until the test lets it pass. Shared with the rebuilding
// task, which may outlive a failed test.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::milliseconds> waits;  // begun, with the time asked for
  // How many waits have been let through. The nth wait returns once this reaches n, so an Open
  // that comes before its wait is not lost.
  size_t opened = 0;

  void Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    waits.push_back(d);
    // The wait's number, taken under the same lock as the push, so no two waits share one. The
    // first gets 1 and passes after one Open; the second gets 2 and stays held until another.
    size_t mine = waits.size();
    cv.notify_all();
    cv.wait(lock, [&] { return opened >= mine; });
  }
  // True once n waits have begun.
  bool Begun(size_t n) {
    std::unique_lock lock(mu);
    // Gives up with false after 30 s, so a rebuild that never starts fails the test instead of
    // hanging it.
    return cv.wait_for(lock, 30s, [&] { return waits.size() >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    ++opened;
    // Begun and Wait sleep on the same condition variable, so all are woken; waking just one could
    // pick a sleeper whose condition has not changed.
    cv.notify_all();
  }
  void OpenAll() {
    std::lock_guard lock(mu);
    // No wait can have a higher number, so held and later waits all pass. Open must not be called
    // after this, as the increment would wrap the count to 0 and hold them again.
    opened = SIZE_MAX;
    cv.notify_all();
  }
};

TEST(TrayTest, ContentsFollowTheInstances) {
  Tray t;
  t.controller->Build();
  EXPECT_EQ(t.Labels(), (std::vector<std::string>{"Local Services", "No services yet", "—", "Show Brume",
                                                  "New Service…", "—", "Quit Brume"}));
  EXPECT_EQ(t.tooltip, "Brume");

  t.supervisor.instances = {Instance("a", "running"), Instance("b", "starting", "8.0"), Instance("c", "error", "7"),
                            Instance("d", "running")};
  t.controller->Build();
  EXPECT_EQ(t.tooltip, "Brume — 2 running");
  // A reference to the fixture's menu, so it shows the new rows after each Build. Item pointers
  // taken from it, such as start_all, are good only until the next Build.
  const auto& rows = t.menu;
  // Row 0 is the "Local Services" heading, so the first instance is row 1. The version is cut from
  // 16.4.1 to 16.4.
  EXPECT_EQ(rows[1].label, "db-a    PostgreSQL 16.4 · 5432");
  EXPECT_EQ(rows[1].tooltip, "Click to stop");
  EXPECT_EQ(rows[2].label, "db-b    PostgreSQL 8.0 · 5432  — starting…");
  EXPECT_FALSE(rows[2].enabled);
  EXPECT_EQ(rows[2].image, t.controller->Dots().at("starting"));
  EXPECT_EQ(rows[3].label, "db-c    PostgreSQL 7 · 5432  — error");
  EXPECT_EQ(rows[3].tooltip, "Click to start");
  EXPECT_TRUE(rows[3].enabled);
  const MenuItem* start_all = Find(rows, "Start All");
  const MenuItem* stop_all = Find(rows, "Stop All");
  ASSERT_TRUE(start_all && stop_all);
  EXPECT_TRUE(start_all->enabled);
  EXPECT_TRUE(stop_all->enabled);
  EXPECT_FALSE(Find(rows, "Open in Brume")->submenu[1].enabled);  // only running ones open

  start_all->on_click();
  Eventually([&] { return t.supervisor.Calls().size() == 2; });
  // Start All leaves out a and d, which are running, but includes b, which is still starting and
  // whose own row is disabled.
  EXPECT_EQ(t.supervisor.Calls(), (std::vector<std::string>{"start b", "start c"}));
  rows[1].on_click();
  Eventually([&] { return t.supervisor.Calls().size() == 3; });
  // Index 2 because Calls() is sorted and both starts come before the stop.
  EXPECT_EQ(t.supervisor.Calls()[2], "stop a");

  Find(rows, "Open in Brume")->submenu[0].on_click();
  EXPECT_EQ(t.shown, 1);
  EXPECT_EQ(t.events.Events().back(), (std::pair<std::string, Json>{"tray:open-instance", "a"}));
  Find(rows, "New Service…")->on_click();
  EXPECT_EQ(t.events.Events().back(), (std::pair<std::string, Json>{"menu:action", "new-service"}));
  Find(rows, "Copy Laravel .env")->submenu[0].on_click();
  EXPECT_EQ(t.clipboard, "DB_CONNECTION=pgsql\n");

  struct Case {
    std::vector<std::string> statuses;
    // With everything running there is nothing to start, and with everything stopped or in error
    // there is nothing to stop, so exactly one of the two items is enabled in each case.
    bool start_all, stop_all;
  } cases[] = {{{"running", "running"}, false, true}, {{"stopped", "error"}, true, false}};
  for (const auto& c : cases) {
    t.supervisor.instances.clear();
    for (size_t i = 0; i < c.statuses.size(); ++i)
      t.supervisor.instances.push_back(Instance(std::to_string(i), c.statuses[i]));
    t.controller->Build();
    EXPECT_EQ(Find(t.menu, "Start All")->enabled, c.start_all);
    EXPECT_EQ(Find(t.menu, "Stop All")->enabled, c.stop_all);
  }

  // The supervisor still holds two instances here. A failed List is drawn like an empty one, and
  // the tooltip loses its count.
  t.supervisor.fail = true;
  t.controller->Build();
  EXPECT_EQ(t.menu[1].label, "No services yet");
  EXPECT_EQ(t.tooltip, "Brume");
}

TEST(TrayTest, FailedStartsAndStopsAreReported) {
  Tray t;
  t.supervisor.instances = {Instance("a", "running"), Instance("b", "stopped")};
  t.controller->Build();
  auto reports = [&] {
    std::lock_guard lock(t.mu);
    auto out = t.reports;
    std::sort(out.begin(), out.end());
    return out;
  };
  t.menu[2].on_click();  // a start that works says nothing
  // The start must be logged before the refusal is set, or it could be refused too and add a third
  // report.
  Eventually([&] { return t.supervisor.Calls().size() == 1; });
  {
    // Start holds this mutex from logging the call until it has read the refusal, so taking it
    // here means the first start has already finished with the old, empty value.
    std::lock_guard lock(t.supervisor.mu);
    t.supervisor.refusal = "an operation is already running on this instance";
  }
  t.menu[1].on_click();
  Eventually([&] { return reports().size() == 1; });
  // The menu was not rebuilt after the first click, so b still counts as stopped and is started
  // again, this time refused.
  Find(t.menu, "Start All")->on_click();
  Eventually([&] { return reports().size() == 2; });
  EXPECT_EQ(reports(), (std::vector<std::string>{"a: Stop failed: an operation is already running on this instance",
                                                 "b: Start failed: an operation is already running on this instance"}));
  EXPECT_EQ(t.supervisor.Calls(), (std::vector<std::string>{"start b", "start b", "stop a"}));
}

TEST(TrayTest, ChangesWithinTheDebounceMakeOneRebuild) {
  auto gate = std::make_shared<Gate>();
  // The callback holds its own reference to the gate, so a rebuild still waiting after the test
  // returns has a live mutex to wait on.
  Tray t([gate](std::chrono::milliseconds d) { gate->Wait(d); });
  // Opens the gate on every way out, a failed ASSERT included. It is declared after the Tray and
  // so destroyed before it, which frees a held rebuild before the fixture goes away.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->OpenAll(); }
  } release{gate};

  for (int i = 0; i < 10; ++i) t.controller->Refresh();
  ASSERT_TRUE(gate->Begun(1));
  for (int i = 0; i < 10; ++i) t.controller->Refresh();  // while the debounce runs
  // The first wait is still held, so a redraw here would mean that some change had skipped the
  // debounce.
  EXPECT_EQ(t.redraws.load(), 0);
  gate->Open();
  Eventually([&] { return t.redraws.load() == 1; });

  // A change after the rebuild waits a debounce of its own; that it is the second wait
  // shows the twenty changes before it made one.
  t.controller->Refresh();
  ASSERT_TRUE(gate->Begun(2));
  EXPECT_EQ(t.redraws.load(), 1);
  gate->Open();
  Eventually([&] { return t.redraws.load() == 2; });
  // Declared after release, so it unlocks before release's destructor runs; OpenAll locks the same
  // mutex and would otherwise deadlock.
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->waits, (std::vector<std::chrono::milliseconds>{kTrayDebounce, kTrayDebounce}));
}

TEST(TrayTest, VersionsAndDots) {
  struct Case {
    const char* in;
    // At most two dotted parts are kept, and what follows them goes, suffix included:
    // 11.4.2-MariaDB gives 11.4. A version with no dot, or an empty one, comes back as it was.
    const char* out;
  } versions[] = {{"16.4.1", "16.4"}, {"8.0", "8.0"}, {"7", "7"}, {"11.4.2-MariaDB", "11.4"}, {"", ""}};
  for (const auto& c : versions) EXPECT_EQ(ShortVersion(c.in), c.out) << c.in;

  std::string png = DotPNG(52, 211, 153, 0);
  // pHYs right after IHDR, 5669 pixels per metre both ways, unit metre.
  ASSERT_GT(png.size(), 33u + 21u);
  EXPECT_EQ(png.substr(37, 4), "pHYs");
  // Reads a big-endian number, as PNG stores them. Each char goes through uint8_t first, or a byte
  // above 127 would be sign-extended and spoil the higher bits.
  auto u32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(u32(33), 9u);
  // 144 dots per inch is 144 / 0.0254 = 5669.3 pixels per metre, stored as a whole number.
  EXPECT_EQ(u32(41), 5669u);
  EXPECT_EQ(u32(45), 5669u);
  EXPECT_EQ(png[49], 1);
  // 32 bytes is one short of the signature and IHDR, so there is no place for the new chunk and
  // the input comes back unchanged.
  EXPECT_EQ(WithDPI(png.substr(0, 32), 144), png.substr(0, 32));

  int w = 0, h = 0, n = 0;
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w, 22);
  ASSERT_EQ(h, 22);
  int mismatches = 0;
  for (int y = 0; y < 22; ++y) {
    for (int x = 0; x < 22; ++x) {
      // Coverage from the distance between the pixel's centre and the image's centre at (11, 11):
      // full up to 6.5, none from 7.5, and a linear edge between. Pixel (17, 11) lies 6.52 away,
      // so its coverage is 0.98 and its alpha 250.
      double cov = std::max(0.0, std::min(1.0, 7.5 - std::hypot(x + 0.5 - 11, y + 0.5 - 11)));
      unsigned char want[4] = {0, 0, 0, 0};
      if (cov > 0) {
        // The colour is scaled by the coverage as well as the alpha, and the cast cuts the
        // fraction off instead of rounding, so the drawing code has to do both to match exactly.
        want[0] = static_cast<unsigned char>(52 * cov);
        want[1] = static_cast<unsigned char>(211 * cov);
        want[2] = static_cast<unsigned char>(153 * cov);
        want[3] = static_cast<unsigned char>(255 * cov);
      }
      // Differences are counted and checked once at the end, so a wrong image gives one failure
      // and not up to 484.
      mismatches += std::equal(want, want + 4, pixels + (static_cast<ptrdiff_t>(y) * 22 + x) * 4) ? 0 : 1;
    }
  }
  stbi_image_free(pixels);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace brume::menus
