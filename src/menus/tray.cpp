/*
 * Keeps the tray menu in step with the server instances. Build asks the supervisor for the list,
 * Contents turns it into a completely new menu, and the shell's redraw callback receives it;
 * nothing is patched in place. Refresh folds a burst of changes into one delayed Build, using
 * pending_ under mu_, and clicks on instances go through Act, which works on a thread of its own.
 * Those threads and handlers keep the controller alive through shared_from_this, so it must be
 * owned by a shared_ptr. The adapter at the end connects the engine manager and holds back
 * failures it has already recorded.
 */
#include "menus/tray.h"

#include <stb_image_write.h>
#include <zlib.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

namespace brume::menus {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// The keys are the status strings that Contents looks up; a status not listed here gets an item
// without a dot.
const std::map<std::string, Rgb>& DotColours() {
  static const std::map<std::string, Rgb> colours = {
      {"running", {52, 211, 153}}, {"starting", {251, 191, 36}}, {"stopping", {251, 191, 36}},
      {"error", {248, 113, 113}},  {"stopped", {120, 124, 134}},
  };
  return colours;
}

// PNG stores its integers with the highest byte first: 5669, or 0x1625, becomes 00 00 16 25.
void PutBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Runs fn on a task of its own: menu clicks must not wait for a server to start or stop.
void Detach(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace

// Keeps what precedes the second dot: "8.0.36" has dots at 1 and 3 and gives "8.0", while "17.2"
// and "17" come back unchanged.
std::string ShortVersion(std::string_view version) {
  size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  size_t second = version.find('.', first + 1);
  if (second == std::string_view::npos) return std::string(version);
  return std::string(version.substr(0, second));
}

// Adds a physical-size chunk to a finished PNG: length, type and data, then a checksum. It goes at
// offset 33, after the 8-byte signature and the 25-byte header chunk, because it must come before
// the image data.
std::string WithDPI(std::string png, int dpi) {
  // Anything shorter than 33 bytes has no complete header, and inserting at 33 would throw.
  if (png.size() <= 32) return png;
  // PNG counts pixels per metre and an inch is 0.0254 m, so 144 DPI gives 5669.29, rounded to
  // 5669.
  auto per_metre = static_cast<uint32_t>(std::lround(dpi / 0.0254));
  std::string chunk;
  // The length counts the data alone: two 4-byte densities and one unit byte, without the type or
  // checksum.
  PutBigEndian(chunk, 9);
  std::string body = "pHYs";
  PutBigEndian(body, per_metre);
  PutBigEndian(body, per_metre);
  // Unit 1 means the densities are per metre.
  body.push_back(1);
  chunk += body;
  // The checksum covers the type and the data but not the length, which is why body starts with
  // the type.
  PutBigEndian(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  png.insert(33, chunk);
  return png;
}

std::string DotPNG(uint8_t red, uint8_t green, uint8_t blue, uint8_t) {
  constexpr int kSide = 22;
  std::vector<uint8_t> rgba(size_t{kSide} * kSide * 4, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Measures from the pixel's centre, hence the half, to the middle of the 22-pixel square at
      // 11.
      double d = std::hypot(x + 0.5 - 11, y + 0.5 - 11);
      // Gives a dot of radius 7 with a soft edge one pixel wide: full up to a distance of 6.5,
      // half at 7 and nothing from 7.5 on.
      double coverage = std::max(0.0, std::min(1.0, 7.5 - d));
      if (coverage <= 0) continue;
      uint8_t* p = &rgba[static_cast<size_t>(y * kSide + x) * 4];
      p[0] = static_cast<uint8_t>(red * coverage);
      p[1] = static_cast<uint8_t>(green * coverage);
      p[2] = static_cast<uint8_t>(blue * coverage);
      p[3] = static_cast<uint8_t>(255 * coverage);
    }
  }
  std::string png;
  // The library takes a plain function pointer, so the lambda captures nothing and gets the string
  // through ctx. It appends, so output delivered in pieces is joined.
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
  };
  stbi_write_png_to_func(sink, &png, kSide, kSide, 4, rgba.data(), kSide * 4);
  return WithDPI(std::move(png), 144);
}

TrayController::TrayController(Emitter& events, Supervisor& supervisor, TrayShell shell, DebounceWait wait)
    : events_(events), supervisor_(supervisor), shell_(std::move(shell)), wait_(std::move(wait)) {
  // The wait can be supplied by the caller, which lets the debounce run without real time passing.
  if (!wait_) wait_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // The dots are drawn once here, so a rebuild only copies finished images.
  for (const auto& [status, c] : DotColours()) dots_[status] = DotPNG(c.r, c.g, c.b, 255);
}

void TrayController::Refresh() {
  {
    std::lock_guard lock(mu_);
    // A build is already due and will read the list after its wait, so it will include this
    // change.
    if (pending_) return;
    pending_ = true;
  }
  Detach([self = shared_from_this()] {
    self->wait_(kTrayDebounce);
    {
      std::lock_guard lock(self->mu_);
      // Cleared before Build, not after: a change arriving while the list is being read then
      // schedules another build instead of being lost.
      self->pending_ = false;
    }
    self->Build();
  });
}

void TrayController::Build() {
  auto list = supervisor_.List(Context::Background());
  // A failed listing is treated as an empty one, so the tray still gets a usable menu with its
  // "Show" and "Quit" items.
  std::vector<engines::InstanceView> instances = list ? std::move(*list) : std::vector<engines::InstanceView>{};
  int running = 0;
  Menu menu = Contents(instances, &running);
  std::string tooltip = running == 0 ? "Brume" : fmt::format("Brume — {} running", running);
  if (shell_.redraw) shell_.redraw(std::move(menu), std::move(tooltip));
}

// Returns at once. A failure goes to the report callback, and the menu is not rebuilt from here.
void TrayController::Act(const std::string& id, bool start) {
  Detach([self = shared_from_this(), id, start] {
    auto done = start ? self->supervisor_.Start(id) : self->supervisor_.Stop(id);
    if (!done && self->shell_.report) {
      self->shell_.report(id, fmt::format("{} failed: {}", start ? "Start" : "Stop", done.error().Message()));
    }
  });
}

// Adds to *running, so the caller must start it at zero. Some handlers hold plain pointers to the
// supervisor and emitter, which must therefore outlive the menu.
Menu TrayController::Contents(const std::vector<engines::InstanceView>& list, int* running) {
  Menu menu;
  menu.push_back(MenuItem{.label = "Local Services", .enabled = false});
  if (list.empty()) menu.push_back(MenuItem{.label = "No services yet", .enabled = false});
  Supervisor* sup = &supervisor_;
  for (const auto& inst : list) {
    const bool is_running = inst.status == "running";
    const bool busy = inst.status == "starting" || inst.status == "stopping";
    if (is_running) ++*running;
    std::string label =
        fmt::format("{}    {} {} · {}", inst.name, inst.engineLabel, ShortVersion(inst.version), inst.port);
    if (inst.status == "error") label += "  — error";
    if (inst.status == "starting") label += "  — starting…";
    if (inst.status == "stopping") label += "  — stopping…";
    auto dot = dots_.find(inst.status);
    std::string id = inst.id;
    // The handler keeps the state seen when the menu was built, so a click does what its tooltip
    // said even if the instance has changed since. Instances in transition are disabled.
    menu.push_back(MenuItem{.label = std::move(label),
                            .enabled = !busy,
                            .image = dot == dots_.end() ? std::string() : dot->second,
                            .tooltip = is_running ? "Click to stop" : "Click to start",
                            .on_click = [self = shared_from_this(), id, is_running] { self->Act(id, !is_running); }});
  }
  menu.push_back(Separator());
  if (!list.empty()) {
    std::vector<std::string> stopped, started;
    // Whatever is not running counts as stopped, so "Start All" also retries an instance in error.
    // The handlers keep these id lists as they were at build time.
    for (const auto& inst : list) (inst.status == "running" ? started : stopped).push_back(inst.id);
    auto self = shared_from_this();
    menu.push_back(MenuItem{.label = "Start All", .enabled = !stopped.empty(), .on_click = [self, stopped] {
                              for (const auto& id : stopped) self->Act(id, true);
                            }});
    menu.push_back(MenuItem{.label = "Stop All", .enabled = !started.empty(), .on_click = [self, started] {
                              for (const auto& id : started) self->Act(id, false);
                            }});
    Menu open, laravel;
    Emitter* events = &events_;
    for (const auto& inst : list) {
      std::string id = inst.id;
      auto show = shell_.show_window;
      open.push_back(MenuItem{.label = inst.name, .enabled = inst.status == "running", .on_click = [show, events, id] {
                                if (show) show();
                                events->Emit("tray:open-instance", id);
                              }});
      auto clip = shell_.set_clipboard;
      // If the text cannot be produced, the clipboard is left as it was.
      laravel.push_back(MenuItem{.label = inst.name, .on_click = [sup, clip, id] {
                                   auto text = sup->LaravelEnv(Context::Background(), id);
                                   if (text && clip) clip(*text);
                                 }});
    }
    menu.push_back(Submenu("Open in Brume", std::move(open)));
    menu.push_back(Submenu("Copy Laravel .env", std::move(laravel)));
    menu.push_back(Separator());
  }
  auto show = shell_.show_window;
  Emitter* events = &events_;
  menu.push_back(MenuItem{.label = "Show Brume", .on_click = [show] {
                            if (show) show();
                          }});
  menu.push_back(MenuItem{.label = "New Service…", .on_click = [show, events] {
                            if (show) show();
                            events->Emit("menu:action", "new-service");
                          }});
  menu.push_back(Separator());
  auto quit = shell_.quit;
  menu.push_back(MenuItem{.label = "Quit Brume", .accelerator = "CmdOrCtrl+Q", .on_click = [quit] {
                            if (quit) quit();
                          }});
  return menu;
}

namespace {

// Shares ownership of the manager, so the manager lives at least as long as the adapter.
class ManagerAdapter final : public Supervisor {
 public:
  explicit ManagerAdapter(std::shared_ptr<engines::Manager> manager) : manager_(std::move(manager)) {}
  Result<std::vector<engines::InstanceView>> List(const Context& ctx) override { return manager_->List(ctx); }
  Result<void> Start(const std::string& id) override {
    auto started = manager_->Start(Context::Background(), id);
    // A failure the manager already shows counts as success here, which keeps Act from reporting
    // it a second time.
    if (started || Shown(id, started.error())) return {};
    return Fail(started.error());
  }
  Result<void> Stop(const std::string& id) override {
    auto stopped = manager_->Stop(Context::Background(), id);
    if (stopped || Shown(id, stopped.error())) return {};
    return Fail(stopped.error());
  }
  Result<std::string> LaravelEnv(const Context& ctx, const std::string& id) override {
    return manager_->LaravelEnv(ctx, id);
  }

 private:
  // True when the manager already put this failure on the instance (its error status, and
  // "Start failed" in its log).
  bool Shown(const std::string& id, const Error& error) {
    auto view = manager_->Get(Context::Background(), id);
    // The message must match as well as the status, so an older, different error on the instance
    // does not hide a new one. If the instance cannot be read, the failure is reported.
    return view && view->status == engines::kError && view->error == error.Message();
  }

  std::shared_ptr<engines::Manager> manager_;
};

}  // namespace

std::unique_ptr<Supervisor> ManagerSupervisor(std::shared_ptr<engines::Manager> manager) {
  return std::make_unique<ManagerAdapter>(std::move(manager));
}

}  // namespace brume::menus
