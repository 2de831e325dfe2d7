/*
 * Finds secrets by their position in a command, and takes both the masked arguments and the list
 * of secrets from that single pass, so the two agree. Mask chooses positions by command name; for
 * Lua it calls MaskLua, which splits a script's calls into arguments and sends them back through
 * MaskSecrets, so scripted and direct commands follow the same rules. This recursion ends because
 * a nested script is a literal shorter than the text holding it. MaskEchoes applies collected
 * secrets to reply text, while MaskCommand and MaskScript compare arguments before and after
 * masking to keep unaffected text as written.
 */
#include "rediscmd/secrets.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace brume::rediscmd {

namespace {

// A configuration parameter that holds a password: requirepass, masterauth,
// tls-key-file-pass, a sentinel's auth-pass...
bool SecretParameter(std::string_view name) {
  const std::string upper = Upper(name);
  return upper.ends_with("PASS") || upper.ends_with("PASSWORD") || upper.ends_with("AUTH");
}

// Name-value pairs from `from` on: every secret parameter's value masked.
void MaskSecretParameters(std::vector<std::string>& args, size_t from) {
  // A trailing name without a value is left alone, since i + 1 must still be an argument.
  for (size_t i = from; i + 1 < args.size(); i += 2) {
    if (SecretParameter(args[i])) args[i + 1] = std::string(kMasked);
  }
}

// The level of a Lua long bracket ("[[", "[==[") opening at i, or -1.
int LongBracket(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '[') return -1;
  size_t j = i + 1;
  while (j < s.size() && s[j] == '=') j++;
  // The level is the number of equals signs: "[==[" at 0 stops with j at 3, giving 2, and "[["
  // gives 0. An ordinary index such as t[1] gives -1.
  return j < s.size() && s[j] == '[' ? static_cast<int>(j - i - 1) : -1;
}

// The end of the Lua string literal or long bracket starting at i (the text's end when
// unterminated), with its value in *value when given.
size_t LuaStringEnd(std::string_view s, size_t i, std::string* value = nullptr) {
  if (int level = LongBracket(s, i); level >= 0) {
    const std::string close = "]" + std::string(level, '=') + "]";
    // Only a bracket of the same level closes the string: in "[=[a]]b]=]" the value starts at
    // offset 3 and is "a]]b".
    const size_t from = i + level + 2;
    const size_t end = s.find(close, from);
    if (value != nullptr) *value = std::string(s.substr(from, end == s.npos ? s.npos : end - from));
    return end == s.npos ? s.size() : end + close.size();
  }
  const char quote = s[i];
  for (size_t j = i + 1; j < s.size(); j++) {
    // The escaped character is consumed together with its backslash, so an escaped quote does not
    // end the literal.
    if (s[j] == '\\' && j + 1 < s.size()) {
      if (value != nullptr) value->push_back(s[j + 1] == 'n' ? '\n' : s[j + 1] == 't' ? '\t' : s[j + 1]);
      j++;
    } else if (s[j] == quote) {
      return j + 1;
    } else if (value != nullptr) {
      value->push_back(s[j]);
    }
  }
  return s.size();
}

// Reads s[i] unchecked, so i must be below s.size().
bool LuaString(std::string_view s, size_t i) { return s[i] == '\'' || s[i] == '"' || LongBracket(s, i) >= 0; }

// The end of the comment or string at i, or i when there is neither.
size_t LuaSkip(std::string_view s, size_t i) {
  // The long form is tested first because it can run past the line end. Whatever is skipped, the
  // result is greater than i, so callers can detect a skip by comparing and still move forward.
  if (s.substr(i, 2) == "--") {
    if (LongBracket(s, i + 2) >= 0) return LuaStringEnd(s, i + 2);
    size_t feed = s.find('\n', i);
    return feed == s.npos ? s.size() : feed + 1;
  }
  return LuaString(s, i) ? LuaStringEnd(s, i) : i;
}

std::string_view TrimLua(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// ARGV[n] with n from 1, or 0.
int ArgvIndex(std::string_view arg) {
  if (!arg.starts_with("ARGV")) return 0;
  arg = TrimLua(arg.substr(4));
  if (arg.size() < 3 || arg.front() != '[' || arg.back() != ']') return 0;
  arg = TrimLua(arg.substr(1, arg.size() - 2));
  int n = 0;
  for (char c : arg) {
    // Testing n before it grows keeps it at 1000009 or less, well within int. An index that is not
    // a plain number, as in ARGV[i], gives 0.
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct LuaMasked {
  std::string body;
  std::vector<std::string> secrets;
  std::vector<int> argv;  // ARGV numbers passed where a secret goes
};

// A Lua script (EVAL, SCRIPT LOAD, FUNCTION LOAD) with every secret that a redis.call or
// redis.pcall receives as a string literal replaced by '***'.
LuaMasked MaskLua(std::string_view s) {
  // start and end are byte offsets in the script, without surrounding whitespace and with a
  // literal's quotes. value is what MaskSecrets gets to see.
  struct Arg {
    size_t start, end;
    bool literal;
    std::string value;
  };
  std::vector<std::pair<size_t, size_t>> ranges;
  LuaMasked out;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t skipped = LuaSkip(s, i); skipped != i) {
      i = skipped;
      continue;
    }
    if (!(std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_')) {
      i++;
      continue;
    }
    size_t word_end = i;
    while (word_end < s.size() && (std::isalnum(static_cast<unsigned char>(s[word_end])) || s[word_end] == '_'))
      word_end++;
    std::string_view word = s.substr(i, word_end - i);
    size_t before = i;
    while (before > 0 && std::isspace(static_cast<unsigned char>(s[before - 1]))) before--;
    size_t open = word_end;
    while (open < s.size() && std::isspace(static_cast<unsigned char>(s[open]))) open++;
    // Scanning resumes after the word rather than after the call, so calls nested in the arguments
    // are examined in their turn.
    i = word_end;
    if ((word != "call" && word != "pcall") || before == 0 || (s[before - 1] != '.' && s[before - 1] != ':') ||
        open >= s.size() || s[open] != '(') {
      continue;
    }
    // The call's arguments, split at its own commas.
    std::vector<Arg> args;
    int depth = 0;
    size_t start = open + 1;
    for (size_t j = open + 1; j < s.size(); j++) {
      if (size_t skipped = LuaSkip(s, j); skipped != j) {
        // One less than the end, because the loop's j++ follows. Commas and brackets inside
        // strings and comments therefore never split arguments.
        j = skipped - 1;
        continue;
      }
      const char c = s[j];
      if (c == '(' || c == '[' || c == '{') depth++;
      // Inner brackets are balanced here, so f(a, b) or {a, b} stays one argument, and a ')' at
      // depth 0 is the call's own.
      if ((c == ')' || c == ']' || c == '}') && depth > 0) {
        depth--;
        continue;
      }
      if (depth == 0 && (c == ',' || c == ')')) {
        std::string_view text = s.substr(start, j - start);
        const size_t lead = text.find_first_not_of(" \t\r\n");
        const size_t a = start + (lead == std::string_view::npos ? text.size() : lead);
        const size_t b = a + TrimLua(text).size();
        Arg arg{a, b, false, ""};
        // The literal must span the whole argument: 'a' .. x starts with a string but counts as an
        // expression.
        arg.literal = a < b && LuaString(s, a) && LuaStringEnd(s, a, &arg.value) == b;
        // The \x01 prefix keeps source text from matching a command name, option or ACL rule
        // prefix, while its position can still be masked. It also replaces anything LuaStringEnd
        // already put in value.
        if (!arg.literal) arg.value = "\x01" + std::string(s.substr(a, b - a));
        args.push_back(std::move(arg));
        start = j + 1;
        if (c == ')') break;
      }
    }
    std::vector<std::string> values;
    values.reserve(args.size());
    for (const Arg& arg : args) values.push_back(arg.value);
    std::vector<std::string> masked = MaskSecrets(values);
    for (size_t k = 0; k < args.size(); k++) {
      // A changed value marks a secret's place. For redis.call('CONFIG', 'SET', 'requirepass',
      // 'pw') only index 3 differs, so the range of 'pw' is recorded, quotes included.
      if (masked[k] == values[k]) continue;
      if (args[k].literal) {
        ranges.emplace_back(args[k].start, args[k].end);
        if (!args[k].value.empty()) out.secrets.push_back(args[k].value);
      } else if (int n = ArgvIndex(std::string_view(args[k].value).substr(1)); n > 0) {
        out.argv.push_back(n);
      }
    }
  }
  // An outer call records its ranges before the calls nested in it, so they can be out of text
  // order, which the copying below depends on.
  std::sort(ranges.begin(), ranges.end());
  size_t at = 0;
  for (auto [a, b] : ranges) {
    if (a < at) continue;
    out.body.append(s.substr(at, a - at));
    out.body += "'***'";
    at = b;
  }
  out.body.append(s.substr(at));
  return out;
}

// The arguments masked, and the secrets taken out of them.
struct Masking {
  std::vector<std::string> args;
  std::vector<std::string> secrets;
};

// args stays untouched so that the final loop can tell which arguments were replaced.
Masking Mask(const std::vector<std::string>& args) {
  Masking m{args, {}};
  std::vector<std::string>& out = m.args;
  if (out.empty()) return m;
  const std::string name = Upper(out[0]);
  auto mask = [&](size_t i) {
    // The bounds check lets the branches below compute positions without first checking that a
    // truncated command reaches them.
    if (i < out.size()) out[i] = std::string(kMasked);
  };
  // A Lua script's secrets, and those of the ARGV values it passes where a secret goes.
  auto mask_lua = [&](size_t body, size_t argv_from) {
    if (body >= out.size()) return;
    LuaMasked lua = MaskLua(out[body]);
    out[body] = std::move(lua.body);
    m.secrets = std::move(lua.secrets);
    for (int n : lua.argv) {
      // argv_from is the index of ARGV[1], and 0, the command name's index, means unknown. For
      // EVAL s 1 k pw it is 4, so ARGV[1] masks pw.
      if (argv_from != 0) mask(argv_from + n - 1);
    }
  };
  if (name == "AUTH") {
    // The password comes last both with and without a user name before it.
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
    MaskSecretParameters(out, 2);
  } else if (name == "SENTINEL" && out.size() > 3 &&
             (EqualsFold(out[1], "SET") || (EqualsFold(out[1], "CONFIG") && EqualsFold(out[2], "SET")))) {
    MaskSecretParameters(out, 3);  // SENTINEL SET <master> <option> <value> ..., SENTINEL CONFIG SET <option> <value>
  } else if (name == "MIGRATE") {
    for (size_t i = 1; i < out.size(); ++i) {
      if (EqualsFold(out[i], "AUTH")) {
        mask(i + 1);
      } else if (EqualsFold(out[i], "AUTH2")) {
        mask(i + 2);
      }
    }
  } else if ((name == "EVAL" || name == "EVAL_RO") && out.size() > 2) {
    // EVAL script numkeys key... arg...: ARGV[n] is the n-th argument after the keys.
    char* end = nullptr;
    const long keys = std::strtol(out[2].c_str(), &end, 10);
    // The whole argument must be a number in range; otherwise the ARGV positions are unknown and
    // only literals in the script are masked.
    const bool counted = end != out[2].c_str() && *end == '\0' && keys >= 0 && keys < 1000000;
    mask_lua(1, counted ? 3 + static_cast<size_t>(keys) : 0);
  } else if (name == "SCRIPT" && out.size() > 2 && EqualsFold(out[1], "LOAD")) {
    mask_lua(2, 0);
  } else if (name == "FUNCTION" && out.size() > 2 && EqualsFold(out[1], "LOAD")) {
    mask_lua(out.size() - 1, 0);  // FUNCTION LOAD [REPLACE] code
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // A script body is rewritten rather than replaced by the bare mask, so it is not collected
    // here; its literals came from mask_lua.
    if (out[i] == kMasked && args[i] != kMasked && !args[i].empty()) m.secrets.push_back(args[i]);
  }
  return m;
}

}  // namespace

std::vector<std::string> MaskSecrets(const std::vector<std::string>& args) { return Mask(args).args; }

std::vector<std::string> SecretValues(const std::vector<std::string>& args) { return Mask(args).secrets; }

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
    // The test runs from the secret to the quoted piece because the piece may be cut short: 'hunt'
    // matches the secret hunter2. An empty piece would be a prefix of any secret, so it is
    // excluded.
    for (const auto& s : secrets) secret = secret || (!quoted.empty() && std::string_view(s).starts_with(quoted));
    out.append(text.substr(at, open + 1 - at));
    out += secret ? std::string(kMasked) : std::string(quoted);
    out += '\'';
    at = close + 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  for (const auto& s : secrets) {
    // Shorter secrets could match by chance inside ordinary words, so they are masked only between
    // quotes, above.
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
  // The text must be formatted before masked is moved into out.args.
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
      // An unchanged line is copied as it stands, keeping its spacing and quoting, which
      // FormatCommand might not reproduce.
      out += masked == *args ? std::string(line) : FormatCommand(masked);
    } else {
      // A line that does not parse never runs, but may still hold a password.
      size_t lead = line.find_first_not_of(" \t");
      std::string_view rest = lead == line.npos ? "" : line.substr(lead);
      std::string first(rest.substr(0, rest.find_first_of(" \t")));
      std::string upper = Upper(first);
      bool secret = upper == "AUTH" || upper == "HELLO" || upper == "ACL" || upper == "CONFIG" || upper == "MIGRATE" ||
                    upper == "SENTINEL" || upper == "EVAL" || upper == "EVAL_RO" || upper == "SCRIPT" ||
                    upper == "FUNCTION";
      // Without parsed arguments the secret's position is unknown, so everything after the first
      // word goes: AUTH "pw with no closing quote becomes AUTH ***.
      out += secret ? first + " " + std::string(kMasked) : std::string(line);
    }
    // Breaking before the newline is added keeps the number of lines, and a missing final newline,
    // as in the input.
    if (feed == std::string_view::npos) break;
    out.push_back('\n');
    start = feed + 1;
  }
  return out;
}

}  // namespace brume::rediscmd
