#include "production/postgres_location.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "production/libpq_calls.h"
#include "production/production_messages.h"

namespace vesk::production {
namespace {

constexpr std::string_view kHidden = "…";

std::string SchemeOf(const std::string& uri) { return uri.substr(0, uri.find("://")); }

// libpq's parse errors quote the piece they could not read, which may be
// the password: the quoted pieces go.
std::string WithoutQuoted(const std::string& text) {
    std::string kept;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            kept += quoted ? "\"" : "\"…";
            quoted = !quoted;
        } else if (!quoted) {
            kept += c;
        }
    }
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ')) kept.pop_back();
    return kept;
}

std::string Shown(const std::string& scheme, std::map<std::string, std::string> values,
                  const std::vector<std::string>& order) {
    std::string shown = scheme + "://";
    auto take = [&](const std::string& key) {
        auto it = values.find(key);
        if (it == values.end()) return std::string();
        std::string value = it->second;
        values.erase(it);
        return value;
    };
    if (const std::string user = take("user"); !user.empty()) shown += user + "@";
    const auto host = values.find("host");
    // A socket folder or several hosts stay parameters, as they were given.
    if (host != values.end() && host->second.find_first_of("/,") == std::string::npos) {
        const std::string name = take("host");
        shown += name.find(':') == std::string::npos ? name : "[" + name + "]";
        const auto port = values.find("port");
        if (port != values.end() && port->second.find(',') == std::string::npos)
            shown += ":" + take("port");
    }
    if (const std::string database = take("dbname"); !database.empty()) shown += "/" + database;
    char separator = '?';
    for (const std::string& key : order) {
        const auto it = values.find(key);
        if (it == values.end()) continue;
        shown += fmt::format("{}{}={}", separator, key, it->second);
        separator = '&';
    }
    return shown;
}

}  // namespace

PostgresLocation ReadPostgresLocation(const std::string& uri) {
    PostgresLocation location;
    if (const char* password = std::getenv("PGPASSWORD"); password && *password)
        location.secrets.emplace_back(password);
    const std::string scheme = SchemeOf(uri);
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(PQconninfoFree)> options(
        PQconninfoParse(uri.c_str(), &error), PQconninfoFree);
    if (!options) {
        location.shown = scheme + "://" + std::string(kHidden);
        location.refusal = error ? WithoutQuoted(error) : std::string(msg::kLocationUnreadable);
        PQfreemem(error);
        return location;
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        if (std::string_view(o->keyword) == "password") {
            location.secrets.emplace_back(o->val);
            continue;
        }
        values[o->keyword] = o->val;
        order.emplace_back(o->keyword);
    }
    // An "@" anywhere but the password, or a port that is not a number,
    // means libpq ended the user part before the writer meant to (a "/" or
    // "@" in the password, or no host after it): part of the password would
    // show.
    const auto port = values.find("port");
    const bool portNumeric =
        port == values.end() || port->second.find_first_not_of("0123456789,") == std::string::npos;
    for (const auto& [key, value] : values)
        if (value.find('@') != std::string::npos || !portNumeric) {
            location.shown = scheme + "://" + std::string(kHidden);
            location.refusal = std::string(msg::kLocationUnreadable);
            return location;
        }
    // The password may also stand in another part (a database named after it).
    location.shown = WithoutSecrets(Shown(scheme, std::move(values), order), location.secrets);
    return location;
}

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kHidden.size()))
            text.replace(at, secret.size(), kHidden);
    }
    return text;
}

}  // namespace vesk::production
