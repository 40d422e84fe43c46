#pragma once
// What vesk-fleet answers: the page's files, the API and the token check,
// over one record reader. The HTTP server hands each request here.
//
// Token: when one is set, every request needs it, as "Authorization: Bearer
// <token>" (scripts) or the cookie that "/?token=<token>" sets once for a
// browser. Without it the answer is 401 and nothing is read.

#include <mutex>
#include <string>

#include "fleet/http_server.h"
#include "production/record_query.h"

namespace vesk::fleet {

// Whether `address` (as given to --listen) is a loopback address.
bool IsLoopback(const std::string& address);

// Whether the request carries `token` (compared in constant time).
bool CarriesToken(const Request& request, const std::string& token);

class FleetServer {
public:
    FleetServer(production::RecordReader& reader, std::string token)
        : reader_(reader), token_(std::move(token)) {}

    ServedReply answer(const Request& request);

private:
    production::RecordReader& reader_;
    const std::string token_;
};

}  // namespace vesk::fleet
