/*
 * Runs an accept loop and one Session per connection on a shared io_context. A session reads a
 * request, calls the handler, writes the response and reads again while the connection is kept
 * alive. A reply marked as an event stream leaves that cycle: the session writes a header, enters
 * itself in the shared Streams list and from then on only writes what is queued for it. Each
 * session runs on its own strand, so its queue needs no lock; the list is reached from several
 * threads and has a mutex.
 */
#include "fleet/http_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::fleet {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A client that sends nothing for this long is let go, so idle
// connections cannot pile up.
constexpr std::chrono::seconds kIdleDeadline{60};
// Requests are GETs: a few KiB of headers at most.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;

class Session;

// The event streams open now; each stays here (and alive) until a write to
// it fails, which the feed's heartbeat brings about for a client gone away.
struct Streams {
    // Guards `open` and each session's `streaming_`, which change together.
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Session>> open;
};

// Lives as long as a pending operation's handler or the Streams list holds a pointer to it; with
// neither left it is destroyed and its socket closes. The handler and the list are held by
// reference and belong to HttpServer::Impl.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, const RequestHandler& handler, Streams& streams)
        : stream_(std::move(socket)), handler_(handler), streams_(streams) {}

    void start() { read(); }

    // On the session's strand.
    void send(std::shared_ptr<const std::string> text) {
        // A client that reads too slowly fills its queue; at 256 waiting texts it is closed, so
        // memory stays bounded.
        if (queue_.size() >= HttpServer::kStreamBacklog) return close();
        // The front text stays queued while it is being written. A size of 1 after the push
        // therefore means no write is running and one must be started; otherwise writeNext()
        // carries on by itself. Two writes at once would mix their bytes.
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) writeNext();
    }
    void post(std::shared_ptr<const std::string> text) {
        // Always queued, never run on the spot: broadcast() calls this while holding the streams
        // mutex, and close(), which send() may call, locks the same mutex.
        net::post(stream_.get_executor(),
                  [self = shared_from_this(), text = std::move(text)] { self->send(text); });
    }

private:
    void openStream(const http::request<http::string_body>& request, std::string first) {
        auto header =
            std::make_shared<http::response<http::empty_body>>(http::status::ok, request.version());
        header->set(http::field::server, "vesk-fleet");
        header->set(http::field::content_type, "text/event-stream");
        header->set(http::field::cache_control, "no-store");
        header->keep_alive(false);
        // The serializer refers to the header and the write refers to the serializer, so the
        // completion handler holds both until the write is done.
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
        // Lifts the idle deadline set by read(), which would otherwise cut the stream after 60
        // seconds.
        stream_.expires_never();
        http::async_write_header(stream_, *serializer,
                                 [self = shared_from_this(), header, serializer,
                                  first = std::move(first)](beast::error_code ec, std::size_t) {
                                     if (ec) return self->close();
                                     {
                                         // Listed before the first text is sent. A broadcast
                                         // arriving now is posted to this strand and runs after
                                         // this handler, so the first text still goes out ahead of
                                         // it.
                                         std::lock_guard lock(self->streams_.mutex);
                                         self->streaming_ = true;
                                         self->streams_.open.push_back(self);
                                     }
                                     self->send(std::make_shared<const std::string>(first));
                                 });
    }

    void writeNext() {
        net::async_write(stream_, net::buffer(*queue_.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->queue_.pop_front();
                             if (!self->queue_.empty()) self->writeNext();
                         });
    }

    void read() {
        // A parser takes one message only, so each request gets a new one. `buffer_` is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kIdleDeadline);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::answer, shared_from_this()));
    }

    void answer(beast::error_code ec, std::size_t) {
        // Also reached when the client hangs up, the deadline passes or a size limit is exceeded;
        // none of these gets a response.
        if (ec) return close();
        const auto& request = parser_->get();
        Request asked{std::string(request.target()),
                      std::string(request[http::field::authorization]),
                      std::string(request[http::field::cookie])};
        ServedReply served;
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            served.reply = {405, "text/plain", "GET only\n"};
        else
            served = handler_(asked);
        if (served.eventStream) return openStream(request, std::move(served.reply.body));
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(served.reply.status), request.version());
        response->set(http::field::server, "vesk-fleet");
        response->set(http::field::content_type, served.reply.contentType);
        response->set(http::field::cache_control, "no-store");
        // The page loads only its own script and style, and nothing may
        // frame it: text that slipped through as markup still cannot run.
        response->set("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        response->set("X-Content-Type-Options", "nosniff");
        if (!served.setCookie.empty()) response->set(http::field::set_cookie, served.setCookie);
        if (served.reply.status == 401) response->set(http::field::www_authenticate, "Bearer");
        response->keep_alive(request.keep_alive());
        if (request.method() != http::verb::head) response->body() = std::move(served.reply.body);
        // Sets Content-Length from the body, so it has to follow the body's assignment.
        response->prepare_payload();
        // The write only refers to the response; the member keeps it alive until the handler below
        // has run.
        response_ = response;
        http::async_write(stream_, *response_,
                          [self = shared_from_this()](beast::error_code written, std::size_t) {
                              if (written || !self->response_->keep_alive()) return self->close();
                              self->read();
                          });
    }

    // May run more than once for a session: `streaming_` lets only the first call after listing
    // remove it. Shutting the socket down makes a write still in progress fail.
    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        std::lock_guard lock(streams_.mutex);
        if (streaming_) {
            streaming_ = false;
            std::erase(streams_.open, shared_from_this());
        }
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    const RequestHandler& handler_;
    Streams& streams_;
    std::deque<std::shared_ptr<const std::string>> queue_;  // event stream: to be written
    bool streaming_ = false;                                // in streams_.open
};

}  // namespace

// `io` is declared first and so destroyed last: the acceptor and the sessions left in `streams`
// have sockets that need it.
struct HttpServer::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    RequestHandler handler;
    Streams streams;

    void accept() {
        // The new socket gets a strand of its own, which keeps one session's handlers from
        // overlapping while several threads serve others.
        acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
            // Any other accept error drops that one connection, and accepting goes on.
            if (ec == net::error::operation_aborted) return;
            if (!ec) std::make_shared<Session>(std::move(s), handler, streams)->start();
            accept();
        });
    }
};

// The first step that fails skips the rest. `error` is written only on failure, so the caller has
// to pass it in empty.
HttpServer::HttpServer(const std::string& address, unsigned short port, RequestHandler handler,
                       std::string& error)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) {
        error = ec.message();
        return;
    }
    const tcp::endpoint endpoint{ip, port};
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) error = ec.message();
}

HttpServer::~HttpServer() { stop(); }

// Asks the socket, not the constructor's argument, so a port given as 0 comes back as the one
// taken; 0 means the query failed.
unsigned short HttpServer::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

// With 4 threads, three are started and the caller is the fourth; 0 and 1 both leave the caller
// alone. Returns after every started thread has ended.
void HttpServer::run(unsigned threads) {
    impl_->accept();
    std::vector<std::thread> more;
    for (unsigned i = 1; i < threads; ++i) more.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& t : more) t.join();
}

// Lasting: a run() that begins after this returns at once.
void HttpServer::stop() { impl_->io.stop(); }

// All sessions share one copy of the text, which lives until the last of them has written it.
void HttpServer::broadcast(const std::string& text) {
    auto shared = std::make_shared<const std::string>(text);
    std::lock_guard lock(impl_->streams.mutex);
    for (const auto& session : impl_->streams.open) session->post(shared);
}

size_t HttpServer::streams() const {
    std::lock_guard lock(impl_->streams.mutex);
    return impl_->streams.open.size();
}

}  // namespace vesk::fleet
