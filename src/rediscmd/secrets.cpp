#include "rediscmd/secrets.h"

#include <algorithm>

namespace brume::rediscmd {

namespace {

// A configuration parameter that holds a password: requirepass, masterauth,
// tls-key-file-pass, a sentinel's auth-pass...
bool SecretParameter(std::string_view name) {
  const std::string upper = Upper(name);
  return upper.ends_with("PASS") || upper.ends_with("PASSWORD") || upper.ends_with("AUTH");
}

// Name-value pairs from `from` on: every secret parameter's value masked.
void maskSecretParameters(std::vector<std::string>& args, size_t from) {
  for (size_t i = from; i + 1 < args.size(); i += 2) {
    if (SecretParameter(args[i])) args[i + 1] = std::string(kMasked);
  }
}

}  // namespace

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
    maskSecretParameters(out, 2);
  } else if (name == "SENTINEL" && out.size() > 3 && EqualsFold(out[1], "SET")) {
    maskSecretParameters(out, 3);  // SENTINEL SET <master> <option> <value> ...
  } else if (name == "SENTINEL" && out.size() > 3 && EqualsFold(out[1], "CONFIG") && EqualsFold(out[2], "SET")) {
    maskSecretParameters(out, 3);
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

std::vector<std::string> SecretValues(const std::vector<std::string>& args) {
  std::vector<std::string> masked = MaskSecrets(args);
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (masked[i] != args[i] && !args[i].empty()) out.push_back(args[i]);
  }
  return out;
}

std::string MaskEchoes(std::string_view text, const std::vector<std::string>& secrets) {
  if (secrets.empty()) return std::string(text);
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('\'', at);
    size_t close = open == std::string_view::npos ? open : text.find('\'', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view quoted = text.substr(open + 1, close - open - 1);
    bool secret = false;
    for (const auto& s : secrets) secret = secret || (!quoted.empty() && std::string_view(s).starts_with(quoted));
    out.append(text.substr(at, open + 1 - at));
    out += secret ? std::string(kMasked) : std::string(quoted);
    out += '\'';
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  for (const auto& s : secrets) {
    if (s.size() < 4) continue;
    for (size_t found = out.find(s); found != std::string::npos; found = out.find(s, found + kMasked.size())) {
      out.replace(found, s.size(), kMasked);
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
      bool secret = upper == "AUTH" || upper == "HELLO" || upper == "ACL" || upper == "CONFIG" || upper == "MIGRATE" ||
                    upper == "SENTINEL";
      out += secret ? first + " " + std::string(kMasked) : std::string(line);
    }
    if (feed == std::string_view::npos) break;
    out.push_back('\n');
    start = feed + 1;
  }
  return out;
}

}  // namespace brume::rediscmd
