#pragma once
// vesk-fleet's command line: where the records are, where to listen, and
// the token a listener reachable from other machines needs.

#include <string>
#include <vector>

namespace vesk::fleet {

struct FleetOptions {
    std::string records;  // a SQLite file or a postgresql:// URI
    std::string job;      // a job file naming the records instead
    std::string listen = "127.0.0.1:8470";
    std::string tokenFile;
    unsigned threads = 4;
};

struct ParsedOptions {
    FleetOptions options;
    int exitCode = -1;   // >= 0: end now with this code (help, or a refusal)
    std::string output;  // what to print then
};

ParsedOptions ParseFleetOptions(const std::vector<std::string>& args);

struct Listen {
    std::string address;
    unsigned short port = 0;
};

// "ADDRESS:PORT" ("[::1]:8470" for IPv6); the refusal in `error`.
Listen ParseListen(const std::string& text, std::string& error);

}  // namespace vesk::fleet
