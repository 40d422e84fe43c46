#include "production/postgres_location.h"
#include "production/postgres_store.h"
#include "production/sqlite_store.h"
#include "production/store.h"

namespace vesk::production {

bool IsPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(const std::string& location) {
    return IsPostgresLocation(location) ? ReadPostgresLocation(location).shown : location;
}

OpenResult OpenStore(const std::string& location, StoreAccess access,
                     const std::atomic<bool>* stop) {
    if (IsPostgresLocation(location))
        return OpenPostgresStore(
            location, access == StoreAccess::Viewer ? StoreAccess::Viewer : StoreAccess::ReadWrite,
            stop);
    return OpenSqliteStore(location, access);
}

}  // namespace vesk::production
