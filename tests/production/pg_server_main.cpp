// pg_server [--tls] [--durable]: the private PostgreSQL server of pg_server.h
// for tests and benchmarks written outside C++ (the Windows programs' under
// Wine), reached over TCP on localhost. Prints the server's folder (with
// --tls its ca.crt and server.crt) and its URI, one a line (with --tls the
// verify-full one), then serves until its standard input closes, and stops
// and removes the server. --durable keeps fsync on, as a real server runs.

#include <iostream>
#include <string>
#include <string_view>

#include "pg_server.h"

int main(int argc, char** argv) {
    using vesk::production::testing::PgServer;
    bool tls = false, durable = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tls") {
            tls = true;
        } else if (arg == "--durable") {
            durable = true;
        } else {
            std::cerr << "usage: pg_server [--tls] [--durable]\n";
            return 2;
        }
    }
    PgServer server(durable, tls ? PgServer::Reach::Tls : PgServer::Reach::Tcp);
    std::cout << server.dir() << '\n'
              << (tls ? server.tlsUri("postgres") : server.tcpUri("postgres")) << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
