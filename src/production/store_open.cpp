/*
 * Chooses the backend for a records location by its prefix: the two PostgreSQL schemes go to the
 * server store, everything else is a SQLite path. The PostgreSQL client is loaded before a server
 * location is parsed or opened, and a failed load comes back as text. OpenStore also maps the
 * access modes that a backend does not get as they are.
 */
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "production/postgres_location.h"
#include "production/postgres_store.h"
#include "production/production_messages.h"
#include "production/sqlite_store.h"
#include "production/store.h"

namespace vesk::production {

void RecordReader::waitLive(int timeoutMs) {
    // Sleeps the full timeout; nothing here ends the wait early.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

bool IsPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(const std::string& location) {
    if (!IsPostgresLocation(location)) return location;
    // Without the client nothing of the location can be read: only the scheme shows.
    if (!LoadPostgresClient().empty()) return SchemeOnly(location);
    return ReadPostgresLocation(location).shown;
}

OpenResult OpenStore(const std::string& location, StoreAccess access,
                     const std::atomic<bool>* stop) {
    if (!IsPostgresLocation(location))
        return OpenSqliteStore(location,
                               access == StoreAccess::Station ? StoreAccess::ReadWrite : access);
    // Leaves away false: a missing client is not an outage, so even Station gets no store.
    if (const std::string missing = LoadPostgresClient(); !missing.empty())
        return {nullptr, fmt::format(msg::kStoreOpenFailed, ShownLocation(location), missing)};
    return OpenPostgresStore(
        location, access == StoreAccess::ReadOnly ? StoreAccess::ReadWrite : access, stop);
}

}  // namespace vesk::production
