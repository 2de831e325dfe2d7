#include "sqltext/mask.h"

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace brume::db {
namespace {

struct lexeme {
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
std::vector<lexeme> Lex(std::string_view s, bool mysql) {
  std::vector<lexeme> out;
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

// The ranges of password literals in one reading.
std::vector<std::pair<size_t, size_t>> PasswordRanges(std::string_view s, bool mysql) {
  std::vector<lexeme> lx = Lex(s, mysql);
  std::vector<std::pair<size_t, size_t>> ranges;
  auto text = [&](const lexeme& l) { return s.substr(l.start, l.end - l.start); };
  auto is_word = [&](const lexeme& l, std::string_view w) { return l.kind == 'w' && EqualsFold(text(l), w); };
  auto is_password_word = [&](const lexeme& l) { return l.kind == 'w' && EndsWithFold(text(l), "PASSWORD"); };

  size_t first = 0;  // first lexeme of the current statement
  bool identified = false;
  for (size_t i = 0; i < lx.size(); i++) {
    const lexeme& l = lx[i];
    if (l.kind == 'p' && s[l.start] == ';') {
      first = i + 1;
      identified = false;
      continue;
    }
    if (is_word(l, "IDENTIFIED")) identified = true;
    if (l.kind != 'q' || i == first) continue;
    const lexeme& prev = lx[i - 1];
    bool mask = false;
    if (is_password_word(prev)) {
      mask = true;  // PASSWORD 'x', IDENTIFIED BY PASSWORD 'hash'
    } else if (prev.kind == 'p' && s[prev.start] == '(' && i - 1 > first && is_password_word(lx[i - 2])) {
      mask = true;  // PASSWORD('x')
    } else if (identified && (is_word(prev, "BY") || is_word(prev, "AS"))) {
      mask = true;  // IDENTIFIED [WITH plugin] BY 'x' / AS 'hash'
    } else if (prev.kind == 'p' && s[prev.start] == '=' && i - first >= 2 && is_word(lx[first], "SET") &&
               is_word(lx[first + 1], "PASSWORD")) {
      mask = true;  // SET PASSWORD [FOR user] = 'x'
    }
    if (mask) ranges.emplace_back(l.start, l.end);
  }
  return ranges;
}

std::string Apply(std::string_view s, const std::vector<std::pair<size_t, size_t>>& ranges) {
  if (ranges.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  for (auto [start, end] : ranges) {
    out.append(s.substr(at, start - at));
    out += "'***'";
    at = end;
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

std::string MaskPasswords(std::string_view sql) {
  // Cheap refusal for the common case: no word that could start a password.
  bool candidate = false;
  for (size_t i = 0; i + 8 <= sql.size() && !candidate; i++) {
    candidate = EqualsFold(sql.substr(i, 8), "PASSWORD") || (i + 10 <= sql.size() && EqualsFold(sql.substr(i, 10), "IDENTIFIED"));
  }
  if (!candidate) return std::string(sql);
  // Both readings in turn: a masked literal reads the same way in either.
  std::string once = Apply(sql, PasswordRanges(sql, true));
  return Apply(once, PasswordRanges(once, false));
}

}  // namespace brume::db
