// The API's filters and groupings as one table, asked of the same seeded
// records in a SQLite file and in a private PostgreSQL server.

#include "fleet/fleet_api.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "production/store.h"
#include "tests/production/pg_server.h"

namespace vesk::fleet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using production::ChipRecord;

// Seeds one fixed set of chip records into an empty store, opens that store again as a viewer and
// puts the same questions to AnswerApi on each backend. SetUp runs for each fixture test and
// leaves store_ for its body; ask sends a target and hands back parsed JSON, which Ids and Rows
// flatten for comparison. The expected ids and counts follow from the rows in Seed and their
// order, so a change there has to be carried into the tables. QueryValue's decoding is checked at
// the end without a store.
constexpr const char* kEvil = "<img src=x onerror=alert(1)>";

// Six chips on two stations; ids come out 1..6 in this order.
std::vector<ChipRecord> Seed() {
    struct Row {
        const char* time;
        const char* station;
        const char* port;
        const char* job;
        const char* result;
        const char* step;
        const char* reason;
        const char* pool;
        std::optional<uint64_t> serial;
    };
    // Serial numbers are kept apart from ids: chip 5 has serial 6 and chip 6 has serial 7, so a
    // query that mixed the two up would return the wrong chip. The times fall into three hours,
    // with three, two and one chips.
    const Row rows[] = {
        {"2026-05-04T08:10:00Z", "a", "p0", "line3", "ok", "", "", "line3", 100},
        {"2026-05-04T08:20:00Z", "a", "p0", "line3", "failed", "verify", "verify failed", "line3",
         101},
        {"2026-05-04T08:30:00Z", "a", "p1", "line3", "ok", "", "", "line3", 102},
        {"2026-05-04T09:05:00Z", "b", "p0", "line9", "failed", "connect", "no answer", "", {}},
        {"2026-05-04T09:15:00Z", "b", "p0", "line9", "stopped", "write", "stopped", "line9", 6},
        {"2026-05-04T10:00:00Z", "b", "p1", "line9", "ok", "", "", "line9", 7},
    };
    std::vector<ChipRecord> records;
    for (const Row& row : rows) {
        ChipRecord r;
        r.timeUtc = *production::NormaliseUtc(row.time);
        r.station = row.station;
        r.port = row.port;
        r.job = row.job;
        r.identity = "KT470xP_Boot_V1.0";
        r.flashSizeCode = 3;
        r.images = {{"code", "/jobs/fw.elf", 4096, 0xBEEF, std::string(64, 'e'), "9e41d07c"}};
        r.result = row.result;
        r.failedStep = row.step;
        r.reason = row.reason;
        r.serialPool = row.pool;
        r.serialNumber = row.serial;
        r.seconds = 0.5;
        records.push_back(r);
    }
    // Changes chip 6 alone, which the trace test then finds by its serial 7.
    records.back().identity = kEvil;
    return records;
}

enum class Backend { Sqlite, Postgres };

class FleetApiTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        file_ = fs::temp_directory_path() / ("vesk_fleet_api_" + std::to_string(getpid()) + "_" +
                                             std::to_string(static_cast<int>(GetParam())) + ".db");
        fs::remove(file_);
        // The expected ids start at 1 in each test, so neither backend may bring records along
        // from an earlier one.
        location_ = GetParam() == Backend::Sqlite
                        ? file_.string()
                        : production::testing::PgServer::Shared().freshDatabase();
        auto writer = production::OpenStore(location_);
        // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so no test meets a
        // null store_.
        ASSERT_TRUE(writer.store) << writer.error;
        // Committing in Seed's order is what gives the first row id 1 and the last id 6.
        for (const auto& r : Seed()) ASSERT_TRUE(writer.store->commit(r).stored());
        // Station b says what it does now; station c has no record today yet.
        ASSERT_EQ(writer.store->publishLive("b", R"({"ports":[{"port":"p0","state":"ok"}]})"), "");
        ASSERT_EQ(writer.store->publishLive("c", R"({"ports":[]})"), "");
        // The tests read through this second handle; the writer's goes out of scope when SetUp
        // returns.
        auto viewer = production::OpenStore(location_, production::StoreAccess::Viewer);
        ASSERT_TRUE(viewer.store) << viewer.error;
        store_ = std::move(viewer.store);
    }
    // store_ is still open here, as members are destroyed after TearDown; POSIX lets an open file
    // be unlinked.
    void TearDown() override { fs::remove(file_); }

    // The fixed third argument lies on the seeded day, so the counts for today do not depend on
    // when the test runs. A wrong status is reported and parsing goes on; a body that is not JSON
    // throws, which fails the test too.
    json ask(const std::string& target, unsigned status = 200) {
        const Reply reply = AnswerApi(target, *store_, "2026-05-04T12:00:00.000Z");
        EXPECT_EQ(reply.status, status) << target << ": " << reply.body;
        return json::parse(reply.body);
    }

    fs::path file_;
    std::string location_;
    std::unique_ptr<production::ProductionStore> store_;
};

std::vector<int64_t> Ids(const json& body) {
    std::vector<int64_t> ids;
    // Keeps the order of the answer, so a comparison checks the sorting as well as the selection.
    for (const auto& r : body["records"]) ids.push_back(r["id"]);
    return ids;
}

// "key:ok/failed" per row, with "station " before a port's key.
std::string Rows(const json& body) {
    // Station b's port p0 with no ok chip and two failed ones becomes "b p0:0/2". Rows stay in the
    // answer's order.
    std::string text;
    for (const auto& row : body["rows"])
        text += (text.empty() ? "" : " ") +
                (row.contains("station") ? row["station"].get<std::string>() + " " : "") +
                row["key"].get<std::string>() + ":" + std::to_string(row["ok"].get<int>()) + "/" +
                std::to_string(row["failed"].get<int>());
    return text;
}

TEST_P(FleetApiTest, RecordFiltersSelectTheirRecords) {
    // The bounds matter here: until=09:05 leaves out chip 4, made at exactly 09:05, and after=2
    // starts with id 3. Filters combine, so serial 7 asked for in pool line3 finds nothing, while
    // the trace of serial 7 without a pool finds chip 6. No match is still a 200 with an empty
    // list.
    const std::pair<const char*, std::vector<int64_t>> cases[] = {
        {"/api/records", {1, 2, 3, 4, 5, 6}},
        {"/api/records?station=a", {1, 2, 3}},
        {"/api/records?since=2026-05-04T09:00", {4, 5, 6}},
        {"/api/records?until=2026-05-04T09:05", {1, 2, 3}},
        {"/api/records?station=b&port=p0", {4, 5}},
        {"/api/records?job=line9&result=ok", {6}},
        {"/api/records?result=stopped", {5}},
        {"/api/records?pool=line3&serial=101", {2}},
        {"/api/records?serial=7&pool=line3", {}},
        {"/api/records?station=%3Cimg%3E", {}},
        {"/api/records?limit=2&after=2", {3, 4}},
        {"/api/trace?serial=101&pool=line3", {2}},
        {"/api/trace?serial=7", {6}},
        {"/api/trace?since=2026-05-04T08:15&until=2026-05-04T08:35", {2, 3}},
    };
    for (const auto& [target, ids] : cases) EXPECT_EQ(Ids(ask(target)), ids) << target;
}

TEST_P(FleetApiTest, PagesEndWithTheLastFullOne) {
    // A full page names its last id as next, even when nothing follows: ids 4 to 6 give 6, and
    // only the empty page after that gives null. With six chips and a limit of 3 a client
    // therefore asks three times.
    EXPECT_EQ(ask("/api/records?limit=3")["next"], 3);
    EXPECT_EQ(ask("/api/records?limit=3&after=3")["next"], 6);
    EXPECT_TRUE(ask("/api/records?limit=3&after=6")["next"].is_null());
}

TEST_P(FleetApiTest, YieldGroupsCountOkAndFailedChips) {
    // A stopped chip counts as failed: station b has chip 6 ok against chips 4 and 5, hence 1/2.
    // Grouping by step or reason lists no group for the ok chips, and a request without "by"
    // groups by station.
    const std::pair<const char*, const char*> cases[] = {
        {"/api/yield?by=station", "a:2/1 b:1/2"},
        {"/api/yield", "a:2/1 b:1/2"},
        {"/api/yield?by=port", "a p0:1/1 a p1:1/0 b p0:0/2 b p1:1/0"},
        {"/api/yield?by=job", "line3:2/1 line9:1/2"},
        {"/api/yield?by=hour", "2026-05-04T08:2/1 2026-05-04T09:0/2 2026-05-04T10:1/0"},
        {"/api/yield?by=step", "connect:0/1 verify:0/1 write:0/1"},
        {"/api/yield?by=reason&station=b", "no answer:0/1 stopped:0/1"},
        {"/api/yield?by=station&since=2026-05-04T09:00", "b:1/2"},
    };
    for (const auto& [target, rows] : cases) EXPECT_EQ(Rows(ask(target)), rows) << target;
}

TEST_P(FleetApiTest, TraceCarriesJobImagesAndTextAsItCame) {
    const json trace = ask("/api/trace?serial=7&pool=line9");
    ASSERT_EQ(trace["records"].size(), 1u);
    const json& r = trace["records"][0];
    EXPECT_EQ(r["job"], "line9");
    EXPECT_EQ(r["identity"], kEvil);  // escaping is the page's, on display
    EXPECT_EQ(r["images"]["code"]["crc"], "BEEF");
    EXPECT_EQ(r["images"]["code"]["sha256"], std::string(64, 'e'));
    EXPECT_EQ(r["images"]["code"]["buildId"], "9e41d07c");
}

TEST_P(FleetApiTest, BadParametersAreRefusedBeforeAnyQuery) {
    const std::pair<std::string, unsigned> cases[] = {
        {"/api/records?serial=abc", 400},   {"/api/records?serial=-1", 400},
        {"/api/records?limit=ten", 400},    {"/api/records?since=yesterday", 400},
        {"/api/records?result=maybe", 400}, {"/api/records?station=" + std::string(300, 'x'), 400},
        {"/api/yield?by=colour", 400},      {"/api/trace", 400},
        {"/api/export?format=xml", 400},    {"/api/nothing", 404},
    };
    // The error has to be a JSON object for the export target too, whose good answers are CSV or
    // JSON lines.
    for (const auto& [target, status] : cases) EXPECT_TRUE(ask(target, status).contains("error"));
}

TEST_P(FleetApiTest, ExportHasTheListingsColumns) {
    const Reply csv = AnswerApi("/api/export?format=csv&station=a", *store_, "");
    EXPECT_EQ(csv.contentType, "text/csv; charset=utf-8");
    // One header line and station a's three chips.
    EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 4);
    EXPECT_TRUE(csv.body.starts_with("id,time_utc,station,port,")) << csv.body;
    // Matches the end of a row in one piece, so the empty columns are checked for their place as
    // well.
    EXPECT_NE(csv.body.find(",line3," + std::string(64, 'e') + ",,,9e41d07c,,\n"),
              std::string::npos)
        << csv.body;
    const Reply lines = AnswerApi("/api/export?format=jsonl&result=ok", *store_, "");
    // Chips 1, 3 and 6, one line each; this format has no header line.
    EXPECT_EQ(std::count(lines.body.begin(), lines.body.end(), '\n'), 3);
    EXPECT_EQ(json::parse(lines.body.substr(0, lines.body.find('\n')))["serialNumber"], 100);
}

TEST_P(FleetApiTest, StationsShowTodaysCountsAndLiveState) {
    const json stations = ask("/api/stations");
    ASSERT_EQ(stations["stations"].size(), 3u);
    const json& a = stations["stations"][0];
    const json& b = stations["stations"][1];
    const json& c = stations["stations"][2];
    EXPECT_EQ(a["station"], "a");
    EXPECT_EQ(a["live"], nullptr);
    EXPECT_EQ(b["station"], "b");
    EXPECT_EQ(b["okToday"], 1);
    EXPECT_EQ(b["failedToday"], 2);
    EXPECT_EQ(b["live"]["ports"][0]["state"], "ok");
    EXPECT_GE(b["heardSecondsAgo"].get<double>(), 0.0);
    EXPECT_EQ(c["station"], "c");
    EXPECT_EQ(c["okToday"], 0);
    EXPECT_EQ(c["live"]["ports"].size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, FleetApiTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(QueryValueTest, DecodesWhatABrowserSends) {
    // A missing key gives nullopt, and "ab" does not pass for "a". An escape that is not valid hex
    // stays as it was sent.
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {"/api/x?a=1&b=2", "b", "2"},         {"/api/x?a=%3Cimg%20x%3E", "a", "<img x>"},
        {"/api/x?a=one+two", "a", "one two"}, {"/api/x?a", "a", ""},
        {"/api/x?a=%zz", "a", "%zz"},         {"/api/x?ab=1", "a", std::nullopt},
        {"/api/x", "a", std::nullopt},
    };
    for (const auto& [target, name, value] : cases)
        EXPECT_EQ(QueryValue(target, name), value) << target;
}

}  // namespace
}  // namespace vesk::fleet
