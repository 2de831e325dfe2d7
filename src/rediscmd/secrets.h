// Secret arguments of Redis commands, masked before a command is shown, logged or recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rediscmd/command.h"

namespace brume::rediscmd {

inline constexpr std::string_view kMasked = "***";

// The arguments with every password or password hash replaced by "***": AUTH, HELLO ... AUTH,
// ACL SETUSER rules (>pass <pass #hash !hash), CONFIG SET and SENTINEL SET / CONFIG SET of
// every parameter whose name ends in "pass", "password" or "auth", MIGRATE ... AUTH/AUTH2;
// inside the Lua of EVAL, EVAL_RO, SCRIPT LOAD and FUNCTION LOAD, the string literals that a
// redis.call or redis.pcall receives in those places, and an EVAL argument it passes there
// as ARGV[n].
std::vector<std::string> MaskSecrets(const std::vector<std::string>& args);

// The secrets the arguments carry: those MaskSecrets replaces.
std::vector<std::string> SecretValues(const std::vector<std::string>& args);

// A reply's text with the secrets masked where the server quotes them back ("unknown
// command ... with args beginning with: 'SET' 'm' 'auth-pass' 'pw'"): every quoted piece
// that is a secret or the start of one (the server cuts long arguments), and every whole
// secret of four bytes or more.
std::string MaskEchoes(std::string_view text, const std::vector<std::string>& secrets);

// The command with its text rebuilt from masked arguments when it carries a secret.
Command MaskCommand(const Command& command);

// A script with every line that carries a secret written again with the secret masked.
std::string MaskScript(std::string_view script);

}  // namespace brume::rediscmd
