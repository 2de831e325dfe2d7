#include "shell/frame.h"

#include <fmt/format.h>

namespace brume::shell {
namespace {

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The frame's top-level scalars only: nested values are skipped as they are read, without
// being built, so that a frame too deep to decode can still be answered by its id.
Json Shallow(std::string_view text) {
  auto skip_nested = [](int depth, Json::parse_event_t event, Json&) {
    return depth < 1 || (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start);
  };
  return Json::parse(text, skip_nested, false);
}

}  // namespace

Frame DecodeFrame(std::string_view text) {
  Frame frame;
  Json object;
  std::string problem;
  bool parsed = ParseJsonText(text, object, problem);
  if (!parsed && JsonDepth(text) > kMaxJsonDepth) {
    Json shallow = Shallow(text);
    auto id = shallow.is_object() ? shallow.find("id") : shallow.end();
    if (id != shallow.end() && !id->is_discarded() && !shallow.contains("cancel")) {
      frame.kind = Frame::Kind::kCall;
      frame.id = std::move(*id);
      frame.key = Dump(frame.id);
      frame.error = fmt::format("the frame is nested more than {} levels deep", kMaxJsonDepth);
    }
    return frame;
  }
  if (!parsed || !object.is_object()) return frame;

  if (auto cancel = object.find("cancel"); cancel != object.end()) {
    frame.kind = Frame::Kind::kCancel;
    frame.id = std::move(*cancel);
    frame.key = Dump(frame.id);
    return frame;
  }
  auto id = object.find("id");
  if (id == object.end()) return frame;
  frame.kind = Frame::Kind::kCall;
  frame.id = std::move(*id);
  frame.key = Dump(frame.id);

  auto method = object.find("method");
  // Every integer is_number_integer(); only those from 0 up are also unsigned.
  if (method == object.end() || !method->is_number_integer()) {
    frame.error = "call without a method id";
    return frame;
  }
  if (!method->is_number_unsigned() || method->get_ref<const Json::number_unsigned_t&>() > UINT32_MAX) {
    frame.error = fmt::format("no bound method has id {}", method->dump());
    return frame;
  }
  frame.method = static_cast<uint32_t>(method->get_ref<const Json::number_unsigned_t&>());

  auto args = object.find("args");
  if (args != object.end() && !args->is_null()) frame.args = std::move(*args);
  return frame;
}

std::string EncodeResult(const Json& id, const Json& result) { return Dump(Json{{"id", id}, {"result", result}}); }

std::string EncodeError(const Json& id, std::string_view message) {
  return Dump(Json{{"id", id}, {"error", message}});
}

std::string EncodeCancelled(const Json& id) {
  return Dump(Json{{"id", id}, {"error", "call cancelled"}, {"name", "CancelError"}});
}

std::string EncodeEvent(std::string_view event, const Json& payload) {
  return Dump(Json{{"event", event}, {"data", payload}});
}

}  // namespace brume::shell
