#include "db/ssh/ssh_config.h"

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/encoding.h"
#include "paths/paths.h"

namespace brume::db {

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string EnvTrimmed(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : std::string(TrimSpace(value));
}

bool DropsQuotes(std::string_view text) {
  return text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''));
}

constexpr int kMaxIncludeDepth = 4;
constexpr size_t kMaxLine = size_t{64} * 1024;

}  // namespace

std::string expandHome(std::string_view path) {
  std::string_view trimmed = TrimSpace(path);
  if (trimmed == "~") return HomeFolder();
  if (trimmed.starts_with("~/")) return paths::Join({HomeFolder(), trimmed.substr(2)});
  return std::string(trimmed);
}

std::string cleanAgentPath(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (DropsQuotes(t)) t = t.substr(1, t.size() - 2);
  std::string value(t);
  if (value.empty() || sshLower(value) == "none") return "";
  if (sshLower(value) == "ssh_auth_sock" || value == "$SSH_AUTH_SOCK") {
    value = EnvTrimmed("SSH_AUTH_SOCK");
  } else if (value.starts_with("$")) {
    std::string name = value.substr(1);
    while (!name.empty() && (name.front() == '{' || name.front() == '}')) name.erase(0, 1);
    while (!name.empty() && (name.back() == '{' || name.back() == '}')) name.pop_back();
    if (std::string env = EnvTrimmed(name); !env.empty()) value = env;
  }
  return expandHome(value);
}

std::string labelForAgentSocket(std::string_view path) {
  std::string lower = sshLower(path);
  static const std::pair<const char*, const char*> kLabels[] = {{"1password", "1Password"},
                                                                {"secretive", "Secretive"},
                                                                {"bitwarden", "Bitwarden"},
                                                                {"yubikey", "YubiKey Agent"},
                                                                {"gpg-agent", "GPG Agent"}};
  for (const auto& [needle, label] : kLabels) {
    if (lower.find(needle) != std::string::npos) return label;
  }
  return "System SSH Agent";
}

std::string unquoteSSHValue(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (DropsQuotes(t)) t = t.substr(1, t.size() - 2);
  return std::string(t);
}

std::vector<std::string> splitSSHArgs(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

SSHConfigLine splitSSHConfigLine(std::string_view line) {
  std::string copy;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      copy += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '#') break;
    if (c == '"' || c == '\'') quote = c;
    copy += c;
  }
  std::string_view text = TrimSpace(copy);
  if (text.empty()) return {};
  size_t cut = text.find_first_of(" \t=");
  if (cut == std::string_view::npos) return {std::string(text), ""};
  std::string_view value = TrimSpace(text.substr(cut));
  if (value.starts_with("=")) value = TrimSpace(value.substr(1));
  return {std::string(TrimSpace(text.substr(0, cut))), std::string(value)};
}

std::string sshLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  std::string p = sshLower(pattern);
  std::string t = sshLower(text);
  size_t pi = 0, ti = 0;
  size_t star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      pi++;
      ti++;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

bool matchSSHHostPatterns(std::string_view host, const std::vector<std::string>& patterns) {
  std::string h = sshLower(host);
  bool matched = false;
  for (const std::string& raw : patterns) {
    if (raw.empty()) continue;
    bool negated = raw.front() == '!';
    std::string_view pattern = negated ? std::string_view(raw).substr(1) : std::string_view(raw);
    if (!wildcardMatch(pattern, h)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

void applySSHDirective(resolvedSSHConfig& cfg, std::string_view keyword, std::string_view raw) {
  std::string value = unquoteSSHValue(raw);
  if (keyword == "hostname") {
    if (cfg.HostName.empty()) cfg.HostName = value;
  } else if (keyword == "user") {
    if (cfg.User.empty()) cfg.User = value;
  } else if (keyword == "port") {
    if (cfg.Port == 0 && !value.empty() && value.size() < 10 &&
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
      cfg.Port = std::stoi(value);
    }
  } else if (keyword == "identityfile") {
    if (!value.empty()) cfg.IdentityFiles.push_back(expandHome(value));
  } else if (keyword == "identityagent") {
    if (cfg.IdentityAgent.empty()) cfg.IdentityAgent = cleanAgentPath(value);
  } else if (keyword == "identitiesonly") {
    std::string v = sshLower(value);
    if (v == "yes" || v == "true") cfg.IdentitiesOnly = true;
  } else if (keyword == "proxyjump") {
    if (cfg.ProxyJump.empty() && sshLower(value) != "none") cfg.ProxyJump = value;
  } else if (keyword == "stricthostkeychecking") {
    if (cfg.StrictHostKeyChecking.empty()) cfg.StrictHostKeyChecking = sshLower(TrimSpace(value));
  } else if (keyword == "userknownhostsfile") {
    if (!cfg.UserKnownHostsFiles.empty()) return;
    for (const std::string& word : splitSSHArgs(value)) {
      if (!word.empty()) cfg.UserKnownHostsFiles.push_back(expandHome(word));
    }
  }
}

void mergeSSHConfig(resolvedSSHConfig& cfg, const resolvedSSHConfig& other) {
  if (cfg.HostName.empty()) cfg.HostName = other.HostName;
  if (cfg.User.empty()) cfg.User = other.User;
  if (cfg.Port == 0) cfg.Port = other.Port;
  cfg.IdentityFiles.insert(cfg.IdentityFiles.end(), other.IdentityFiles.begin(), other.IdentityFiles.end());
  if (cfg.IdentityAgent.empty()) cfg.IdentityAgent = other.IdentityAgent;
  cfg.IdentitiesOnly = cfg.IdentitiesOnly || other.IdentitiesOnly;
  if (cfg.ProxyJump.empty()) cfg.ProxyJump = other.ProxyJump;
  if (cfg.StrictHostKeyChecking.empty()) cfg.StrictHostKeyChecking = other.StrictHostKeyChecking;
  if (cfg.UserKnownHostsFiles.empty()) cfg.UserKnownHostsFiles = other.UserKnownHostsFiles;
}

namespace {

// The files an Include word names, relative words resolved against the including file's
// folder, in sorted name order; a malformed pattern names nothing.
std::vector<std::string> IncludedFiles(const std::string& including, const std::string& word) {
  std::string pattern = expandHome(word);
  if (pattern.empty() || !pattern.starts_with("/")) {
    std::string folder = including.substr(0, including.find_last_of('/') + 1);
    pattern = paths::Join({folder, pattern});
  }
  std::vector<std::string> files;
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; i++) files.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

resolvedSSHConfig resolveSSHConfigFile(const std::string& path, std::string_view host, int depth) {
  resolvedSSHConfig cfg;
  if (path.empty() || host.empty() || depth > kMaxIncludeDepth) return cfg;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return cfg;
  std::ifstream in(path);
  if (!in) return cfg;
  bool applies = true;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) break;
    std::string_view trimmed = TrimSpace(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    SSHConfigLine parts = splitSSHConfigLine(trimmed);
    if (parts.keyword.empty()) continue;
    std::string keyword = sshLower(parts.keyword);
    if (keyword == "host") {
      applies = matchSSHHostPatterns(host, splitSSHArgs(parts.value));
    } else if (keyword == "match") {
      applies = sshLower(TrimSpace(parts.value)) == "all";
    } else if (!applies) {
      continue;
    } else if (keyword == "include") {
      for (const std::string& word : splitSSHArgs(parts.value)) {
        for (const std::string& file : IncludedFiles(path, word)) {
          mergeSSHConfig(cfg, resolveSSHConfigFile(file, host, depth + 1));
        }
      }
    } else {
      applySSHDirective(cfg, keyword, parts.value);
    }
  }
  return cfg;
}

resolvedSSHConfig resolveSSHConfig(std::string_view host) {
  return resolveSSHConfigFile(expandHome("~/.ssh/config"), TrimSpace(host), 0);
}

}  // namespace brume::db
