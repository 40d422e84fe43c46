// Both stores behind the one interface: the same cases run against a SQLite
// file and against a private PostgreSQL server.

#include "production/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "pg_server.h"
#include "production/postgres_store.h"
#include "production/sqlite_store.h"

namespace vesk::production {
namespace {

namespace fs = std::filesystem;

enum class Backend { Sqlite, Postgres };

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("vesk_store_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        location_ = GetParam() == Backend::Sqlite ? (dir_ / "records.db").string()
                                                  : testing::PgServer::Shared().freshDatabase();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<ProductionStore> open() {
        auto opened = OpenStore(location_);
        EXPECT_TRUE(opened.store) << opened.error;
        return std::move(opened.store);
    }

    fs::path dir_;
    std::string location_;
};

ChipRecord Record(std::string time, std::optional<uint64_t> serial, std::string result) {
    ChipRecord r;
    r.timeUtc = std::move(time);
    r.station = "line3-a";
    r.port = "/dev/ttyUSB0";
    r.adapterSerial = "A10K3X";
    r.identity = "KT470xP_Boot_V1.0";
    r.flashSizeCode = 3;
    r.images = {{"code", "/jobs/fw.hex", 65536, 0xBEEF}, {"eeprom", "/jobs/ee.hex", 512, 0x0102}};
    r.serialPool = serial ? "line3" : "";
    r.serialNumber = serial;
    r.result = std::move(result);
    if (r.result != "ok") {
        r.failedStep = "verify";
        r.reason = "verify failed";
    }
    r.seconds = 0.5;
    return r;
}

TEST_P(StoreTest, PoolsCountFromTheirStartAndOnlyMoveUp) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->draw("a", 100).number, 100u);
    EXPECT_EQ(store->draw("a", 100).number, 101u);
    EXPECT_EQ(store->draw("b", 0).number, 0u);     // pools are independent
    EXPECT_EQ(store->draw("a", 50).number, 102u);  // a lower start never goes back
    // Another connection continues the same pools.
    auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->draw("a", 100).number, 103u);
    EXPECT_EQ(again->draw("a", 500).number, 500u);  // a higher start moves the pool up
    EXPECT_EQ(store->draw("b", 0).number, 1u);
}

TEST_P(StoreTest, RecordsComeBackAsCommittedOldestFirstAndSince) {
    auto store = open();
    ASSERT_TRUE(store);
    const ChipRecord failed = Record("2026-05-04T08:00:01.250Z", 7, "failed");
    ChipRecord never = Record("2026-05-04T07:59:00.000Z", std::nullopt, "failed");
    never.flashSizeCode = -1;
    never.identity.clear();
    never.images.clear();
    const ChipRecord ok = Record("2026-05-04T08:10:00.000Z", 8, "ok");
    for (const ChipRecord* r : {&failed, static_cast<const ChipRecord*>(&never), &ok}) {
        const CommitResult c = store->commit(*r);
        EXPECT_TRUE(c.stored()) << c.error;
        EXPECT_GT(c.id, 0);
    }
    const ListResult all = open()->list("");
    ASSERT_EQ(all.error, "");
    ASSERT_EQ(all.records.size(), 3u);
    auto withoutId = [](ChipRecord r) {
        r.id = 0;
        return r;
    };
    EXPECT_EQ(withoutId(all.records[0]), never);
    EXPECT_EQ(withoutId(all.records[1]), failed);
    EXPECT_EQ(withoutId(all.records[2]), ok);

    const ListResult since = store->list("2026-05-04T08:00:01.250Z");
    ASSERT_EQ(since.records.size(), 2u);
    EXPECT_EQ(since.records[0].serialNumber, 7u);
    EXPECT_EQ(since.records[1].serialNumber, 8u);
}

TEST_P(StoreTest, ThreadsDrawingAtOnceNeverShareANumber) {
    constexpr int kThreads = 4, kDraws = 25;
    std::vector<std::unique_ptr<ProductionStore>> stores;  // a connection each, as processes
    for (int i = 0; i < kThreads; ++i) stores.push_back(open());
    std::vector<std::vector<uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < kDraws; ++k) {
                const DrawResult d = stores[i]->draw("shared", 1);
                if (d.number) drawn[i].push_back(*d.number);
            }
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    for (const auto& numbers : drawn) all.insert(numbers.begin(), numbers.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kDraws});
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), uint64_t{kThreads * kDraws});
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(SqliteStoreTest, FileOfANewerVersionIsRefused) {
    const auto path =
        fs::temp_directory_path() / ("vesk_newer_" + std::to_string(getpid()) + ".db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const OpenResult opened = OpenStore(path.string());
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error, "records " + path.string() +
                                ": written by a newer version (schema 99, this one knows 1)");
    fs::remove(path);
}

TEST(SqliteStoreTest, UnopenableFileIsRefusedWithItsName) {
    const OpenResult opened = OpenStore("/nonexistent-folder/records.db");
    EXPECT_FALSE(opened.store);
    EXPECT_TRUE(
        opened.error.starts_with("records /nonexistent-folder/records.db: cannot be opened"))
        << opened.error;
}

TEST(PostgresStoreTest, ServerThatIsGoneFailsEachCallUntilItIsBack) {
    auto& server = testing::PgServer::Shared();
    auto opened = OpenStore(server.freshDatabase());
    ASSERT_TRUE(opened.store) << opened.error;
    auto& store = *opened.store;
    EXPECT_EQ(store.draw("p", 1).number, 1u);
    server.stop();
    EXPECT_FALSE(store.draw("p", 1).number);
    const CommitResult refused = store.commit(Record("2026-05-04T08:00:00Z", 2, "ok"));
    EXPECT_FALSE(refused.stored());
    EXPECT_NE(refused.error, "");
    ASSERT_TRUE(server.start());
    // The connection comes back by itself and the pool goes on (a number
    // whose reply was lost may be skipped, never repeated).
    const DrawResult next = store.draw("p", 1);
    ASSERT_TRUE(next.number) << next.error;
    EXPECT_GE(*next.number, 2u);
    EXPECT_TRUE(store.commit(Record("2026-05-04T08:00:00Z", *next.number, "ok")).stored());
}

TEST(UtcTextTest, SinceTextsBecomeRecordTimes) {
    EXPECT_EQ(NormaliseUtc("2026-05-04"), "2026-05-04T00:00:00.000Z");
    EXPECT_EQ(NormaliseUtc("2026-05-04T08:01"), "2026-05-04T08:01:00.000Z");
    EXPECT_EQ(NormaliseUtc("2026-05-04 08:01:02Z"), "2026-05-04T08:01:02.000Z");
    EXPECT_EQ(NormaliseUtc("2026-05-04T08:01:02.345Z"), "2026-05-04T08:01:02.345Z");
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-05-04T25:00", "2026-05-04x"})
        EXPECT_FALSE(NormaliseUtc(bad)) << bad;
    EXPECT_TRUE(NormaliseUtc(UtcNow()));
}

}  // namespace
}  // namespace vesk::production
