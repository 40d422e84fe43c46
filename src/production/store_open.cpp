#include "production/postgres_store.h"
#include "production/sqlite_store.h"
#include "production/store.h"

namespace vesk::production {

bool IsPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

OpenResult OpenStore(const std::string& location) {
    return IsPostgresLocation(location) ? OpenPostgresStore(location) : OpenSqliteStore(location);
}

}  // namespace vesk::production
