// Both stores behind the one interface: the same cases run against a SQLite
// file and against a private PostgreSQL server.

#include "production/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <limits>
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
    r.job = "line3";
    r.port = "/dev/ttyUSB0";
    r.adapterSerial = "A10K3X";
    r.identity = "KT470xP_Boot_V1.0";
    r.flashSizeCode = 3;
    r.images = {{"code", "/jobs/fw.elf", 65536, 0xBEEF, std::string(64, 'a'), "5f0c8a2e9b71d3c4"},
                {"eeprom", "/jobs/ee.hex", 512, 0x0102, "", ""}};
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

// One row a station, replaced by each write and read by another
// connection, with how long ago it came by the store's clock.
TEST_P(StoreTest, LiveStateKeepsEachStationsLastWrite) {
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->publishLive("line3-a", R"({"ports":[]})"), "");
    EXPECT_EQ(store->publishLive("line3-b", R"({"n":1})"), "");
    EXPECT_EQ(store->publishLive("line3-b", R"({"n":2})"), "");
    const LiveResult live = open()->readLive();
    ASSERT_EQ(live.error, "");
    ASSERT_EQ(live.rows.size(), 2u);
    EXPECT_EQ(live.rows[0].station, "line3-a");
    EXPECT_EQ(live.rows[1].station, "line3-b");
    EXPECT_EQ(live.rows[1].state, R"({"n":2})");
    EXPECT_GE(live.rows[1].secondsAgo, 0);
    EXPECT_LT(live.rows[1].secondsAgo, 60);
    EXPECT_TRUE(live.rows[1].updatedUtc.starts_with(UtcNow().substr(0, 10)))
        << live.rows[1].updatedUtc;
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

TEST_P(StoreTest, NumbersAtTheTopOfTheRangeAreGivenOnceThenRefused) {
    constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
    auto store = open();
    auto again = open();  // as a second station
    ASSERT_TRUE(store && again);
    EXPECT_EQ(store->draw("top", kLargest - 2).number, kLargest - 2);
    // A lease near the end gets what is left and says why there is no more.
    const LeaseResult lease = again->lease("top", kLargest - 2, 100);
    EXPECT_EQ(lease.numbers, (std::vector<uint64_t>{kLargest - 1, kLargest}));
    auto third = open();  // and a station that comes later
    for (auto* s : {store.get(), again.get(), third.get()}) {
        const DrawResult none = s->draw("top", kLargest - 2);
        EXPECT_FALSE(none.number) << *none.number;
        EXPECT_NE(none.error.find("pool top has no number left"), std::string::npos) << none.error;
    }
    EXPECT_FALSE(store->draw("beyond", kLargest + 1).number);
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
                                ": written by a newer version (schema 99, this one knows 4)");
    fs::remove(path);
}

bool RunSql(const std::string& uri, const std::string& sql);

// The records table as an older version left it: the first layout, with
// version 2's record keys (PostgreSQL only) and version 3's job and SHA-256s.
std::string OldRecordsTable(const std::string& table, int version) {
    const bool keyed = version >= 2 && table.starts_with("vesk_");
    return "CREATE TABLE " + table +
           " (id INTEGER PRIMARY KEY, time_utc TEXT NOT NULL, station TEXT NOT NULL, port TEXT "
           "NOT NULL, adapter_serial TEXT NOT NULL, identity TEXT NOT NULL, flash_size_code "
           "INTEGER, code_file TEXT, code_size BIGINT, code_crc INTEGER, data_file TEXT, "
           "data_size BIGINT, data_crc INTEGER, eeprom_file TEXT, eeprom_size BIGINT, eeprom_crc "
           "INTEGER, serial_pool TEXT NOT NULL, serial_number BIGINT, result TEXT NOT NULL, "
           "failed_step TEXT NOT NULL, reason TEXT NOT NULL, seconds DOUBLE PRECISION NOT NULL" +
           (keyed ? ", record_key TEXT UNIQUE" : "") +
           (version >= 3 ? ", job TEXT, code_sha256 TEXT, data_sha256 TEXT, eeprom_sha256 TEXT"
                         : "") +
           ");";
}

constexpr const char* kOldRow =
    " (id, time_utc, station, port, adapter_serial, identity, flash_size_code, code_file, "
    "code_size, code_crc, serial_pool, serial_number, result, failed_step, reason, seconds) "
    "VALUES (1, '2026-05-04T08:00:00.000Z', 'old-a', 'p0', '', 'KT470xP_Boot_V1.0', 3, "
    "'fw.hex', 4096, 48879, 'line3', 41, 'ok', '', '', 0.5);";

// Upgraded in place: a listing (and a role that may only read) sees the
// old rows as they are, the first read-write open adds the job, the SHA-256s
// and the build IDs, and old and new records read side by side.
void ExpectUpgradeKeepsOldRecords(const std::string& location) {
    const OpenResult viewer = OpenStore(location, StoreAccess::Viewer);
    ASSERT_TRUE(viewer.store) << viewer.error;
    const ListResult before = viewer.store->list("");
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(before.records.size(), 1u);
    EXPECT_EQ(before.records[0].serialNumber, 41u);
    EXPECT_EQ(before.records[0].job, "");

    const OpenResult upgraded = OpenStore(location);
    ASSERT_TRUE(upgraded.store) << upgraded.error;
    const ChipRecord fresh = Record("2026-05-04T09:00:00.000Z", 42, "ok");
    ASSERT_TRUE(upgraded.store->commit(fresh).stored());
    const ListResult after = OpenStore(location, StoreAccess::Viewer).store->list("");
    ASSERT_EQ(after.records.size(), 2u);
    EXPECT_EQ(after.records[0].station, "old-a");
    EXPECT_EQ(after.records[0].images.at(0).sha256, "");
    EXPECT_EQ(after.records[0].images.at(0).buildId, "");
    ChipRecord back = after.records[1];
    back.id = 0;
    EXPECT_EQ(back, fresh);
}

TEST(SqliteStoreTest, FilesOfVersionsOneAndThreeAreUpgradedInPlace) {
    for (const int version : {1, 3}) {
        SCOPED_TRACE(version);
        const auto path = fs::temp_directory_path() / ("vesk_v" + std::to_string(version) + "_" +
                                                       std::to_string(getpid()) + ".db");
        fs::remove(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::string old = "CREATE TABLE serial_pools (name TEXT PRIMARY KEY, next INTEGER);" +
                                OldRecordsTable("chip_records", version) +
                                "INSERT INTO chip_records" + kOldRow +
                                "PRAGMA user_version=" + std::to_string(version) + ";";
        ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        ExpectUpgradeKeepsOldRecords(path.string());
        fs::remove(path);
    }
}

TEST(PostgresStoreTest, StoresOfVersionsOneToThreeAreUpgradedInPlace) {
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string uri = testing::PgServer::Shared().freshDatabase();
        ASSERT_TRUE(RunSql(uri,
                           "CREATE TABLE vesk_schema (version integer NOT NULL);"
                           "INSERT INTO vesk_schema VALUES (" +
                               std::to_string(version) +
                               ");"
                               "CREATE TABLE vesk_serial_pools (id serial PRIMARY KEY, name "
                               "text UNIQUE NOT NULL);" +
                               OldRecordsTable("vesk_chip_records", version) +
                               "ALTER TABLE vesk_chip_records ALTER COLUMN time_utc TYPE "
                               "timestamptz USING time_utc::timestamptz;"
                               "CREATE SEQUENCE vesk_chip_records_id_seq OWNED BY "
                               "vesk_chip_records.id;"
                               "ALTER TABLE vesk_chip_records ALTER COLUMN id SET DEFAULT "
                               "nextval('vesk_chip_records_id_seq');"
                               "INSERT INTO vesk_chip_records" +
                               kOldRow + "SELECT setval('vesk_chip_records_id_seq', 1)"));
        ExpectUpgradeKeepsOldRecords(uri);
    }
}

TEST(SqliteStoreTest, UnopenableFileIsRefusedWithItsName) {
    const OpenResult opened = OpenStore("/nonexistent-folder/records.db");
    EXPECT_FALSE(opened.store);
    EXPECT_TRUE(
        opened.error.starts_with("records /nonexistent-folder/records.db: cannot be opened"))
        << opened.error;
}

TEST(SqliteStoreTest, FileRemovedUnderARunningStationIsNoticedBeforeDrawAndCommit) {
    const auto dir = fs::temp_directory_path() / ("vesk_removed_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "records.db").string();
    auto opened = OpenStore(path);
    ASSERT_TRUE(opened.store) << opened.error;
    EXPECT_EQ(opened.store->draw("p", 5000).number, 5000u);
    // The folder goes and comes back empty, as a careless clean-up does.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string moved =
        "records " + path + ": the file was removed or replaced while this station ran";
    const DrawResult drawn = opened.store->draw("p", 5000);
    EXPECT_FALSE(drawn.number);
    EXPECT_TRUE(drawn.error.starts_with(moved)) << drawn.error;
    const CommitResult committed = opened.store->commit(Record("2026-05-04T08:00:00Z", 5000, "ok"));
    EXPECT_FALSE(committed.stored());
    EXPECT_TRUE(committed.error.starts_with(moved)) << committed.error;
    fs::remove_all(dir);
}

TEST(SqliteStoreTest, ReadOnlyOpenListsAFileItMayNotWrite) {
    const auto dir = fs::temp_directory_path() / ("vesk_readonly_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "records.db").string();
    {
        auto opened = OpenStore(path);
        ASSERT_TRUE(opened.store) << opened.error;
        ASSERT_TRUE(opened.store->commit(Record("2026-05-04T08:00:00Z", 1, "ok")).stored());
    }
    // A file that may only be read, in a folder all may write (as /tmp is), read
    // by another user (root would pass any permission).
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir, fs::perms::all);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        const OpenResult readOnly = OpenStore(path, StoreAccess::ReadOnly);
        if (!readOnly.store) _exit(1);
        _exit(readOnly.store->list("").records.size() == 1 ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(OpenStore((dir / "none.db").string(), StoreAccess::ReadOnly).store);
    EXPECT_FALSE(fs::exists(dir / "none.db"));  // a listing creates nothing
    fs::remove_all(dir);
}

// Read as libpq reads it: whatever it takes for the password never shows,
// and a location whose password would partly show is not used at all.
TEST(ShownLocationTest, PasswordsNeverShow) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://vesk:s3cret@db.line:5432/production",
         "postgresql://vesk@db.line:5432/production"},
        {"postgres://vesk:s3cret@db.line", "postgres://vesk@db.line"},
        {"postgresql://db.line/production?user=vesk&password=s3cret&sslmode=verify-full",
         "postgresql://vesk@db.line/production?sslmode=verify-full"},
        {"postgresql://vesk:a:b@db.line/p?password=x", "postgresql://vesk@db.line/p"},
        {"postgresql://vesk:s3%2Fc%40r%23e%3Ft@db.line/p", "postgresql://vesk@db.line/p"},
        {"postgresql://vesk@db.line/p?%70assword=s3cret", "postgresql://vesk@db.line/p"},
        {"postgresql://vesk:s3cret@[::1]:5432/p", "postgresql://vesk@[::1]:5432/p"},
        {"postgresql://vesk:s3cret@/p?host=/run/pg", "postgresql://vesk@/p?host=/run/pg"},
        {"postgresql://vesk@db.line/production", "postgresql://vesk@db.line/production"},
        // libpq would read part of these passwords as host, port or database.
        {"postgresql://vesk:s3/cret@db.line/p", "postgresql://…"},
        {"postgresql://vesk:s3@cret@db.line/p", "postgresql://…"},
        {"postgresql://vesk:s3cret/p", "postgresql://…"},
        {"postgresql://vesk:s3%cret@db.line/p", "postgresql://…"},         // not %XX
        {"/srv/line3/records:2024@a.db", "/srv/line3/records:2024@a.db"},  // a file name
    };
    for (const auto& [location, shown] : cases) {
        EXPECT_EQ(ShownLocation(location), shown) << location;
        if (!IsPostgresLocation(location)) continue;
        // The refusal of one that is not used says nothing of the password either.
        const std::string refusal = OpenStore(location).error;
        EXPECT_TRUE(refusal.starts_with("records " + std::string(shown))) << refusal;
        for (const char* secret : {"s3", "cret", "a:b"})
            EXPECT_EQ(refusal.find(secret), std::string::npos) << refusal;
    }
}

// The server's and the driver's texts quote what they were given, which
// may hold the password.
TEST(PostgresStoreTest, ServersRefusalNeverCarriesThePassword) {
    const std::string uri = testing::PgServer::Shared().uri("no_s3cret_here");
    const OpenResult refused =
        OpenStore(uri.substr(0, uri.find('@')) + ":s3cret" + uri.substr(uri.find('@')));
    EXPECT_FALSE(refused.store);
    EXPECT_NE(refused.error.find("database \"no_…_here\" does not exist"), std::string::npos)
        << refused.error;
    EXPECT_EQ(refused.error.find("s3cret"), std::string::npos) << refused.error;
}

TEST(PostgresStoreTest, KeyedRecordIsStoredOnceHoweverOftenItIsDelivered) {
    auto opened = OpenStore(testing::PgServer::Shared().freshDatabase());
    ASSERT_TRUE(opened.store) << opened.error;
    ChipRecord r = Record("2026-05-04T08:00:00Z", 9, "ok");
    r.key = "3f2a9c0e11d84b7a";
    const CommitResult first = opened.store->commit(r);
    const CommitResult again = opened.store->commit(r);  // its first reply was lost
    ASSERT_TRUE(first.stored()) << first.error;
    ASSERT_TRUE(again.stored()) << again.error;
    EXPECT_EQ(again.id, first.id);
    const ListResult all = opened.store->list("");
    ASSERT_EQ(all.records.size(), 1u);
    EXPECT_EQ(all.records[0].key, r.key);
}

// As root runs it: one statement, or several separated by ";"; whether all went.
bool RunSql(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    PQfinish(conn);
    return ok;
}

// A fresh database with the two roles and the grants of the README, the
// schema made by the owner's first run; `as(role)` is its URI for that role.
struct RoleDatabase {
    std::string admin = testing::PgServer::Shared().freshDatabase();
    // postgresql://postgres@/tN?host=...: the same database as another role.
    std::string as(const std::string& role) const {
        return "postgresql://" + role + admin.substr(admin.find('@'));
    }
    bool setUp() const {
        RunSql(admin, "CREATE ROLE vesk_owner LOGIN");  // roles belong to the whole server
        RunSql(admin, "CREATE ROLE vesk_station LOGIN");
        return RunSql(admin, "GRANT CREATE ON SCHEMA public TO vesk_owner") &&
               OpenStore(as("vesk_owner")).store &&
               RunSql(as("vesk_owner"),
                      "GRANT SELECT ON vesk_schema TO vesk_station;"
                      "GRANT SELECT, INSERT ON vesk_chip_records TO vesk_station;"
                      "GRANT USAGE ON SEQUENCE vesk_chip_records_id_seq TO vesk_station;"
                      "GRANT EXECUTE ON FUNCTION vesk_draw(text, bigint, integer) TO "
                      "vesk_station");
    }
};

// A station inserts records and draws numbers, and can neither change nor
// delete a record nor move a pool.
TEST(PostgresStoreTest, StationRoleDrawsAndInsertsButChangesNothing) {
    RoleDatabase db;
    ASSERT_TRUE(db.setUp());
    auto opened = OpenStore(db.as("vesk_station"));
    ASSERT_TRUE(opened.store) << opened.error;
    EXPECT_EQ(opened.store->draw("p", 100).number, 100u);
    EXPECT_EQ(opened.store->lease("p", 100, 3).numbers, (std::vector<uint64_t>{101, 102, 103}));
    ChipRecord r = Record("2026-05-04T08:00:00Z", 100, "ok");
    r.key = "k1";
    ASSERT_TRUE(opened.store->commit(r).stored());
    EXPECT_EQ(opened.store->list("").records.size(), 1u);
    for (const char* change :
         {"UPDATE vesk_chip_records SET result = 'failed'", "DELETE FROM vesk_chip_records",
          "SELECT setval('vesk_serial_1', 1)", "UPDATE vesk_serial_pools SET name = 'q'",
          "DROP TABLE vesk_chip_records"})
        EXPECT_FALSE(RunSql(db.as("vesk_station"), change)) << change;
    EXPECT_EQ(opened.store->list("").records.at(0).result, "ok");
    EXPECT_EQ(opened.store->draw("p", 1).number, 104u);
}

// The read-only role of the README: it opens the store and reads every
// record, and can neither insert, change nor delete one.
TEST(PostgresStoreTest, ViewerRoleReadsAndChangesNothing) {
    auto& server = testing::PgServer::Shared();
    const std::string admin = server.freshDatabase();
    const std::string viewer = "postgresql://vesk_fleet" + admin.substr(admin.find('@'));
    ASSERT_TRUE(OpenStore(admin).store->commit(Record("2026-05-04T08:00:00Z", 5, "ok")).stored());
    RunSql(admin, "CREATE ROLE vesk_fleet LOGIN");  // roles belong to the whole server
    ASSERT_TRUE(RunSql(admin, "GRANT SELECT ON vesk_schema, vesk_chip_records TO vesk_fleet"));

    const OpenResult opened = OpenStore(viewer, StoreAccess::Viewer);
    ASSERT_TRUE(opened.store) << opened.error;
    EXPECT_EQ(opened.store->list("").records.size(), 1u);
    RecordFilter ok;
    ok.result = "ok";
    EXPECT_EQ(opened.store->find(ok).records.size(), 1u);
    EXPECT_FALSE(opened.store->commit(Record("2026-05-04T09:00:00Z", 6, "ok")).stored());
    for (const char* change :
         {"INSERT INTO vesk_chip_records (time_utc, station, port, adapter_serial, identity, "
          "serial_pool, result, failed_step, reason, seconds) VALUES (now(), 's', 'p', '', '', "
          "'', 'ok', '', '', 0)",
          "UPDATE vesk_chip_records SET result = 'failed'", "DELETE FROM vesk_chip_records",
          "UPDATE vesk_schema SET version = 1"})
        EXPECT_FALSE(RunSql(viewer, change)) << change;
    EXPECT_EQ(opened.store->list("").records.at(0).result, "ok");
}

// vesk_draw runs with the owner's rights: tables and sequences of the
// caller's own (pg_temp) must not stand in for the pool's.
TEST(PostgresStoreTest, StationRoleTemporaryTablesCannotMoveAPoolBack) {
    RoleDatabase db;
    ASSERT_TRUE(db.setUp());
    auto opened = OpenStore(db.as("vesk_station"));
    ASSERT_TRUE(opened.store) << opened.error;
    ASSERT_EQ(opened.store->lease("p", 1, 5).numbers.size(), 5u);  // 1..5 are spent

    PGconn* conn = PQconnectdb(db.as("vesk_station").c_str());
    auto draw = [&](const char* shadow) {
        PQclear(PQexec(conn, shadow));
        PGresult* r = PQexec(conn, "SELECT vesk_draw('p', 1, 3)");
        std::vector<uint64_t> numbers;
        for (int i = 0; i < PQntuples(r); ++i) numbers.push_back(std::stoull(PQgetvalue(r, i, 0)));
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
        PQclear(r);
        return numbers;
    };
    const struct {
        const char* shadow;
        std::vector<uint64_t> drawn;
    } cases[] = {
        {"CREATE TEMP TABLE vesk_serial_pools (id integer, name text UNIQUE);"
         "INSERT INTO vesk_serial_pools VALUES (1, 'p');"
         "CREATE TEMP SEQUENCE vesk_serial_1 MINVALUE 0 START WITH 1",
         {6, 7, 8}},
        {"DROP TABLE pg_temp.vesk_serial_pools", {9, 10, 11}},  // the sequence alone
    };
    for (const auto& c : cases) EXPECT_EQ(draw(c.shadow), c.drawn) << c.shadow;
    PQfinish(conn);
    EXPECT_EQ(opened.store->draw("p", 1).number, 12u);
}

// Tables locked by hand elsewhere: a call that waits for the lock ends with
// the server's reason, and calls beside it on the same store go on meanwhile.
TEST(PostgresStoreTest, LockedTablesFailTheirCallsWithTheServersReasonAndHoldUpNoOther) {
    const std::string location = testing::PgServer::Shared().freshDatabase();
    auto opened = OpenStore(location);
    ASSERT_TRUE(opened.store) << opened.error;
    ProductionStore& store = *opened.store;
    ASSERT_EQ(store.draw("p", 1).number, 1u);
    PGconn* admin = PQconnectdb(location.c_str());
    PQclear(PQexec(admin,
                   "BEGIN; LOCK vesk_chip_records IN SHARE MODE;"
                   "LOCK vesk_serial_pools IN EXCLUSIVE MODE"));
    auto insert = std::async(std::launch::async,
                             [&] { return store.commit(Record("2026-05-04T08:00:00Z", 1, "ok")); });
    // Once the insert waits for its lock, a listing runs beside it.
    EXPECT_TRUE(RunSql(location,
                       "DO $$BEGIN FOR i IN 1..300 LOOP EXIT WHEN EXISTS (SELECT 1 FROM pg_locks "
                       "WHERE NOT granted); PERFORM pg_sleep(0.1); END LOOP; END$$"));
    auto listing = std::async(std::launch::async, [&] { return store.list(""); });
    const bool listedBeside =
        listing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const bool insertStillWaits =
        insert.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    if (!listedBeside) PQclear(PQexec(admin, "ROLLBACK"));  // lets a call that waited end
    const CommitResult refused = insert.get();
    const LeaseResult none = store.lease("p", 1, 5);
    PQclear(PQexec(admin, "ROLLBACK"));
    PQfinish(admin);
    ASSERT_TRUE(listedBeside);
    EXPECT_TRUE(insertStillWaits);  // the listing did not wait for it
    EXPECT_EQ(listing.get().error, "");
    for (const std::string& reason : {refused.error, none.error})
        EXPECT_NE(reason.find("canceling statement due to lock timeout"), std::string::npos)
            << reason;
    EXPECT_TRUE(none.numbers.empty());
    // Unlocked, both go on where they were.
    EXPECT_TRUE(store.commit(Record("2026-05-04T08:00:00Z", 2, "ok")).stored());
    EXPECT_EQ(store.draw("p", 1).number, 2u);
}

TEST(PostgresStoreTest, TlsWithVerifyFullChecksTheServersCertificate) {
    testing::PgServer server(false, testing::PgServer::Reach::Tls);
    const OpenResult trusted = OpenStore(server.tlsUri("postgres"));
    ASSERT_TRUE(trusted.store) << trusted.error;
    EXPECT_EQ(trusted.store->draw("p", 1).number, 1u);
    PGconn* conn = PQconnectdb(server.tlsUri("postgres").c_str());
    EXPECT_EQ(PQsslInUse(conn), 1);
    PQfinish(conn);
    // A certificate from another CA (this one signed its own) is refused.
    const OpenResult foreign = OpenStore(server.tlsUri("postgres", server.dir() + "/server.crt"));
    EXPECT_FALSE(foreign.store);
    EXPECT_NE(foreign.error.find("certificate verify failed"), std::string::npos) << foreign.error;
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
