/*
 * Collects what an OpenSSH client configuration says about one host. ResolveSSHConfigFile walks
 * the lines: Host and Match lines decide whether the lines after them apply, and those that apply
 * go to ApplySSHDirective or, for Include, to a recursive call whose result MergeSSHConfig folds
 * in. Both keep the first value found for single-valued text settings, so the order of lines and
 * included files decides, while identity files add up. The text helpers share no state.
 */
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
  // An empty HOME counts as unset, and the password database is asked next.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string EnvTrimmed(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : std::string(TrimSpace(value));
}

// The length check keeps a lone quote character from counting as both the opening and the closing
// one.
bool DropsQuotes(std::string_view text) {
  return text.size() >= 2 &&
         ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''));
}

// The user's file has depth 0, so files at depths 0 to 4 are read and deeper ones say nothing.
// This also ends an Include that leads back to its own file.
constexpr int kMaxIncludeDepth = 4;
constexpr size_t kMaxLine = size_t{64} * 1024;

}  // namespace

std::string ExpandHome(std::string_view path) {
  std::string_view trimmed = TrimSpace(path);
  if (trimmed == "~") return HomeFolder();
  if (trimmed.starts_with("~/")) return paths::Join({HomeFolder(), trimmed.substr(2)});
  return std::string(trimmed);
}

std::string CleanAgentPath(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (DropsQuotes(t)) t = t.substr(1, t.size() - 2);
  std::string value(t);
  if (value.empty() || SshLower(value) == "none") return "";
  if (SshLower(value) == "ssh_auth_sock" || value == "$SSH_AUTH_SOCK") {
    value = EnvTrimmed("SSH_AUTH_SOCK");
  } else if (value.starts_with("$")) {
    std::string name = value.substr(1);
    while (!name.empty() && (name.front() == '{' || name.front() == '}')) name.erase(0, 1);
    while (!name.empty() && (name.back() == '{' || name.back() == '}')) name.pop_back();
    // An unset or blank variable leaves the text as written, unlike the branch above, where the
    // value becomes empty.
    if (std::string env = EnvTrimmed(name); !env.empty()) value = env;
  }
  return ExpandHome(value);
}

std::string LabelForAgentSocket(std::string_view path) {
  std::string lower = SshLower(path);
  static const std::pair<const char*, const char*> kLabels[] = {{"1password", "1Password"},
                                                                {"secretive", "Secretive"},
                                                                {"bitwarden", "Bitwarden"},
                                                                {"yubikey", "YubiKey Agent"},
                                                                {"gpg-agent", "GPG Agent"}};
  // The first needle found in the lower-cased path wins, so the order of the table matters for a
  // path that contains two of them.
  for (const auto& [needle, label] : kLabels) {
    if (lower.find(needle) != std::string::npos) return label;
  }
  return "System SSH Agent";
}

std::string UnquoteSSHValue(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (DropsQuotes(t)) t = t.substr(1, t.size() - 2);
  return std::string(t);
}

// Splits at blanks outside quotes. A quote may start inside a word and is dropped: a"b c"d e gives
// "ab cd" and "e". An empty pair of quotes yields no word, and an unclosed quote runs to the end
// of the text.
std::vector<std::string> SplitSSHArgs(std::string_view text) {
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
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // begins.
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

SSHConfigLine SplitSSHConfigLine(std::string_view line) {
  std::string copy;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      copy += c;
      if (c == quote) quote = 0;
      continue;
    }
    // A comment starts at any # outside quotes, even in the middle of a word; inside quotes the
    // character belongs to the value.
    if (c == '#') break;
    if (c == '"' || c == '\'') quote = c;
    copy += c;
  }
  std::string_view text = TrimSpace(copy);
  if (text.empty()) return {};
  // The keyword ends at the first blank or equals sign. For "Port = 22" the cut is at 4, the rest
  // trims to "= 22", and dropping the sign leaves "22". "Port=22" and "Port 22" give the same
  // pair.
  size_t cut = text.find_first_of(" \t=");
  if (cut == std::string_view::npos) return {std::string(text), ""};
  std::string_view value = TrimSpace(text.substr(cut));
  if (value.starts_with("=")) value = TrimSpace(value.substr(1));
  return {std::string(TrimSpace(text.substr(0, cut))), std::string(value)};
}

std::string SshLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  std::string p = SshLower(pattern);
  std::string t = SshLower(text);
  size_t pi = 0, ti = 0;
  // star is the place of the last * seen and mark the text position its match currently ends at.
  // On a mismatch the star takes one more character and matching resumes behind it: "*.ab" against
  // "x.a.ab" first tries the dot at 1, fails at 3, and succeeds from there.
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

bool MatchSSHHostPatterns(std::string_view host, const std::vector<std::string>& patterns) {
  std::string h = SshLower(host);
  bool matched = false;
  for (const std::string& raw : patterns) {
    if (raw.empty()) continue;
    bool negated = raw.front() == '!';
    std::string_view pattern = negated ? std::string_view(raw).substr(1) : std::string_view(raw);
    if (!WildcardMatch(pattern, h)) continue;
    // A negated match rejects the host whatever the order: "* !db" accepts web and refuses db.
    // Since a negated pattern never sets matched, a list of nothing but negations accepts no host.
    if (negated) return false;
    matched = true;
  }
  return matched;
}

void ApplySSHDirective(ResolvedSSHConfig& cfg, std::string_view keyword, std::string_view raw) {
  std::string value = UnquoteSSHValue(raw);
  if (keyword == "hostname") {
    if (cfg.host_name.empty()) cfg.host_name = value;
  } else if (keyword == "user") {
    if (cfg.user.empty()) cfg.user = value;
  } else if (keyword == "port") {
    // At most nine digits pass, so stoi gets no more than 999999999, which fits an int; other text
    // leaves the port unset.
    if (cfg.port == 0 && !value.empty() && value.size() < 10 &&
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
      cfg.port = std::stoi(value);
    }
  } else if (keyword == "identityfile") {
    if (!value.empty()) cfg.identity_files.push_back(ExpandHome(value));
  } else if (keyword == "identityagent") {
    if (cfg.identity_agent.empty()) cfg.identity_agent = CleanAgentPath(value);
  } else if (keyword == "identitiesonly") {
    std::string v = SshLower(value);
    if (v == "yes" || v == "true") cfg.identities_only = true;
  } else if (keyword == "proxyjump") {
    if (cfg.proxy_jump.empty() && SshLower(value) != "none") cfg.proxy_jump = value;
  } else if (keyword == "stricthostkeychecking") {
    if (cfg.strict_host_key_checking.empty()) cfg.strict_host_key_checking = SshLower(TrimSpace(value));
  } else if (keyword == "userknownhostsfile") {
    // The first line that names files wins as a whole; the files of later lines are not added to
    // it.
    if (!cfg.user_known_hosts_files.empty()) return;
    for (const std::string& word : SplitSSHArgs(value)) {
      if (!word.empty()) cfg.user_known_hosts_files.push_back(ExpandHome(word));
    }
  }
}

void MergeSSHConfig(ResolvedSSHConfig& cfg, const ResolvedSSHConfig& other) {
  if (cfg.host_name.empty()) cfg.host_name = other.host_name;
  if (cfg.user.empty()) cfg.user = other.user;
  if (cfg.port == 0) cfg.port = other.port;
  cfg.identity_files.insert(cfg.identity_files.end(), other.identity_files.begin(), other.identity_files.end());
  if (cfg.identity_agent.empty()) cfg.identity_agent = other.identity_agent;
  cfg.identities_only = cfg.identities_only || other.identities_only;
  if (cfg.proxy_jump.empty()) cfg.proxy_jump = other.proxy_jump;
  if (cfg.strict_host_key_checking.empty()) cfg.strict_host_key_checking = other.strict_host_key_checking;
  if (cfg.user_known_hosts_files.empty()) cfg.user_known_hosts_files = other.user_known_hosts_files;
}

namespace {

// The files an Include word names, relative words resolved against the including file's
// folder, in sorted name order; a malformed pattern names nothing.
std::vector<std::string> IncludedFiles(const std::string& including, const std::string& word) {
  std::string pattern = ExpandHome(word);
  if (pattern.empty() || !pattern.starts_with("/")) {
    // Keeps the slash: "/home/u/.ssh/config" gives "/home/u/.ssh/". Without a slash, npos plus one
    // wraps to 0 and the folder is empty.
    std::string folder = including.substr(0, including.find_last_of('/') + 1);
    pattern = paths::Join({folder, pattern});
  }
  std::vector<std::string> files;
  // Zeroed, so that globfree below finds no stray pointers when glob fails early.
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; i++) files.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

ResolvedSSHConfig ResolveSSHConfigFile(const std::string& path, std::string_view host, int depth) {
  ResolvedSSHConfig cfg;
  if (path.empty() || host.empty() || depth > kMaxIncludeDepth) return cfg;
  struct stat st {};
  // Only regular files are opened; a named pipe, for instance, could block the read.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return cfg;
  std::ifstream in(path);
  if (!in) return cfg;
  // Lines before the first Host or Match apply to every host.
  bool applies = true;
  std::string line;
  while (std::getline(in, line)) {
    // An overlong line ends the reading, but what was gathered before it is kept.
    if (line.size() > kMaxLine) break;
    std::string_view trimmed = TrimSpace(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    SSHConfigLine parts = SplitSSHConfigLine(trimmed);
    if (parts.keyword.empty()) continue;
    std::string keyword = SshLower(parts.keyword);
    if (keyword == "host") {
      applies = MatchSSHHostPatterns(host, SplitSSHArgs(parts.value));
    } else if (keyword == "match") {
      // Match with other conditions is not evaluated: its lines are skipped until the next Host or
      // Match line.
      applies = SshLower(TrimSpace(parts.value)) == "all";
    } else if (!applies) {
      continue;
    } else if (keyword == "include") {
      for (const std::string& word : SplitSSHArgs(parts.value)) {
        for (const std::string& file : IncludedFiles(path, word)) {
          // The included file starts with its own applies, so its Host lines do not change which
          // lines of this file count.
          MergeSSHConfig(cfg, ResolveSSHConfigFile(file, host, depth + 1));
        }
      }
    } else {
      ApplySSHDirective(cfg, keyword, parts.value);
    }
  }
  return cfg;
}

ResolvedSSHConfig ResolveSSHConfig(std::string_view host) {
  return ResolveSSHConfigFile(ExpandHome("~/.ssh/config"), TrimSpace(host), 0);
}

}  // namespace brume::db
