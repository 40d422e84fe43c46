/*
 * Answers API calls by turning a request target into a record filter, asking the reader and
 * writing the result as JSON, CSV or JSON lines. AnswerApi picks the call by path; the handlers
 * read their parameters through Param, which relies on QueryValue for finding and decoding them. A
 * bad parameter is thrown as BadRequest from any depth and becomes a 400 in AnswerApi, while an
 * error text from find or yield becomes a 503. Nothing is kept between calls, so the reader is the
 * one object that concurrent calls share.
 */
#include "fleet/fleet_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>

#include "fleet/fleet_messages.h"
#include "production/chip_record.h"
#include "production/record_export.h"

namespace vesk::fleet {
namespace {

using json = nlohmann::json;
using production::RecordFilter;
using production::RecordJson;

// Longest value a parameter may carry; longer ones are refused, not cut.
constexpr size_t kMaxValueLength = 256;
constexpr unsigned kDefaultPage = 100;
constexpr unsigned kMaxPage = 1000;
constexpr unsigned kMaxExport = 100000;
constexpr unsigned kMaxTrace = 1000;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a query part: "a+b%2Fc" gives "a b/c". A percent sign without two hex digits after it is
// kept as typed, so "5%" stays "5%" and decoding cannot fail.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Carries the text of a 400 reply up to AnswerApi. It does not derive from std::exception, so a
// handler for that type would not catch it.
struct BadRequest {
    std::string text;
};

// The whole text must be the number: "12x" stops early and is refused, and so are a leading blank,
// a plus sign and a value too large for Number. With an unsigned Number "-1" is refused too, not
// wrapped.
template <typename Number>
Number ParseNumber(const std::string& name, const std::string& text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw BadRequest{fmt::format(msg::kBadNumber, name)};
    return value;
}

// A parameter's value, bounded; "" when absent.
std::string Param(std::string_view target, std::string_view name) {
    auto value = QueryValue(target, name);
    if (!value) return {};
    // Measured after decoding, so "%20" counts as one character.
    if (value->size() > kMaxValueLength)
        throw BadRequest{fmt::format(msg::kTooLong, name, kMaxValueLength)};
    return *value;
}

// Times are normalised before they reach the filter, so the reader gets one form whatever form was
// typed.
std::string Time(std::string_view target, std::string_view name) {
    const std::string text = Param(target, name);
    if (text.empty()) return {};
    const auto normalised = production::NormaliseUtc(text);
    if (!normalised) throw BadRequest{fmt::format(msg::kBadTime, name)};
    return *normalised;
}

// Builds the filter shared by the calls that take parameters, throwing at the first bad one. An
// empty parameter counts as absent. The limit is clamped, not refused: with a maximum of 1000, "0"
// gives 1 and "5000" gives 1000.
RecordFilter Filter(std::string_view target, unsigned defaultLimit, unsigned maxLimit) {
    RecordFilter f;
    f.since = Time(target, "since");
    f.until = Time(target, "until");
    f.station = Param(target, "station");
    f.port = Param(target, "port");
    f.job = Param(target, "job");
    f.result = Param(target, "result");
    if (!f.result.empty() && f.result != production::kResultOk &&
        f.result != production::kResultFailed && f.result != production::kResultStopped)
        throw BadRequest{fmt::format(msg::kBadResult)};
    f.pool = Param(target, "pool");
    f.key = Param(target, "key");
    if (const std::string serial = Param(target, "serial"); !serial.empty())
        f.serial = ParseNumber<uint64_t>("serial", serial);
    if (const std::string after = Param(target, "after"); !after.empty())
        f.afterId = ParseNumber<int64_t>("after", after);
    f.limit = defaultLimit;
    if (const std::string limit = Param(target, "limit"); !limit.empty())
        f.limit = std::clamp(ParseNumber<unsigned>("limit", limit), 1u, maxLimit);
    return f;
}

Reply JsonReply(const json& body, unsigned status = 200) {
    // Compact output with UTF-8 left as it is. Invalid UTF-8 in a record is replaced by U+FFFD;
    // the default handler would throw and lose the whole reply.
    return {status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply ErrorReply(unsigned status, const std::string& text) {
    return JsonReply(json{{"error", text}}, status);
}

Reply Records(std::string_view target, production::RecordReader& reader) {
    const RecordFilter filter = Filter(target, kDefaultPage, kMaxPage);
    const production::FindResult found = reader.find(filter);
    if (!found.error.empty()) return ErrorReply(503, found.error);
    json records = json::array();
    for (const auto& r : found.records) records.push_back(RecordJson(r));
    // The limit is at least 1, so a full page has a last record and back() is valid. When the
    // matches end exactly on a full page, "next" is still an id, and the page after it is empty
    // with a null "next".
    json body{{"records", records}};
    // The next page starts after the last id of a full one.
    body["next"] =
        found.records.size() == filter.limit ? json(found.records.back().id) : json(nullptr);
    return JsonReply(body);
}

Reply Yield(std::string_view target, production::RecordReader& reader) {
    const std::string byName = Param(target, "by");
    const auto by = production::YieldByName(byName.empty() ? "station" : byName);
    // The grouping is checked before the filters, so with both wrong the reply names "by".
    if (!by) throw BadRequest{std::string(msg::kBadBy)};
    const production::YieldResult result = reader.yield(*by, Filter(target, 1, 1));
    if (!result.error.empty()) return ErrorReply(503, result.error);
    json rows = json::array();
    for (const auto& row : result.rows) {
        json j{{"key", row.key}, {"ok", row.ok}, {"failed", row.failed}};
        // A port's name does not say which station it belongs to, so port rows carry the station
        // as well.
        if (*by == production::YieldBy::Port) j["station"] = row.station;
        const uint64_t total = row.ok + row.failed;
        // 3 ok and 1 failed give 0.75; a row without chips gives 0.0 instead of dividing by zero.
        j["yield"] = total ? static_cast<double>(row.ok) / static_cast<double>(total) : 0.0;
        rows.push_back(j);
    }
    return JsonReply(json{{"by", byName.empty() ? "station" : byName}, {"rows", rows}});
}

Reply Trace(std::string_view target, production::RecordReader& reader) {
    RecordFilter filter = Filter(target, kMaxTrace, kMaxTrace);
    // A pool, station or job alone does not pass this check. Unlike Records, the reply has no
    // "next", so a longer trace cannot be paged from it.
    if (!filter.serial && filter.key.empty() && filter.since.empty() && filter.until.empty())
        throw BadRequest{std::string(msg::kTraceNeeds)};
    const production::FindResult found = reader.find(filter);
    if (!found.error.empty()) return ErrorReply(503, found.error);
    json records = json::array();
    for (const auto& r : found.records) records.push_back(RecordJson(r));
    return JsonReply(json{{"records", records}});
}

Reply Stations(production::RecordReader& reader, const std::string& nowUtc) {
    // Today's yield per station from its records, and what it last said of
    // itself: a station is listed when it has either.
    RecordFilter today;
    // The first ten characters are the date: "2026-05-04T08:15" gives "2026-05-04T00:00:00.000Z",
    // so the day starts at midnight UTC.
    today.since = nowUtc.substr(0, 10) + "T00:00:00.000Z";
    const production::YieldResult result = reader.yield(production::YieldBy::Station, today);
    if (!result.error.empty()) return ErrorReply(503, result.error);
    std::map<std::string, json> stations;
    for (const auto& row : result.rows)
        stations[row.key] = {{"station", row.key},
                             {"okToday", row.ok},
                             {"failedToday", row.failed},
                             {"live", nullptr}};
    for (const auto& row : reader.readLive().rows) {
        // Adds an empty entry for a station without records today. Setting "station" first turns
        // that null into an object, which the look-up of "okToday" then reads; its counts start at
        // 0. A station with records but no live row keeps the null "live" from above.
        json& j = stations[row.station];
        j["station"] = row.station;
        if (!j.contains("okToday")) j["okToday"] = j["failedToday"] = 0;
        j["live"] = LiveRowJson(row)["live"];
        j["heardSecondsAgo"] = row.secondsAgo;
    }
    json list = json::array();
    for (auto& [name, j] : stations) list.push_back(std::move(j));
    return JsonReply(json{{"stations", list}, {"now", nowUtc}});
}

Reply Export(std::string_view target, production::RecordReader& reader) {
    const std::string format = Param(target, "format");
    if (format != "csv" && format != "jsonl") throw BadRequest{std::string(msg::kBadFormat)};
    const RecordFilter filter = Filter(target, kMaxExport, kMaxExport);
    const production::FindResult found = reader.find(filter);
    if (!found.error.empty()) return ErrorReply(503, found.error);
    // The CSV heading is written even when no record matches; JSON lines then give an empty body.
    // The whole export is built in memory before it is returned.
    std::string body = format == "csv" ? production::RecordCsvHeading() + "\n" : std::string();
    for (const auto& r : found.records)
        body +=
            (format == "csv" ? production::RecordCsvRow(r)
                             : RecordJson(r).dump(-1, ' ', false, json::error_handler_t::replace)) +
            "\n";
    return {200, format == "csv" ? "text/csv; charset=utf-8" : "application/x-ndjson", body};
}

}  // namespace

json LiveRowJson(const production::LiveRow& row) {
    // Parsing without exceptions marks bad text as discarded. It becomes null here, because a
    // discarded value would not be written as valid JSON; the page shows null as no live state.
    json live = json::parse(row.state, nullptr, false);
    if (live.is_discarded()) live = nullptr;
    return {{"station", row.station},
            {"live", live},
            {"updated", row.updatedUtc},
            {"heardSecondsAgo", row.secondsAgo}};
}

// The result views the caller's text, so it must not outlive it. Without a question mark the whole
// target is the path.
std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

// The first match wins, and a name without "=" gives an empty value, not nullopt.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        // Pairs are split before decoding, so an encoded separator stays in its value: "job=a%26b"
        // gives "a&b".
        if (PercentDecoded(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string()
                                                : PercentDecoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Paths are matched exactly and undecoded, so "/api/records/" is a 404. Exceptions other than
// BadRequest pass on to the caller.
Reply AnswerApi(std::string_view target, production::RecordReader& reader,
                const std::string& nowUtc) {
    const std::string_view path = TargetPath(target);
    try {
        if (path == "/api/records") return Records(target, reader);
        if (path == "/api/yield") return Yield(target, reader);
        if (path == "/api/trace") return Trace(target, reader);
        if (path == "/api/stations") return Stations(reader, nowUtc);
        if (path == "/api/export") return Export(target, reader);
    } catch (const BadRequest& bad) {
        return ErrorReply(400, bad.text);
    }
    return ErrorReply(404, std::string(msg::kNoSuchCall));
}

}  // namespace vesk::fleet
