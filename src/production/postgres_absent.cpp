// Chosen by the build when PostgreSQL is left out.
#include <fmt/format.h>

#include "production/postgres_store.h"
#include "production/production_messages.h"
#include "production/store.h"

namespace vesk::production {

OpenResult OpenPostgresStore(const std::string& uri, StoreAccess) {
    // Never with its password, as everywhere else.
    return {nullptr, fmt::format(msg::kStoreOpenFailed, ShownLocation(uri), msg::kNoPostgres)};
}

}  // namespace vesk::production
