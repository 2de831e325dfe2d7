// The bridge's frames as text (see bridge.h for their shapes): decoding what a page sends
// and encoding what goes back. Shared by every transport and kept free of I/O, so that it
// can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace brume::shell {

struct Frame {
  enum class Kind {
    kNone,    // nothing to do and nobody to answer (not JSON, no id, ...)
    kCall,    // call `method` with `args`; answer `error` instead when it is set
    kCancel,  // cancel the call with id `id`
  };
  Kind kind = Kind::kNone;
  Json id;          // the page's id for the call, echoed in the answer
  std::string key;  // id as compact JSON text: tells one page's calls apart
  uint32_t method = 0;
  Json args = Json::array();  // as sent: not a list is for the caller to refuse
  std::string error;
};

// What a frame's values may cost once decoded (each value, string and key weighs far more
// than its text): a frame of millions of tiny values is refused before it is all built.
inline constexpr size_t kMaxDecodedFrame = 96u << 20;

// A frame the JSON reader refuses (too deep, a lone surrogate, a number beyond a double, over
// kMaxDecodedFrame) is still answered with an error when its id can be read apart.
Frame DecodeFrame(std::string_view text);
// A call frame answering `error` to the id read from the start of text (a frame's first
// bytes are enough when the id comes first, as the page sends it); kNone when no id can be
// read or the frame is a cancel.
Frame RefusedFrame(std::string_view text, std::string error);

// {"id": id, "result": value}.
std::string EncodeResult(const Json& id, const Json& result);
// {"id": id, "error": "text"}.
std::string EncodeError(const Json& id, std::string_view message);
// {"id": id, "error": "call cancelled", "name": "CancelError"}.
std::string EncodeCancelled(const Json& id);
// {"event": name, "data": payload}.
std::string EncodeEvent(std::string_view event, const Json& payload);

}  // namespace brume::shell
