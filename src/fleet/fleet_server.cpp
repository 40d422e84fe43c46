/*
 * Turns one request into one reply. The token check comes before the routing, so a refused request
 * reaches neither the records nor the page. After it the path picks the event stream, the API or a
 * page file, in that order, and whatever is left gets 404. The server keeps no list of admitted
 * browsers: each is let in again by the cookie it sends back.
 */
#include "fleet/fleet_server.h"

#include <boost/asio/ip/address.hpp>

#include "fleet/fleet_messages.h"
#include "fleet/fleet_page.h"
#include "fleet/live_feed.h"
#include "production/chip_record.h"

namespace vesk::fleet {
namespace {

constexpr std::string_view kCookieName = "vesk_fleet=";

// The sizes go into the result first because the loop runs over `a` alone: "ab" against "abc"
// would match without that.
bool SameText(std::string_view a, std::string_view b) {
    // Every byte looked at whatever differs, so timing tells nothing.
    unsigned char differs = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        differs |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return differs == 0;
}

// For "a=1; vesk_fleet=abc" the first round drops "a=1;", the second strips the space and returns
// "abc". Without the cookie the result is empty.
std::string CookieValue(std::string_view cookies) {
    while (!cookies.empty()) {
        const size_t end = cookies.find(';');
        std::string_view one = cookies.substr(0, end);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        if (one.starts_with(kCookieName)) return std::string(one.substr(kCookieName.size()));
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

// A host name such as "localhost" does not parse as an address, so it counts as not loopback.
bool IsLoopback(const std::string& address) {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(address, ec);
    return !ec && ip.is_loopback();
}

bool CarriesToken(const Request& request, const std::string& token) {
    constexpr std::string_view kBearer = "Bearer ";
    if (request.authorization.starts_with(kBearer) &&
        SameText(std::string_view(request.authorization).substr(kBearer.size()), token))
        return true;
    // A bearer token that does not match still leaves the cookie to be tried.
    const std::string cookie = CookieValue(request.cookie);
    return !cookie.empty() && SameText(cookie, token);
}

ServedReply FleetServer::answer(const Request& request) {
    ServedReply served;
    const std::string_view path = TargetPath(request.target);
    if (!token_.empty() && !CarriesToken(request, token_)) {
        // A browser's first visit brings the token once in the address.
        const auto given = QueryValue(request.target, "token");
        if (path != "/" || !given || !SameText(*given, token_)) {
            served.reply = {401, "application/json",
                            std::string(R"({"error":")") + msg::kUnauthorized + "\"}"};
            return served;
        }
        served.setCookie =
            std::string(kCookieName) + token_ + "; Path=/; HttpOnly; SameSite=Strict";
    }
    // Must stand before the "/api/" test, which matches this path too.
    if (path == "/api/events") {
        // What every station said last, then its changes as they come.
        served.eventStream = true;
        served.reply = {200, "text/event-stream",
                        "retry: 1000\n\n" + LiveEvents(reader_.readLive().rows)};
        return served;
    }
    if (path.starts_with("/api/")) {
        served.reply = AnswerApi(request.target, reader_, production::UtcNow());
        return served;
    }
    if (const PageFile* file = FindPageFile(path)) {
        served.reply = {200, std::string(file->contentType), std::string(file->text)};
        return served;
    }
    served.reply = {404, "text/plain", std::string(msg::kNotFound) + "\n"};
    return served;
}

}  // namespace vesk::fleet
