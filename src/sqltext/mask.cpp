#include "sqltext/mask.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace brume::db {
namespace {

struct Lexeme {
  char kind;  // 'w' word, 'q' quoted (string, identifier, dollar body), 'p' punctuation
  size_t start;
  size_t end;
};

bool WordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool EndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsFold(text.substr(text.size() - suffix.size()), suffix);
}

// The end of a quoted run starting at i (the quote). Backslash escapes are honoured when
// `backslash` is set; an unterminated run ends the text.
size_t QuotedEnd(std::string_view s, size_t i, bool backslash) {
  char q = s[i];
  for (size_t j = i + 1; j < s.size(); j++) {
    if (backslash && s[j] == '\\' && q != '`') {
      j++;
      continue;
    }
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        j++;
        continue;
      }
      return j + 1;
    }
  }
  return s.size();
}

// One reading of the text: `mysql` reads backslash escapes in every string and "#" comments;
// otherwise backslashes escape only in E'...' strings and $tag$ bodies are quoted runs.
std::vector<Lexeme> Lex(std::string_view s, bool mysql) {
  std::vector<Lexeme> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (std::isspace(c)) {
      i++;
    } else if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') || (mysql && c == '#')) {
      while (i < s.size() && s[i] != '\n') i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      size_t end = QuotedEnd(s, i, mysql && c != '`');
      out.push_back({'q', i, end});
      i = end;
    } else if (!mysql && c == '$') {
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) j++;
      if (j < s.size() && s[j] == '$') {
        std::string_view tag = s.substr(i, j + 1 - i);
        size_t close = s.find(tag, j + 1);
        size_t end = close == std::string_view::npos ? s.size() : close + tag.size();
        out.push_back({'q', i, end});
        i = end;
      } else {
        out.push_back({'p', i, i + 1});
        i++;
      }
    } else if (WordChar(c)) {
      size_t j = i;
      while (j < s.size() && WordChar(static_cast<unsigned char>(s[j]))) j++;
      // E'...', N'...', X'...', B'...' and _charset'...' prefixes belong to the string.
      bool prefix = (j - i == 1 && std::strchr("eEnNxXbB", c) != nullptr) || c == '_';
      if (prefix && j < s.size() && s[j] == '\'') {
        bool escapes = mysql || (j - i == 1 && (c == 'e' || c == 'E'));
        size_t end = QuotedEnd(s, j, escapes);
        out.push_back({'q', i, end});
        i = end;
      } else {
        out.push_back({'w', i, j});
        i = j;
      }
    } else {
      out.push_back({'p', i, i + 1});
      i++;
    }
  }
  return out;
}

// A piece of the text to replace.
struct Cut {
  size_t start;
  size_t end;
  std::string_view with;
};

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The body of a quoted lexeme: inside its quotes or dollar tags.
std::pair<size_t, size_t> Body(std::string_view s, const Lexeme& l) {
  std::string_view t = s.substr(l.start, l.end - l.start);
  if (t.front() == '$') {
    size_t tag = t.find('$', 1) + 1;
    size_t close = t.size() >= 2 * tag && t.ends_with(t.substr(0, tag)) ? t.size() - tag : t.size();
    return {l.start + tag, l.start + close};
  }
  size_t q = t.find_first_of("'\"`");
  if (q == std::string_view::npos) return {l.end, l.end};
  size_t close = t.size() > q + 1 && t.back() == t[q] ? t.size() - 1 : t.size();
  return {l.start + q + 1, l.start + close};
}

// Passwords of connection strings inside a string (dblink, postgres_fdw, FEDERATED...):
// the value of "password=" in key=value form, and the password of a URI's user info.
void ConnectionStringCuts(std::string_view s, size_t a, size_t b, std::vector<Cut>& cuts) {
  std::string_view body = s.substr(a, b - a);
  for (size_t p = 0; p + 8 <= body.size(); p++) {
    if (!EqualsFold(body.substr(p, 8), "PASSWORD") || (p > 0 && !Space(body[p - 1]) && body[p - 1] != '\'')) continue;
    size_t v = p + 8;
    while (v < body.size() && Space(body[v])) v++;
    if (v >= body.size() || body[v] != '=') continue;
    v++;
    while (v < body.size() && Space(body[v])) v++;
    size_t end = v;
    // A quoted value, its quote written as the enclosing string writes one.
    std::string_view quote = body.substr(v).starts_with("''") || body.substr(v).starts_with("\\'") ? body.substr(v, 2)
                             : body.substr(v).starts_with("'")                                     ? body.substr(v, 1)
                                                                                                   : std::string_view();
    if (!quote.empty()) {
      size_t close = body.find(quote, v + quote.size());
      end = close == std::string_view::npos ? body.size() : close + quote.size();
    } else {
      while (end < body.size() && !Space(body[end])) end++;
    }
    if (end > v) cuts.push_back({a + v, a + end, "***"});
    p = end;
  }
  for (size_t scheme = body.find("://"); scheme != std::string_view::npos; scheme = body.find("://", scheme + 3)) {
    size_t info = scheme + 3;
    size_t stop = info;
    while (stop < body.size() && body[stop] != '@' && body[stop] != '/' && !Space(body[stop])) stop++;
    if (stop >= body.size() || body[stop] != '@') continue;
    size_t colon = body.find(':', info);
    if (colon < stop && colon + 1 < stop) cuts.push_back({a + colon + 1, a + stop, "***"});
  }
}

// The password literals, and the passwords inside connection strings, of one reading.
std::vector<Cut> PasswordCuts(std::string_view s, bool mysql) {
  std::vector<Lexeme> lx = Lex(s, mysql);
  std::vector<Cut> cuts;
  auto text = [&](const Lexeme& l) { return s.substr(l.start, l.end - l.start); };
  auto is_word = [&](const Lexeme& l, std::string_view w) { return l.kind == 'w' && EqualsFold(text(l), w); };
  auto is_password_word = [&](const Lexeme& l) { return l.kind == 'w' && EndsWithFold(text(l), "PASSWORD"); };

  size_t first = 0;  // first lexeme of the current statement
  bool identified = false;
  for (size_t i = 0; i < lx.size(); i++) {
    const Lexeme& l = lx[i];
    if (l.kind == 'p' && s[l.start] == ';') {
      first = i + 1;
      identified = false;
      continue;
    }
    if (is_word(l, "IDENTIFIED")) identified = true;
    if (l.kind != 'q') continue;
    bool mask = false;
    if (i > first) {
      const Lexeme& prev = lx[i - 1];
      // One branch per syntax that takes a password.
      if (is_password_word(prev)) {  // NOLINT(bugprone-branch-clone)
        mask = true;                 // PASSWORD 'x', IDENTIFIED BY PASSWORD 'hash', OPTIONS (password 'x')
      } else if (prev.kind == 'p' && s[prev.start] == '(' && i - 1 > first && is_password_word(lx[i - 2])) {
        mask = true;  // PASSWORD('x')
      } else if (identified && (is_word(prev, "BY") || is_word(prev, "AS"))) {
        mask = true;  // IDENTIFIED [WITH plugin] BY 'x' / AS 'hash'
      } else if (prev.kind == 'p' && s[prev.start] == '=' && i - first >= 2 && is_word(lx[first], "SET") &&
                 is_word(lx[first + 1], "PASSWORD")) {
        mask = true;  // SET PASSWORD [FOR user] = 'x'
      }
    }
    if (mask) {
      cuts.push_back({l.start, l.end, "'***'"});
    } else {
      auto [a, b] = Body(s, l);
      ConnectionStringCuts(s, a, b, cuts);
    }
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) { return x.start < y.start; });
  return cuts;
}

std::string Apply(std::string_view s, const std::vector<Cut>& cuts) {
  if (cuts.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (const Cut& c : cuts) {
    if (c.start < at) continue;
    out.append(s.substr(at, c.start - at));
    out += c.with;
    at = c.end;
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

std::string MaskPasswords(std::string_view sql) {
  // Cheap refusal for the common case: no word that could start a password.
  bool candidate = sql.find("://") != std::string_view::npos;
  for (size_t i = 0; i + 8 <= sql.size() && !candidate; i++) {
    candidate = EqualsFold(sql.substr(i, 8), "PASSWORD") ||
                (i + 10 <= sql.size() && EqualsFold(sql.substr(i, 10), "IDENTIFIED"));
  }
  if (!candidate) return std::string(sql);
  // Both readings in turn: a masked literal reads the same way in either.
  std::string once = Apply(sql, PasswordCuts(sql, true));
  return Apply(once, PasswordCuts(once, false));
}

}  // namespace brume::db
