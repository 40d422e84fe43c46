// The server over real sockets: the page's files, the API, and the token a
// listener off loopback needs (header, cookie from the first visit, or 401).

#include "fleet/fleet_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <thread>

#include "fleet/http_server.h"
#include "fleet/live_feed.h"
#include "production/store.h"

namespace vesk::fleet {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Runs FleetServer's answers behind a real HttpServer on a loopback port and talks to it as a
// client would: Get fetches one complete answer, while the endless event stream is read from a raw
// socket. A fixture test calls start with the token it wants before it uses port(); start builds
// store, answers, server and feed in that order, then serves from a second thread. States
// published to the store reach the stream through the feed, which broadcasts on the server. The
// last two tests need no fixture and check the loopback rule and the program's own refusal.
struct Answer {
    unsigned status;
    std::string body;
    std::string setCookie;
};

Answer Get(unsigned short port, const std::string& target,
           std::vector<std::pair<http::field, std::string>> headers = {}) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [field, value] : headers) request.set(field, value);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // Returns only when the whole response has been read, so Get suits answers that end, such as
    // the 401 for the event stream, but not an open stream. Connection and read errors throw and
    // fail the test.
    http::read(stream, buffer, response);
    // A field the response lacks reads as an empty string, so setCookie is empty when no cookie
    // was set.
    return {response.result_int(), response.body(), std::string(response[http::field::set_cookie])};
}

class FleetServerTest : public ::testing::Test {
protected:
    void start(const std::string& token) {
        path_ = fs::temp_directory_path() / ("vesk_fleet_srv_" + std::to_string(getpid()) + ".db");
        fs::remove(path_);
        auto opened = production::OpenStore(path_.string());
        ASSERT_TRUE(opened.store) << opened.error;
        store_ = std::move(opened.store);
        answers_ = std::make_unique<FleetServer>(*store_, token);
        std::string error;
        // Port 0 lets the system pick a free port, which port() then reports, so runs side by side
        // do not collide. The handler uses answers_, which therefore has to exist before the
        // server does.
        server_ = std::make_unique<HttpServer>(
            "127.0.0.1", 0, [this](const Request& r) { return answers_->answer(r); }, error);
        ASSERT_EQ(error, "");
        feed_ = std::make_unique<LiveFeed>(
            *store_, [this](const std::string& events) { server_->broadcast(events); });
        thread_ = std::thread([this] { server_->run(2); });
    }
    void TearDown() override {
        // The feed goes first because its callback broadcasts through server_.
        feed_.reset();
        // A failed ASSERT in start leaves server_ null or the thread unstarted, hence both checks.
        // The stop has to come before the join, which waits for run to return; destroying a thread
        // that is still joinable would end the whole process.
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        fs::remove(path_);
    }
    unsigned short port() const { return server_->port(); }

    // Members are destroyed in reverse order, so store_ outlives the answers, server and feed that
    // were built on it.
    fs::path path_;
    std::unique_ptr<production::ProductionStore> store_;
    std::unique_ptr<FleetServer> answers_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<LiveFeed> feed_;
    std::thread thread_;
};

// What an event stream brings until `seen` is in it, the header first; a
// guard's time at most (the heartbeat keeps the reads coming).
std::string ReadStreamUntil(tcp::socket& socket, const std::string& seen) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    char chunk[4096];
    // Searches all the text so far, since a read may cut the wanted string in two. The time is
    // looked at only between reads, and a read blocks until something arrives.
    while (text.find(seen) == std::string::npos && std::chrono::steady_clock::now() < guard) {
        boost::system::error_code ec;
        const size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
        // A closed or broken stream ends the wait early; the caller's checks then print what did
        // arrive.
        if (ec) break;
        text.append(chunk, n);
    }
    return text;
}

// The page's event stream: what each station said last as the stream
// opens, then each station's next write as it comes, without asking again;
// the token guards it as it guards the rest.
TEST_F(FleetServerTest, EventStreamCarriesEachStationsLiveStateAsItChanges) {
    start("s3cret-token");
    // Published before the stream opens, so this state can only reach the client as part of the
    // opening.
    ASSERT_EQ(store_->publishLive("line3-a", R"({"ports":[{"port":"p0","state":"writing"}]})"), "");
    EXPECT_EQ(Get(port(), "/api/events").status, 401u);

    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
    // Written by hand because the response has no end that a complete read could wait for.
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer s3cret-token\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    const std::string opening = ReadStreamUntil(socket, R"("state":"writing")");
    EXPECT_TRUE(opening.starts_with("HTTP/1.1 200")) << opening;
    EXPECT_NE(opening.find("Content-Type: text/event-stream"), std::string::npos) << opening;
    EXPECT_NE(opening.find("event: station\ndata: {"), std::string::npos) << opening;
    EXPECT_NE(opening.find(R"("station":"line3-a")"), std::string::npos) << opening;
    EXPECT_EQ(server_->streams(), 1u);

    ASSERT_EQ(store_->publishLive("line3-a", R"({"ports":[{"port":"p0","state":"ok"}]})"), "");
    // Reading goes on where the opening stopped. The only state published before was "writing", so
    // an "ok" here has to come from the second publish.
    const std::string next = ReadStreamUntil(socket, R"("state":"ok")");
    EXPECT_NE(next.find(R"("state":"ok")"), std::string::npos) << next;

    // A client that left is let go at the next heartbeat.
    socket.close();
    // Waits up to 1000 times 10 ms, about 10 s, and stops as soon as the count drops.
    for (int i = 0; i < 1000 && server_->streams() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server_->streams(), 0u);
}

TEST_F(FleetServerTest, TokenIsNeededByHeaderCookieOrFirstVisit) {
    start("s3cret-token");
    // One token is a character short and another a character long, so a comparison of prefixes
    // would let one of them in.
    const std::pair<std::string, std::vector<std::pair<http::field, std::string>>> refused[] = {
        {"/", {}},
        {"/api/records", {}},
        {"/fleet.js", {}},
        {"/api/records", {{http::field::authorization, "Bearer wrong"}}},
        {"/api/records", {{http::field::authorization, "Bearer s3cret-toke"}}},
        {"/api/records", {{http::field::cookie, "vesk_fleet=s3cret-tokenX"}}},
        {"/api/records?token=s3cret-token", {}},  // only the page takes it from the address
    };
    for (const auto& [target, headers] : refused)
        EXPECT_EQ(Get(port(), target, headers).status, 401u) << target;

    EXPECT_EQ(
        Get(port(), "/api/records", {{http::field::authorization, "Bearer s3cret-token"}}).status,
        200u);
    const Answer first = Get(port(), "/?token=s3cret-token");
    EXPECT_EQ(first.status, 200u);
    EXPECT_NE(first.body.find("<title>VESK fleet</title>"), std::string::npos);
    EXPECT_TRUE(first.setCookie.starts_with("vesk_fleet=s3cret-token;")) << first.setCookie;
    EXPECT_NE(first.setCookie.find("HttpOnly"), std::string::npos);
    // The token's cookie is found behind another one in the same header.
    EXPECT_EQ(Get(port(), "/api/yield?by=port",
                  {{http::field::cookie, "other=1; vesk_fleet=s3cret-token"}})
                  .status,
              200u);
}

TEST_F(FleetServerTest, LoopbackWithoutTokenServesPageAndApi) {
    start("");
    EXPECT_EQ(Get(port(), "/").status, 200u);
    EXPECT_EQ(Get(port(), "/fleet.js").status, 200u);
    EXPECT_EQ(Get(port(), "/fleet.css").status, 200u);
    // Compared as text, so the order of the keys counts as well.
    EXPECT_EQ(Get(port(), "/api/records").body, R"({"next":null,"records":[]})");
    EXPECT_EQ(Get(port(), "/secret.txt").status, 404u);
}

TEST(FleetListenTest, LoopbackIsToldFromOtherAddresses) {
    for (const char* loopback : {"127.0.0.1", "127.0.0.2", "::1"})
        EXPECT_TRUE(IsLoopback(loopback));
    for (const char* other : {"0.0.0.0", "192.168.1.4", "::", "localhost", ""})
        EXPECT_FALSE(IsLoopback(other)) << other;
}

// The program refuses a listener off loopback without a token, before it
// opens anything.
TEST(FleetProgramTest, ListenOffLoopbackWithoutTokenIsRefused) {
    const std::string program = std::string(VESK_FLEET_PROGRAM);
    // The records path does not exist, so a program that opened it first would fail over that and
    // not over the token. popen reads standard output only, hence 2>&1 to catch an error message
    // as well.
    const std::string command = program + " --records /nonexistent/x.db --listen 0.0.0.0:0 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe)) output += chunk;
    const int status = pclose(pipe);
    // pclose returns a wait status, from which the exit code has to be extracted.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(output.find("give --token-file"), std::string::npos) << output;
}

}  // namespace
}  // namespace vesk::fleet
