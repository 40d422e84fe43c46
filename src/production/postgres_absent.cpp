// Chosen by the build when PostgreSQL is left out.
#include <fmt/format.h>

#include "production/postgres_location.h"
#include "production/postgres_store.h"
#include "production/production_messages.h"
#include "production/store.h"

namespace vesk::production {

std::string LoadPostgresClient() { return {}; }

OpenResult OpenPostgresStore(const std::string& uri, StoreAccess, const std::atomic<bool>*) {
    return {nullptr, fmt::format(msg::kStoreOpenFailed, ShownLocation(uri), msg::kNoPostgres)};
}

// Nothing can be read without libpq: only the scheme shows.
PostgresLocation ReadPostgresLocation(const std::string& uri) {
    return {SchemeOnly(uri), std::string(msg::kNoPostgres), {}};
}

}  // namespace vesk::production
