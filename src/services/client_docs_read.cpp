// The reads of the MongoDB screens: collection pages, index lists, and the export of the
// collection view into a file the user picks.
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "db/mongo/mongo_client.h"
#include "db/session_manager.h"
#include "services/registry.h"
#include "services/services.h"

namespace brume::services {

// The lookup through Mongo comes first, so a key without such a connection fails before a query is
// sent.
Result<db::DocPage> ClientService::GetDocuments(const Context& ctx, const std::string& key, const std::string& database,
                                                const db::FindRequest& request) {
  auto found = BRUME_TRY(sessions_->Mongo(ctx, key, database));
  return found.conn->Find(ctx, request);
}

Result<std::vector<db::DocIndex>> ClientService::ListIndexes(const Context& ctx, const std::string& key,
                                                             const std::string& database,
                                                             const std::string& collection) {
  auto found = BRUME_TRY(sessions_->Mongo(ctx, key, database));
  return found.conn->ListIndexes(ctx, collection);
}

// Connection and format are checked before the dialog opens, so the user is not asked for a path
// for an export that could not start. Returns the path, or an empty string when none was chosen,
// which is not an error.
Result<std::string> ClientService::ExportDocuments(const Context& ctx, const std::string& key,
                                                   const std::string& database, const db::FindRequest& request,
                                                   const std::string& format) {
  auto found = BRUME_TRY(sessions_->Mongo(ctx, key, database));
  if (format != "jsonl" && format != "json" && format != "csv") return Fail("format must be jsonl, json or csv");
  std::string path = BRUME_TRY(SaveDialog(ctx, format, request.collection));
  if (path.empty()) return std::string();
  // Created with 0666 before the process's mask, as every file the user saves.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // This first open exists for its mode and its errno: the stream opened next reports only that it
  // failed, not why.
  if (fd < 0) return Failf("open {}: {}", path, std::strerror(errno));
  ::close(fd);
  // Opened again by path, because a standard stream cannot take over a descriptor. The file exists
  // by now, so it keeps the mode it was created with.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Failf("open {}: cannot write", path);
  // Skip and limit go along with filter and sort, so what is saved is the requested slice and not
  // always the whole collection.
  BRUME_CHECK(db::ExportDocs(ctx, *found.conn, request.collection, request.filter, request.sort, request.projection,
                             request.skip, request.limit, format, out));
  // Closing flushes the last buffered bytes, so a full disk may show up only here; the stream is
  // therefore checked once more afterwards.
  out.close();
  if (!out) return Failf("close {}: write failed", path);
  return path;
}

BRUME_BOUND_METHODS(client_docs_read) {
  shell::Bind(bridge, "ClientService", "GetDocuments", s.client, &ClientService::GetDocuments);
  shell::Bind(bridge, "ClientService", "ListIndexes", s.client, &ClientService::ListIndexes);
  shell::Bind(bridge, "ClientService", "ExportDocuments", s.client, &ClientService::ExportDocuments);
}

}  // namespace brume::services
