// Extended JSON text of libbson documents without insignificant white space.
#pragma once

#include <string>
#include <string_view>

#include <bson/bson.h>

namespace brume::db {

// Relaxed Extended JSON of a document; empty when it cannot be written.
std::string RelaxedJSON(const bson_t* doc);
// Canonical Extended JSON of a document; empty when it cannot be written.
std::string CanonicalJSON(const bson_t* doc);

}  // namespace brume::db
