#include "shell/frame.h"

#include <optional>

#include <fmt/format.h>

namespace brume::shell {
namespace {

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct OverBudget {};

// Parses text, counting what the values cost in memory as they are built; throws OverBudget
// past kMaxDecodedFrame and the reader's exceptions on bad text.
Json ParseBounded(std::string_view text) {
  size_t cost = 0;
  auto count = [&cost](int, Json::parse_event_t event, Json& parsed) {
    // A value's slot, a string's heap block and its characters, a member's tree node.
    cost += sizeof(Json);
    if (event == Json::parse_event_t::key) cost += 64 + parsed.get_ref<const std::string&>().size();
    if (event == Json::parse_event_t::value && parsed.is_string()) {
      cost += 48 + parsed.get_ref<const std::string&>().size();
    }
    if (event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start) cost += 48;
    if (cost > kMaxDecodedFrame) throw OverBudget{};
    return true;
  };
  return Json::parse(text, count);
}

size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// The end of the string starting at text[i] (its opening quote), past the closing quote;
// npos when it is not closed. Escapes are stepped over, not checked.
size_t SkipString(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value starting at text[i], read for its shape only; npos when cut short.
size_t SkipValue(std::string_view text, size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  if (text[i] == '"') return SkipString(text, i);
  if (text[i] == '[' || text[i] == '{') {
    size_t depth = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        i = SkipString(text, i);
        if (i == std::string_view::npos) return i;
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' && text[i] != '\t' &&
         text[i] != '\n' && text[i] != '\r') {
    ++i;
  }
  return i;
}

// The top-level members "id" and "cancel" of a whole object, as raw text, read without
// decoding the other values. Nullopt when the text is not shaped as an object.
struct Members {
  std::optional<std::string_view> id;
  bool cancel = false;
};
// With leading, the text may be cut short: reading stops at the id.
std::optional<Members> ReadMembers(std::string_view text, bool leading = false) {
  Members members;
  size_t i = SkipBlanks(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  i = SkipBlanks(text, i + 1);
  if (i < text.size() && text[i] == '}')
    return SkipBlanks(text, i + 1) == text.size() ? std::optional(members) : std::nullopt;
  for (;;) {
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    size_t key_end = SkipString(text, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    std::string_view key = text.substr(i + 1, key_end - i - 2);
    i = SkipBlanks(text, key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = SkipBlanks(text, i + 1);
    size_t end = SkipValue(text, i);
    if (end == std::string_view::npos || end == i) return std::nullopt;
    if (key == "id") members.id = text.substr(i, end - i);
    if (key == "cancel") members.cancel = true;
    if (leading && members.id) return members;
    i = SkipBlanks(text, end);
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') return SkipBlanks(text, i + 1) == text.size() ? std::optional(members) : std::nullopt;
    if (text[i] != ',') return std::nullopt;
    i = SkipBlanks(text, i + 1);
  }
}

// The reader's message without its "[json.exception.…] " prefix.
std::string Problem(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (size_t end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos) {
    what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// A call frame answering `error` to the id read apart from the rest; kNone when there is no
// readable id or the frame is a cancel.
Frame Refused(std::string_view text, std::string error, bool leading = false) {
  Frame frame;
  auto members = ReadMembers(text, leading);
  if (!members || !members->id || members->cancel || JsonDepth(*members->id) > kMaxJsonDepth) return frame;
  Json id = Json::parse(*members->id, nullptr, false);
  if (id.is_discarded()) return frame;
  frame.kind = Frame::Kind::kCall;
  frame.id = std::move(id);
  frame.key = Dump(frame.id);
  frame.error = std::move(error);
  return frame;
}

}  // namespace

Frame DecodeFrame(std::string_view text) {
  Frame frame;
  if (JsonDepth(text) > kMaxJsonDepth) {
    return Refused(text, fmt::format("the frame is nested more than {} levels deep", kMaxJsonDepth));
  }
  Json object;
  try {
    object = ParseBounded(text);
  } catch (const OverBudget&) {
    return Refused(text, fmt::format("the frame is too large once decoded (more than {} MB)", kMaxDecodedFrame >> 20));
  } catch (const nlohmann::json::exception& e) {
    return Refused(text, "the frame is not valid JSON: " + Problem(e));
  }
  if (!object.is_object()) return frame;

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

Frame RefusedFrame(std::string_view text, std::string error) {
  Frame frame = Refused(text, error);
  if (frame.kind == Frame::Kind::kNone) frame = Refused(text, std::move(error), true);
  return frame;
}

std::string EncodeResult(const Json& id, const Json& result) { return Dump(Json{{"id", id}, {"result", result}}); }

std::string EncodeError(const Json& id, std::string_view message) { return Dump(Json{{"id", id}, {"error", message}}); }

std::string EncodeCancelled(const Json& id) {
  return Dump(Json{{"id", id}, {"error", "call cancelled"}, {"name", "CancelError"}});
}

std::string EncodeEvent(std::string_view event, const Json& payload) {
  return Dump(Json{{"event", event}, {"data", payload}});
}

}  // namespace brume::shell
