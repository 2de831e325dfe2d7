/*
 * Splits a shell script into db calls and tells which of them write. Parse moves a single Parser
 * through the whole text and ReadCall takes one statement from it at a time, so the parser's
 * position is the state the two share. The method tables decide both what ReadCall accepts and
 * what IsWrite and Capturable answer later, so a name added to one changes parsing and
 * classification together. Classification looks only at the parsed values.
 */
#include "mongosh/statement.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "mongosh/literal.h"

namespace brume::mongosh {
namespace {

const std::set<std::string, std::less<>> kReadMethods = {
    "find", "findOne", "countDocuments", "estimatedDocumentCount", "distinct", "aggregate"};
const std::set<std::string, std::less<>> kWriteMethods = {
    "insertOne", "insertMany", "updateOne",        "updateMany",        "replaceOne",
    "deleteOne", "deleteMany", "findOneAndUpdate", "findOneAndReplace", "findOneAndDelete"};
const std::set<std::string, std::less<>> kAdminMethods = {"createIndex", "dropIndex", "drop"};
const std::set<std::string, std::less<>> kCursorMethods = {"sort", "limit", "skip", "project", "projection"};
// IsWrite takes a command missing from this set for a write, so an entry here is a promise that it
// only reads; aggregate alone gets a further check of its pipeline. Lookup is case-sensitive,
// hence pairs such as isMaster and ismaster.
const std::set<std::string, std::less<>> kReadCommands = {
    "ping",      "buildInfo",        "buildinfo",   "hello",         "isMaster", "ismaster", "serverStatus", "dbStats",
    "collStats", "listCollections",  "listIndexes", "listDatabases", "count",    "find",     "aggregate",    "distinct",
    "explain",   "connectionStatus", "hostInfo",    "getParameter"};

std::string JoinMethods() {
  std::string out;
  for (const auto& m : Methods()) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

std::string_view TrimBlank(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Names are collected until one is followed by an opening parenthesis: that one is the method, and
// those before it, joined with dots, are the collection. So db.a.b.find() gives collection a.b and
// method find, while db.runCommand(…) leaves the collection empty.
Result<Call> ReadCall(Parser& p) {
  p.Skip();
  Call call;
  call.start = p.Pos();
  if (p.Ident() != "db") {
    // Errf reports the current position, so stepping back makes the error point at the start of
    // the statement.
    p.Reset(call.start);
    return std::unexpected(p.Errf("expected a statement starting with db."));
  }
  BRUME_TRY(p.Expect('.'));
  std::vector<std::string> path;
  std::string method;
  while (true) {
    p.Skip();
    size_t at = p.Pos();
    std::string name = p.Ident();
    if (name.empty()) return std::unexpected(p.Errf("expected a collection or method name"));
    p.Skip();
    bool paren = p.Peek() == '(';
    // Special only as the first name and only when called; in db.getCollection.find() it is an
    // ordinary collection name.
    if (name == "getCollection" && path.empty() && paren) {
      auto args = BRUME_TRY(p.Args());
      if (args.empty() || args[0].kind != Kind::kString) {
        return std::unexpected(p.ErrAt(at, "getCollection needs a collection name"));
      }
      path.push_back(args[0].text);
      BRUME_TRY(p.Expect('.'));
      continue;
    }
    if (paren) {
      method = name;
      break;
    }
    path.push_back(name);
    BRUME_TRY(p.Expect('.'));
  }
  for (size_t k = 0; k < path.size(); ++k) call.collection += (k ? "." : "") + path[k];
  if (!call.collection.empty()) {
    if (!kReadMethods.contains(method) && !kWriteMethods.contains(method) && !kAdminMethods.contains(method)) {
      return std::unexpected(p.Errf(fmt::format("unsupported method {}() — supported: {}", method, JoinMethods())));
    }
  } else if (method != "runCommand") {
    return std::unexpected(
        p.Errf(fmt::format("unsupported db.{}() — use db.<collection>.<method>() or db.runCommand()", method)));
  }
  call.method = method;
  call.args = BRUME_TRY(p.Args());
  p.Skip();
  size_t mark = p.Pos();
  while (p.Peek() == '.') {
    p.Reset(p.Pos() + 1);
    std::string name = p.Ident();
    if (!kCursorMethods.contains(name) || (method != "find" && method != "findOne")) {
      // The mark is the dot before the refused name, so the error points there.
      p.Reset(mark);
      return std::unexpected(p.Errf(fmt::format("unsupported .{}() after {}()", name, method)));
    }
    call.chain.push_back({name, BRUME_TRY(p.Args())});
    p.Skip();
    mark = p.Pos();
  }
  call.end = mark;
  // The end was taken after Skip, so the slice can finish in blanks; text drops them while end
  // keeps counting them.
  call.text = std::string(TrimBlank(p.Src().substr(call.start, call.end - call.start)));
  return call;
}

bool StageWrites(const Value& stage) {
  return stage.kind == Kind::kDocument && !stage.members.empty() &&
         (stage.members[0].name == "$out" || stage.members[0].name == "$merge");
}

// Looks at every stage, not just the last one.
bool WritesPipeline(const Value& pipeline) {
  return pipeline.kind == Kind::kArray && std::any_of(pipeline.items.begin(), pipeline.items.end(), StageWrites);
}

const Value* FirstDoc(const std::vector<Value>& args) {
  return !args.empty() && args[0].kind == Kind::kDocument ? &args[0] : nullptr;
}

}  // namespace

const std::vector<std::string>& Methods() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out(kReadMethods.begin(), kReadMethods.end());
    out.insert(out.end(), kWriteMethods.begin(), kWriteMethods.end());
    out.insert(out.end(), kAdminMethods.begin(), kAdminMethods.end());
    // Each set is sorted by itself, but the three joined together are not.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

Result<std::vector<Call>> Parse(std::string_view script) {
  Parser p(script);
  std::vector<Call> calls;
  while (true) {
    // Semicolons are optional: a run of them adds no statement, and two calls may follow each
    // other without one.
    while (p.Accept(';')) {
    }
    p.Skip();
    if (p.AtEnd()) return calls;
    // Tested only once more text is found, so a script of exactly kMaxStatements still passes.
    if (calls.size() == kMaxStatements) {
      return std::unexpected(p.Errf(fmt::format("a script may hold at most {} statements", kMaxStatements)));
    }
    calls.push_back(BRUME_TRY(ReadCall(p)));
  }
}

// Doubt counts as a write: runCommand without a document, with an empty one or with an unlisted
// first field returns true. {ping: 1} is a read.
bool Call::IsWrite() const {
  if (method == "runCommand") {
    const Value* cmd = FirstDoc(args);
    if (!cmd || cmd->members.empty()) return true;
    const std::string& first = cmd->members[0].name;
    if (!kReadCommands.contains(first)) return true;
    if (first == "aggregate") {
      // Goes through all members instead of stopping at the first match, so a repeated pipeline
      // field is examined too.
      return std::any_of(cmd->members.begin(), cmd->members.end(),
                         [](const Member& m) { return m.name == "pipeline" && WritesPipeline(m.value); });
    }
    return false;
  }
  if (method == "aggregate") return !args.empty() && WritesPipeline(args[0]);
  return !kReadMethods.contains(method);
}

// Narrower than IsWrite: createIndex, drop and runCommand can be writes yet are not capturable.
bool Call::Capturable() const { return kWriteMethods.contains(method); }

// Judges the form of the filter, not what it matches: deleteMany() and deleteMany({}) give true,
// deleteMany({a: 1}) gives false even if every document has that value.
bool Call::FullCollection() const {
  if (method != "updateMany" && method != "deleteMany") return false;
  if (args.empty() || args[0].kind == Kind::kNull) return true;
  return args[0].kind == Kind::kDocument && args[0].members.empty();
}

}  // namespace brume::mongosh
