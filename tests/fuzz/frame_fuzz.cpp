// Decoding a page's frame never crashes or throws, whatever the bytes; what it decodes can
// be answered, and the answer is a frame the page can read back with the same id.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/frame.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brume;
  using namespace brume::shell;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Frame frame = DecodeFrame(text);
  if (frame.kind == Frame::Kind::kNone) return 0;

  Check(frame.key == frame.id.dump(-1, ' ', false, Json::error_handler_t::replace), "key is the id's text");
  Check(JsonDepth(frame.key) <= kMaxJsonDepth, "ids are never deeper than the limit");
  if (frame.kind == Frame::Kind::kCall && frame.error.empty()) {
    Check(JsonDepth(frame.args.dump(-1, ' ', false, Json::error_handler_t::replace)) <= kMaxJsonDepth,
          "arguments are never deeper than the limit");
  }
  for (const std::string& answer :
       {EncodeResult(frame.id, Json{{"echo", frame.args}}),
        EncodeError(frame.id, frame.error.empty() ? "failed" : frame.error), EncodeCancelled(frame.id)}) {
    Json back;
    std::string problem;
    Check(ParseJsonText(answer, back, problem) && back.is_object() && back.contains("id"), "answers parse");
    Check(back["id"].dump(-1, ' ', false, Json::error_handler_t::replace) == frame.key, "answers keep the id");
  }
  return 0;
}
