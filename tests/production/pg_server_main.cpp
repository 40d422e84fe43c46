// The tests' private PostgreSQL server with TLS, for tests written outside
// C++ (the Windows programs' under Wine): prints the server's folder (its
// ca.crt and server.crt) and its verify-full URI, one a line, then serves
// until its standard input closes, and stops and removes the server.

#include <iostream>
#include <string>

#include "pg_server.h"

int main() {
    vesk::production::testing::PgServer server(false, true);
    std::cout << server.dir() << '\n' << server.tlsUri("postgres") << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
