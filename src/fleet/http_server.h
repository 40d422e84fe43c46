#pragma once
// The HTTP side of vesk-fleet over Boost.Beast: accepts connections on one
// address, reads each request (keep-alive, bounded sizes, an idle deadline)
// and answers it with what the handler returns. It knows nothing of records.
//
// Threads: run() serves on the calling thread plus `threads - 1` more; the
// handler is called on any of them, several at once. stop() may be called
// from any thread (a signal's waiter) and makes run() return.

#include <functional>
#include <memory>
#include <string>

#include "fleet/fleet_api.h"

namespace vesk::fleet {

struct Request {
    std::string target;  // path and query
    std::string authorization;
    std::string cookie;
};

struct ServedReply {
    Reply reply;
    std::string setCookie;  // "" for none
    // A server-sent event stream: the reply's body goes out first, then
    // whatever broadcast() sends, until the client leaves.
    bool eventStream = false;
};

using RequestHandler = std::function<ServedReply(const Request&)>;

class HttpServer {
public:
    // Binds at once; `error` tells why it could not (the object is then
    // unusable). Port 0 takes a free one (tests).
    HttpServer(const std::string& address, unsigned short port, RequestHandler handler,
               std::string& error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    unsigned short port() const;
    void run(unsigned threads);
    void stop();
    // Sends `text` (whole events) to every open event stream; any thread.
    // A client that falls this far behind is let go.
    static constexpr size_t kStreamBacklog = 256;
    void broadcast(const std::string& text);
    // Event streams open now.
    size_t streams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::fleet
