// Chosen by the build when PostgreSQL is left out.
#include <fmt/format.h>

#include "production/messages.h"
#include "production/postgres_store.h"

namespace vesk::production {

OpenResult OpenPostgresStore(const std::string& uri) {
    return {nullptr, fmt::format(msg::kStoreOpenFailed, uri, msg::kNoPostgres)};
}

}  // namespace vesk::production
