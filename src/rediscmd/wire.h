// The Redis protocol (RESP2, with the RESP3 scalar and map types read too) as bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rediscmd/reply.h"

namespace brume::rediscmd {

// One command as a RESP array of bulk strings.
void AppendCommand(std::string& out, const std::vector<std::string>& args);

// The first reply in buf and the bytes it took, nullopt while it is incomplete, or an error
// for bytes that are not a reply.
Result<std::optional<Reply>> DecodeReply(std::string_view buf, size_t* consumed);

}  // namespace brume::rediscmd
