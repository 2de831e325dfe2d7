// Secret arguments of Redis commands, masked before a command is shown, logged or recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rediscmd/command.h"

namespace brume::rediscmd {

inline constexpr std::string_view kMasked = "***";

// The arguments with every password or password hash replaced by "***": AUTH, HELLO ... AUTH,
// ACL SETUSER rules (>pass <pass #hash !hash), CONFIG SET requirepass/masterauth, MIGRATE ... AUTH/AUTH2.
std::vector<std::string> MaskSecrets(const std::vector<std::string>& args);

// The command with its text rebuilt from masked arguments when it carries a secret.
Command MaskCommand(const Command& command);

// A script with every line that carries a secret written again with the secret masked.
std::string MaskScript(std::string_view script);

}  // namespace brume::rediscmd
