/*
 * Reads the command line into FleetOptions and splits the listen text into address and port. Both
 * functions report a refusal through their results and neither prints nor exits, so the caller
 * must look at exitCode and error before using the values.
 */
#include "fleet/fleet_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <sstream>

namespace vesk::fleet {

ParsedOptions ParseFleetOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    FleetOptions& o = parsed.options;
    CLI::App app{"vesk-fleet: the records and yield of every station, in a browser", "vesk-fleet"};
    app.add_option("--records", o.records, "records: a SQLite file or postgresql://...");
    app.add_option("--job", o.job, "a job file (TOML) whose records to show");
    app.add_option("--listen", o.listen, "ADDRESS:PORT to serve on")->capture_default_str();
    app.add_option("--token-file", o.tokenFile,
                   "file holding the token requests must carry (needed off loopback)");
    app.add_option("--threads", o.threads, "threads answering requests")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    // CLI11 takes a vector of arguments last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // A request for help also arrives as a ParseError, with code 0; the library's other codes
        // all become 2.
        parsed.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
        parsed.output = out.str() + err.str();
    }
    return parsed;
}

Listen ParseListen(const std::string& text, std::string& error) {
    // The last colon separates the port, so "[::1]:8470" gives "::1" and 8470. On success `error`
    // is left untouched, so it should be empty beforehand.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        error = "no port";
        return {};
    }
    std::string address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    unsigned port = 0;
    const std::string digits = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        error = "bad port";
        return {};
    }
    return {address, static_cast<unsigned short>(port)};
}

}  // namespace vesk::fleet
