#include "production/postgres_store.h"
#include "production/sqlite_store.h"
#include "production/store.h"

namespace vesk::production {

bool IsPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(const std::string& location) {
    if (!IsPostgresLocation(location)) return location;
    std::string shown = location;
    // postgresql://user:secret@host/...: the user stays, the secret goes.
    const size_t authority = shown.find("://") + 3;
    const size_t end = shown.find_first_of("/?#", authority);
    const size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at > authority) {
        const size_t colon = shown.find(':', authority);
        if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
    }
    // ...?password=secret&...: the parameter goes altogether.
    const size_t query = shown.find('?');
    if (query == std::string::npos) return shown;
    std::string kept;
    size_t from = query + 1;
    while (from <= shown.size()) {
        size_t next = shown.find('&', from);
        if (next == std::string::npos) next = shown.size();
        const std::string parameter = shown.substr(from, next - from);
        if (!parameter.starts_with("password=") && !parameter.empty())
            kept += (kept.empty() ? "" : "&") + parameter;
        from = next + 1;
    }
    shown.erase(query);
    return kept.empty() ? shown : shown + "?" + kept;
}

OpenResult OpenStore(const std::string& location, StoreAccess access) {
    if (IsPostgresLocation(location))
        return OpenPostgresStore(
            location, access == StoreAccess::Viewer ? StoreAccess::Viewer : StoreAccess::ReadWrite);
    return OpenSqliteStore(location, access);
}

}  // namespace vesk::production
