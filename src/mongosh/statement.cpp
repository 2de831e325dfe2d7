#include "mongosh/statement.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "mongosh/literal.h"

namespace brume::mongosh {
namespace {

const std::set<std::string, std::less<>> readMethods = {"find",     "findOne",  "countDocuments", "estimatedDocumentCount",
                                                        "distinct", "aggregate"};
const std::set<std::string, std::less<>> writeMethods = {
    "insertOne",  "insertMany", "updateOne",        "updateMany",        "replaceOne",
    "deleteOne",  "deleteMany", "findOneAndUpdate", "findOneAndReplace", "findOneAndDelete"};
const std::set<std::string, std::less<>> adminMethods = {"createIndex", "dropIndex", "drop"};
const std::set<std::string, std::less<>> cursorMethods = {"sort", "limit", "skip", "project", "projection"};
const std::set<std::string, std::less<>> readCommands = {
    "ping",         "buildInfo",      "buildinfo", "hello",     "isMaster", "ismaster", "serverStatus",
    "dbStats",      "collStats",      "listCollections", "listIndexes", "listDatabases", "count", "find",
    "aggregate",    "distinct",       "explain",   "connectionStatus", "hostInfo", "getParameter"};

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

Result<Call> ReadCall(parser& p) {
  p.skip();
  Call call;
  call.Start = p.pos();
  if (p.ident() != "db") {
    p.reset(call.Start);
    return std::unexpected(p.errf("expected a statement starting with db."));
  }
  BRUME_TRY(p.expect('.'));
  std::vector<std::string> path;
  std::string method;
  while (true) {
    p.skip();
    size_t at = p.pos();
    std::string name = p.ident();
    if (name.empty()) return std::unexpected(p.errf("expected a collection or method name"));
    p.skip();
    bool paren = p.peek() == '(';
    if (name == "getCollection" && path.empty() && paren) {
      auto args = BRUME_TRY(p.args());
      if (args.empty() || args[0].kind != Kind::kString) {
        return std::unexpected(p.errAt(at, "getCollection needs a collection name"));
      }
      path.push_back(args[0].text);
      BRUME_TRY(p.expect('.'));
      continue;
    }
    if (paren) {
      method = name;
      break;
    }
    path.push_back(name);
    BRUME_TRY(p.expect('.'));
  }
  for (size_t k = 0; k < path.size(); ++k) call.Collection += (k ? "." : "") + path[k];
  if (!call.Collection.empty()) {
    if (!readMethods.contains(method) && !writeMethods.contains(method) && !adminMethods.contains(method)) {
      return std::unexpected(p.errf(fmt::format("unsupported method {}() — supported: {}", method, JoinMethods())));
    }
  } else if (method != "runCommand") {
    return std::unexpected(
        p.errf(fmt::format("unsupported db.{}() — use db.<collection>.<method>() or db.runCommand()", method)));
  }
  call.Method = method;
  call.Args = BRUME_TRY(p.args());
  p.skip();
  size_t mark = p.pos();
  while (p.peek() == '.') {
    p.reset(p.pos() + 1);
    std::string name = p.ident();
    if (!cursorMethods.contains(name) || (method != "find" && method != "findOne")) {
      p.reset(mark);
      return std::unexpected(p.errf(fmt::format("unsupported .{}() after {}()", name, method)));
    }
    call.Chain.push_back({name, BRUME_TRY(p.args())});
    p.skip();
    mark = p.pos();
  }
  call.End = mark;
  call.Text = std::string(TrimBlank(p.src().substr(call.Start, call.End - call.Start)));
  return call;
}

bool StageWrites(const Value& stage) {
  return stage.kind == Kind::kDocument && !stage.members.empty() &&
         (stage.members[0].name == "$out" || stage.members[0].name == "$merge");
}

bool writesPipeline(const Value& pipeline) {
  return pipeline.kind == Kind::kArray && std::any_of(pipeline.items.begin(), pipeline.items.end(), StageWrites);
}

const Value* firstDoc(const std::vector<Value>& args) {
  return !args.empty() && args[0].kind == Kind::kDocument ? &args[0] : nullptr;
}

}  // namespace

const std::vector<std::string>& Methods() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out(readMethods.begin(), readMethods.end());
    out.insert(out.end(), writeMethods.begin(), writeMethods.end());
    out.insert(out.end(), adminMethods.begin(), adminMethods.end());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

Result<std::vector<Call>> Parse(std::string_view script) {
  parser p(script);
  std::vector<Call> calls;
  while (true) {
    while (p.accept(';')) {
    }
    p.skip();
    if (p.AtEnd()) return calls;
    if (calls.size() == kMaxStatements) {
      return std::unexpected(p.errf(fmt::format("a script may hold at most {} statements", kMaxStatements)));
    }
    calls.push_back(BRUME_TRY(ReadCall(p)));
  }
}

bool Call::IsWrite() const {
  if (Method == "runCommand") {
    const Value* cmd = firstDoc(Args);
    if (!cmd || cmd->members.empty()) return true;
    const std::string& first = cmd->members[0].name;
    if (!readCommands.contains(first)) return true;
    if (first == "aggregate") {
      return std::any_of(cmd->members.begin(), cmd->members.end(),
                         [](const Member& m) { return m.name == "pipeline" && writesPipeline(m.value); });
    }
    return false;
  }
  if (Method == "aggregate") return !Args.empty() && writesPipeline(Args[0]);
  return !readMethods.contains(Method);
}

bool Call::Capturable() const { return writeMethods.contains(Method); }

bool Call::FullCollection() const {
  if (Method != "updateMany" && Method != "deleteMany") return false;
  if (Args.empty() || Args[0].kind == Kind::kNull) return true;
  return Args[0].kind == Kind::kDocument && Args[0].members.empty();
}

}  // namespace brume::mongosh
