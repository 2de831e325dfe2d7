#include "rediscmd/secrets.h"

namespace brume::rediscmd {

std::vector<std::string> MaskSecrets(const std::vector<std::string>& args) {
  std::vector<std::string> out = args;
  if (out.empty()) return out;
  const std::string name = Upper(out[0]);
  auto mask = [&](size_t i) {
    if (i < out.size()) out[i] = std::string(kMasked);
  };
  if (name == "AUTH") {
    if (out.size() >= 2) mask(out.size() - 1);
  } else if (name == "HELLO") {
    for (size_t i = 1; i < out.size(); ++i) {
      if (EqualsFold(out[i], "AUTH")) mask(i + 2);
    }
  } else if (name == "ACL" && out.size() > 2 && EqualsFold(out[1], "SETUSER")) {
    for (size_t i = 3; i < out.size(); ++i) {
      char first = out[i].empty() ? '\0' : out[i][0];
      if (first == '>' || first == '<' || first == '#' || first == '!') mask(i);
    }
  } else if (name == "CONFIG" && out.size() > 2 && EqualsFold(out[1], "SET")) {
    for (size_t i = 2; i + 1 < out.size(); i += 2) {
      if (EqualsFold(out[i], "requirepass") || EqualsFold(out[i], "masterauth")) mask(i + 1);
    }
  } else if (name == "MIGRATE") {
    for (size_t i = 1; i < out.size(); ++i) {
      if (EqualsFold(out[i], "AUTH")) {
        mask(i + 1);
      } else if (EqualsFold(out[i], "AUTH2")) {
        mask(i + 2);
      }
    }
  }
  return out;
}

Command MaskCommand(const Command& command) {
  std::vector<std::string> masked = MaskSecrets(command.args);
  if (masked == command.args) return command;
  Command out = command;
  out.text = FormatCommand(masked);
  out.args = std::move(masked);
  return out;
}

std::string MaskScript(std::string_view script) {
  std::string out;
  size_t start = 0;
  for (int number = 1;; ++number) {
    size_t feed = script.find('\n', start);
    std::string_view line = script.substr(start, feed == std::string_view::npos ? script.npos : feed - start);
    auto args = TokenizeLine(line, number);
    if (args) {
      std::vector<std::string> masked = MaskSecrets(*args);
      out += masked == *args ? std::string(line) : FormatCommand(masked);
    } else {
      // A line that does not parse never runs, but may still hold a password.
      size_t lead = line.find_first_not_of(" \t");
      std::string_view rest = lead == line.npos ? "" : line.substr(lead);
      std::string first(rest.substr(0, rest.find_first_of(" \t")));
      std::string upper = Upper(first);
      bool secret = upper == "AUTH" || upper == "HELLO" || upper == "ACL" || upper == "CONFIG" || upper == "MIGRATE";
      out += secret ? first + " " + std::string(kMasked) : std::string(line);
    }
    if (feed == std::string_view::npos) break;
    out.push_back('\n');
    start = feed + 1;
  }
  return out;
}

}  // namespace brume::rediscmd
