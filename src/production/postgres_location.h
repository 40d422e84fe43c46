#pragma once
// A PostgreSQL location as it may be shown, read the way libpq reads it
// (PQconninfoParse), so that whatever libpq takes for the password is what
// is left out, however the URL spells it (percent-encoded, a password=
// parameter, characters that end the user part early).

#include <string>
#include <vector>

namespace vesk::production {

struct PostgresLocation {
    // postgresql://user@host:port/database?key=value, built from what libpq
    // read, without the password; "<scheme>://…" when it cannot be read.
    std::string shown;
    // Why the location cannot be used; "" when it can.
    std::string refusal;
    // The password as libpq reads it (and PGPASSWORD): never shown, so it is
    // taken out of every text the driver gives.
    std::vector<std::string> secrets;
};

PostgresLocation ReadPostgresLocation(const std::string& uri);

// "<scheme>://…": what shows of a location that cannot be read.
inline std::string SchemeOnly(const std::string& uri) {
    return uri.substr(0, uri.find("://")) + "://…";
}

// `text` with every secret replaced by "…".
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace vesk::production
