#include "fleet/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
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

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, const RequestHandler& handler)
        : stream_(std::move(socket)), handler_(handler) {}

    void start() { read(); }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kIdleDeadline);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::answer, shared_from_this()));
    }

    void answer(beast::error_code ec, std::size_t) {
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
        response->prepare_payload();
        response_ = response;
        http::async_write(stream_, *response_,
                          [self = shared_from_this()](beast::error_code written, std::size_t) {
                              if (written || !self->response_->keep_alive()) return self->close();
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    const RequestHandler& handler_;
};

}  // namespace

struct HttpServer::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    RequestHandler handler;

    void accept() {
        acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket s) {
            if (ec == net::error::operation_aborted) return;
            if (!ec) std::make_shared<Session>(std::move(s), handler)->start();
            accept();
        });
    }
};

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

unsigned short HttpServer::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::run(unsigned threads) {
    impl_->accept();
    std::vector<std::thread> more;
    for (unsigned i = 1; i < threads; ++i) more.emplace_back([this] { impl_->io.run(); });
    impl_->io.run();
    for (auto& t : more) t.join();
}

void HttpServer::stop() { impl_->io.stop(); }

}  // namespace vesk::fleet
