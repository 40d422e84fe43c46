#include "production/postgres_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "production/libpq_calls.h"
#include "production/postgres_location.h"
#include "production/production_messages.h"
#include "production/record_columns.h"
#include "production/socket_wait.h"

namespace vesk::production {
namespace {

// Taken for the length of a transaction while the schema or a pool is set
// up, so two stations starting at once do not trip over each other.
constexpr int64_t kSetupLock = 0x7665736b;  // "vesk"

constexpr const char* kDrawFunction = R"(
-- Numbers are drawn only through this function, which runs with its owner's
-- rights: a station role may call it without any right on the pools, so it
-- can never move a pool back. Its search path is pinned to the schema's own
-- (pg_temp last) and every table is named with that schema, so a caller's
-- temporary tables cannot stand in for the pools. A pool's sequence is made
-- at `start` on first use and moved up to a higher `start`, never down; near
-- the end of the range only what is left is handed out, and then none, with
-- SQLSTATE 2200H.
CREATE OR REPLACE FUNCTION vesk_draw(pool text, start bigint, count integer)
RETURNS SETOF bigint LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  home constant text := current_schema();
  seq text;
  last bigint;
  called boolean;
  remaining numeric;
BEGIN
  PERFORM pg_advisory_xact_lock(1986360171);
  EXECUTE format('INSERT INTO %I.vesk_serial_pools (name) VALUES ($1) '
                 'ON CONFLICT (name) DO NOTHING', home) USING pool;
  EXECUTE format('SELECT quote_ident(%L) || ''.'' || quote_ident(''vesk_serial_'' || id) '
                 'FROM %I.vesk_serial_pools WHERE name = $1', home, home) INTO seq USING pool;
  EXECUTE format('CREATE SEQUENCE IF NOT EXISTS %s AS bigint MINVALUE 0 START WITH %s', seq, start);
  EXECUTE format('SELECT last_value, is_called FROM %s', seq) INTO last, called;
  IF (called AND last::numeric + 1 < start) OR (NOT called AND last < start) THEN
    PERFORM setval(seq, start, false);
    last := start;
    called := false;
  END IF;
  remaining := 9223372036854775807::numeric - last + CASE WHEN called THEN 0 ELSE 1 END;
  IF remaining <= 0 THEN
    RAISE EXCEPTION 'pool % has given its last number', pool USING ERRCODE = '2200H';
  END IF;
  RETURN QUERY EXECUTE format('SELECT nextval(%L) FROM generate_series(1, $1)', seq)
    USING least(greatest(count, 1), remaining)::integer;
END
$$;
REVOKE ALL ON FUNCTION vesk_draw(text, bigint, integer) FROM PUBLIC;
)";

// Version 1 had no record keys, version 2 no job name nor image SHA-256s
// and its vesk_draw followed its caller's search path, version 3 no image
// build IDs, version 4 no identity of its own, version 5 no table for the
// stations' live state; an older store gets what it lacks on first use by
// this version, and its rows read the new columns as NULL.
std::string Schema() {
    const auto traceColumns = AddTraceColumnsSql(SqlKind::Postgres, "vesk_chip_records");
    return fmt::format(R"(
CREATE TABLE IF NOT EXISTS vesk_schema (version integer NOT NULL);
-- The store's identity, made once: stations key what waits for it by this,
-- however its location is written.
ALTER TABLE vesk_schema ADD COLUMN IF NOT EXISTS store_id text;
CREATE TABLE IF NOT EXISTS vesk_serial_pools (
  id serial PRIMARY KEY,
  name text UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS vesk_chip_records (
  id bigserial PRIMARY KEY,
  {}
);
CREATE INDEX IF NOT EXISTS vesk_chip_records_time ON vesk_chip_records (time_utc);
ALTER TABLE vesk_chip_records ADD COLUMN IF NOT EXISTS record_key text;
CREATE UNIQUE INDEX IF NOT EXISTS vesk_chip_records_key ON vesk_chip_records (record_key);
{};
CREATE INDEX IF NOT EXISTS vesk_chip_records_station ON vesk_chip_records (station, time_utc);
CREATE TABLE IF NOT EXISTS vesk_station_live (
  station text PRIMARY KEY,
  updated timestamptz NOT NULL,
  state text NOT NULL
);
CREATE INDEX IF NOT EXISTS vesk_chip_records_serial ON vesk_chip_records (serial_number);
{})",
                       RecordColumnDefinitions(SqlKind::Postgres), fmt::join(traceColumns, ";\n"),
                       kDrawFunction);
}

// A record that comes through a journal carries its key: delivered twice
// (the first reply was lost), it is stored once and the second delivery
// finds the first.
std::string InsertSql(bool keyed) {
    return fmt::format("INSERT INTO vesk_chip_records ({}{}) VALUES ({}{}){} RETURNING id",
                       RecordColumnList(), keyed ? ", record_key" : "",
                       RecordParameters(SqlKind::Postgres),
                       keyed ? fmt::format(", ${}", kRecordColumnCount + 1) : "",
                       keyed ? " ON CONFLICT (record_key) DO NOTHING" : "");
}
// The version moves up; an identity the store already has stays.
constexpr const char* kSetVersion =
    "WITH old AS (DELETE FROM vesk_schema RETURNING store_id) "
    "INSERT INTO vesk_schema (version, store_id) "
    "SELECT $1, coalesce((SELECT max(store_id) FROM old), gen_random_uuid()::text)";
constexpr int kIdentityVersion = 5;

constexpr const char* kKeyedId = "SELECT id FROM vesk_chip_records WHERE record_key = $1";

// A station's live state replaces its last one, and the fleet server
// LISTENing on vesk_live hears the station's name.
constexpr const char* kPublishLive =
    "WITH written AS (INSERT INTO vesk_station_live (station, updated, state) "
    "VALUES ($1, now(), $2) ON CONFLICT (station) DO UPDATE SET updated = excluded.updated, "
    "state = excluded.state RETURNING station) "
    "SELECT pg_notify('vesk_live', station) FROM written";
constexpr const char* kReadLive =
    "SELECT station, to_char(updated AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "extract(epoch FROM now() - updated), state FROM vesk_station_live ORDER BY station";

// A store of an older version opened only for reading lacks the later
// columns (keys came with version 2, job and SHA-256s with 3, build IDs
// with 4): it reads them as NULL.
std::string SelectSql(int64_t version) {
    return fmt::format(
        "SELECT id, {}, {} FROM vesk_chip_records",
        RecordColumnList(
            "to_char(time_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')",
            version >= 4   ? kRecordColumnCount
            : version == 3 ? kVersion3Columns
                           : kFirstLayoutColumns),
        version >= 2 ? "record_key" : "NULL");
}

constexpr int kKeyColumn = kRecordColumnCount + 1;
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
static_assert(kSetupLock == 1986360171, "vesk_draw takes the same lock");
// SQLSTATE of nextval past the sequence's largest value.
constexpr std::string_view kSequenceAtEnd = "2200H";

// Text parameters of one statement; nullopt is SQL NULL.
using Params = std::vector<std::optional<std::string>>;
using Clock = std::chrono::steady_clock;

// Every session asks the server to end a statement that waits this long for
// a lock another session holds (a table locked by hand, a stuck setup), or
// that runs this long in all; the server says which in its reason.
constexpr int kLockTimeoutMs = 3000;
constexpr int kStatementTimeoutMs = 10000;
// A server that does not answer at all (stopped, cut off) cannot end its
// own statement: the call gives up after this long and drops the connection.
constexpr int kAnswerSeconds = kStatementTimeoutMs / 1000 + 2;
// How soon a call waiting on the server notices a raised stop.
constexpr int kStopCheckMs = 100;

// A server that does not answer must not hold a station for minutes: unless
// the URL or PGCONNECT_TIMEOUT says otherwise, a connection attempt ends
// after this many seconds.
constexpr const char* kConnectTimeoutSeconds = "10";

struct ConnectionCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool ok() const {
        const auto status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(result_); }
    bool null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
    std::string text(int row, int column) const { return PQgetvalue(result_, row, column); }
    int64_t integer(int row, int column) const { return std::stoll(text(row, column)); }
    PGresult* raw() const { return result_; }

private:
    PGresult* result_;
};

// Why a call failed: the server's text with its SQLSTATE, and whether the
// connection broke under it (worth one more try on a new one).
struct Failure {
    std::string text;
    std::string state;
    bool retry = false;
    // The server took part in the connection attempt (it refused the
    // login, the database or the TLS handshake): it is there.
    bool answered = false;
};

// Whether a connection attempt has got as far as talking to the server.
bool Answered(ConnStatusType status) {
    return status != CONNECTION_STARTED && status != CONNECTION_MADE &&
           status != CONNECTION_NEEDED && status != CONNECTION_BAD;
}

// A record's columns from WriteRecordColumns as text parameters, in order.
struct ParamsOut {
    Params params;
    void text(int, const std::string& value) { params.push_back(value); }
    template <typename Integer>
    void integer(int, Integer value) {
        params.push_back(std::to_string(value));
    }
    void real(int, double value) { params.push_back(fmt::format("{}", value)); }
    void null(int) { params.push_back(std::nullopt); }
};

// One row of a result, as ReadRecordColumns reads it.
struct ResultRow {
    const Result& result;
    int row;
    std::string text(int column) const { return result.text(row, column); }
    bool null(int column) const { return result.null(row, column); }
    int64_t integer(int column) const { return result.integer(row, column); }
    double real(int column) const { return std::stod(result.text(row, column)); }
};

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Every call takes a connection of its own (an idle one, else a new one), so
// a call the server keeps waiting never holds up another station worker or
// the forwarder; each waits on the server in slices, up to its deadline or a
// raised stop, whichever comes first.
class PostgresStore final : public ProductionStore {
public:
    PostgresStore(std::string uri, StoreAccess access, const std::atomic<bool>* stop)
        : uri_(std::move(uri)), read_(ReadPostgresLocation(uri_)), access_(access), stop_(stop) {}

    std::string location() const override { return read_.shown; }
    bool local() const override { return false; }

    struct SetUp {
        std::string error;  // the refusal, or ""
        bool away = false;  // no connection: the server did not answer
    };

    // Connects, then sets the schema up, or refuses one written by a newer
    // version. A store already at this version is only read, so a station
    // role that may not create tables opens it; a Viewer never changes it,
    // and reads an older one as it is.
    SetUp setUp() {
        if (!read_.refusal.empty())
            return {fmt::format(msg::kStoreOpenFailed, location(), read_.refusal)};
        Failure failure;
        Connection conn = borrow(failure);
        if (!conn)
            return {fmt::format(msg::kStoreOpenFailed, location(), failure.text),
                    !failure.answered && !stopped()};
        auto run = [&](const char* sql, const Params& params = {}) {
            return exec(conn, sql, params, failure);
        };
        auto abandon = [&] {
            Failure ignored;
            if (conn) exec(conn, "ROLLBACK", {}, ignored);
            return SetUp{fmt::format(msg::kStoreOpenFailed, location(), failure.text)};
        };
        if (!run("BEGIN") || !run("SELECT pg_advisory_xact_lock($1)", {std::to_string(kSetupLock)}))
            return abandon();
        auto exists = run("SELECT to_regclass('vesk_schema') IS NOT NULL");
        if (!exists) return abandon();
        std::optional<int64_t> found;
        if (exists->text(0, 0) == "t") {
            auto version = run("SELECT max(version) FROM vesk_schema");
            if (!version) return abandon();
            if (!version->null(0, 0)) found = version->integer(0, 0);
        }
        if (found && *found > kPostgresSchemaVersion) {
            abandon();
            return {
                fmt::format(msg::kStoreNewerSchema, location(), *found, kPostgresSchemaVersion)};
        }
        if (access_ == StoreAccess::Viewer) {
            if (!found) {
                failure.text = msg::kStoreNoSchema;
                return abandon();
            }
            select_ = SelectSql(*found);
        } else if (!found || *found < kPostgresSchemaVersion) {
            // vesk_draw keeps the search path current here: the schema the
            // tables go to, with pg_temp searched last instead of first.
            if (!run("SELECT set_config('search_path', "
                     "quote_ident(current_schema()) || ', pg_temp', true)") ||
                !run(Schema().c_str()) ||
                !run(kSetVersion, {std::to_string(kPostgresSchemaVersion)}))
                return abandon();
        }
        std::string id;
        if (access_ != StoreAccess::Viewer || (found && *found >= kIdentityVersion)) {
            auto read = run("SELECT max(store_id) FROM vesk_schema");
            if (!read) return abandon();
            if (!read->null(0, 0)) id = read->text(0, 0);
        }
        if (!run("COMMIT")) return abandon();
        giveBack(std::move(conn));
        {
            std::lock_guard lock(identityMutex_);
            identity_ = id;
        }
        ready_ = true;
        return {};
    }

    std::string identity() const override {
        std::lock_guard lock(identityMutex_);
        return identity_;
    }

    DrawResult draw(const std::string& pool, uint64_t start) override {
        LeaseResult one = lease(pool, start, 1);
        if (one.numbers.empty()) return {std::nullopt, one.error};
        return {one.numbers.front(), {}};
    }

    LeaseResult lease(const std::string& pool, uint64_t start, unsigned count) override {
        if (start > uint64_t{kLargest}) return {{}, fmt::format(msg::kPoolEmpty, pool, kLargest)};
        LeaseResult result;
        Failure failure;
        // One statement: its numbers come from nextval, atomic across
        // sessions and never undone, so no other station gets any of them.
        // Tried again on a new connection when the old one broke (server
        // restarted): a number whose reply was lost is spent, never handed
        // out twice.
        const bool drawn = withConnection(failure, [&](Connection& conn, Failure& f) {
            auto rows = exec(conn, "SELECT vesk_draw($1, $2, $3)",
                             {pool, std::to_string(start), std::to_string(count)}, f);
            if (!rows) return false;
            for (int i = 0; i < rows->rows(); ++i)
                result.numbers.push_back(static_cast<uint64_t>(rows->integer(i, 0)));
            return true;
        });
        if (!drawn)
            result.error = failure.state == kSequenceAtEnd
                               ? fmt::format(msg::kPoolEmpty, pool, kLargest)
                               : failure.text;
        return result;
    }

    CommitResult commit(const ChipRecord& r) override {
        ParamsOut out;
        WriteRecordColumns(r, out);
        Params& params = out.params;
        const bool keyed = !r.key.empty();
        if (keyed) params.push_back(r.key);
        Failure failure;
        std::optional<int64_t> id;
        withConnection(failure, [&](Connection& conn, Failure& f) {
            id = insert(conn, params, keyed, f);
            // Tried again only on a broken connection: the insert either
            // happened or it did not, and a keyed one is stored once anyway.
            if (!keyed) f.retry = false;
            return id.has_value();
        });
        // A failure with an SQLSTATE is the server's own answer.
        if (!id) return {0, failure.text, !failure.state.empty()};
        return {*id, {}};
    }

    ListResult list(const std::string& sinceUtc) override {
        ListResult result;
        result.error = select(select_ + " WHERE time_utc >= $1::timestamptz ORDER BY time_utc, id",
                              {sinceUtc.empty() ? "-infinity" : sinceUtc}, result.records);
        return result;
    }

    FindResult find(const RecordFilter& filter) override {
        const BuiltQuery built = BuildRecordWhere(filter, kDialect);
        FindResult result;
        result.error =
            select(fmt::format("{}{} ORDER BY id LIMIT {}", select_, built.where, filter.limit),
                   Params(built.params.begin(), built.params.end()), result.records);
        return result;
    }

    YieldResult yield(YieldBy by, const RecordFilter& filter) override {
        const BuiltQuery built = BuildYieldQuery(by, filter, kDialect, "vesk_chip_records");
        YieldResult result;
        Failure failure;
        const bool read = withConnection(failure, [&](Connection& conn, Failure& f) {
            auto rows = exec(conn, built.where.c_str(),
                             Params(built.params.begin(), built.params.end()), f);
            if (!rows) return false;
            for (int i = 0; i < rows->rows(); ++i)
                result.rows.push_back({rows->text(i, 0), rows->text(i, 1),
                                       static_cast<uint64_t>(rows->integer(i, 2)),
                                       static_cast<uint64_t>(rows->integer(i, 3))});
            return true;
        });
        if (!read) return {{}, failure.text};
        return result;
    }

    std::string publishLive(const std::string& station, const std::string& stateJson) override {
        Failure failure;
        const bool written = withConnection(failure, [&](Connection& conn, Failure& f) {
            return exec(conn, kPublishLive, {boot::ChipText(station), stateJson}, f) != nullptr;
        });
        return written ? std::string() : failure.text;
    }

    LiveResult readLive() override {
        LiveResult result;
        Failure failure;
        const bool read = withConnection(failure, [&](Connection& conn, Failure& f) {
            auto rows = exec(conn, kReadLive, {}, f);
            if (!rows) return false;
            for (int i = 0; i < rows->rows(); ++i)
                result.rows.push_back({rows->text(i, 0), rows->text(i, 1),
                                       std::stod(rows->text(i, 2)), rows->text(i, 3)});
            return true;
        });
        if (!read) result.error = failure.text;
        return result;
    }

    void waitLive(int timeoutMs) override {
        // A connection of its own that LISTENs, made again after it broke.
        if (!listener_ || PQstatus(listener_.get()) != CONNECTION_OK) {
            Failure failure;
            listener_ = connect(failure);
            if (!listener_ || !exec(listener_, "LISTEN vesk_live", {}, failure)) {
                listener_.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
                return;
            }
        }
        WaitSocket(PQsocket(listener_.get()), false, timeoutMs);
        PQconsumeInput(listener_.get());
        while (PGnotify* heard = PQnotifies(listener_.get())) PQfreemem(heard);
    }

private:
    static constexpr SqlDialect kDialect{'$', "date_trunc('hour', time_utc AT TIME ZONE 'UTC')",
                                         "to_char({}, 'YYYY-MM-DD\"T\"HH24')", "record_key"};

    // Runs a record SELECT; the error, or "".
    std::string select(const std::string& sql, const Params& params,
                       std::vector<ChipRecord>& records) {
        Failure failure;
        const bool read = withConnection(failure, [&](Connection& conn, Failure& f) {
            auto rows = exec(conn, sql.c_str(), params, f);
            if (!rows) return false;
            for (int i = 0; i < rows->rows(); ++i) {
                ChipRecord record = ReadRecordColumns(ResultRow{*rows, i});
                if (!rows->null(i, kKeyColumn)) record.key = rows->text(i, kKeyColumn);
                records.push_back(std::move(record));
            }
            return true;
        });
        return read ? std::string() : failure.text;
    }

    bool stopped() const { return stop_ && stop_->load(); }

    // The driver's and the server's texts, which may quote the password.
    std::string said(const char* text) const {
        return WithoutSecrets(Trimmed(text ? text : ""), read_.secrets);
    }
    std::string errorOf(PGconn* conn) const {
        const std::string text = said(PQerrorMessage(conn));
        return text.empty() ? "no connection" : text;
    }

    // Runs `work` on a connection of its own; once more on a new connection
    // when the one it had broke under it.
    // A store opened while its server was away is set up first.
    template <typename Work>
    bool withConnection(Failure& failure, Work&& work) {
        if (!ready_) {
            failure = {setUp().error, {}, false};
            if (!failure.text.empty()) return false;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            failure = {};
            Connection conn = borrow(failure);
            if (!conn) return false;
            const bool done = work(conn, failure);
            giveBack(std::move(conn));
            if (done) return true;
            if (!failure.retry) return false;
        }
        return false;
    }

    Connection borrow(Failure& failure) {
        {
            std::lock_guard lock(idleMutex_);
            if (!idle_.empty()) {
                Connection conn = std::move(idle_.back());
                idle_.pop_back();
                return conn;
            }
        }
        return connect(failure);
    }

    void giveBack(Connection conn) {
        if (!conn || PQstatus(conn.get()) != CONNECTION_OK ||
            PQtransactionStatus(conn.get()) != PQTRANS_IDLE)
            return;
        std::lock_guard lock(idleMutex_);
        idle_.push_back(std::move(conn));
    }

    // A connection that broke (server restarted) means the idle ones broke too.
    void dropIdle() {
        std::vector<Connection> gone;
        std::lock_guard lock(idleMutex_);
        gone.swap(idle_);
    }

    // Waits until the socket is ready, the deadline passed or stop was
    // raised; false with the reason in `failure` for the last two.
    bool ready(PGconn* conn, bool forWrite, Clock::time_point deadline, int limitSeconds,
               Failure& failure) {
        for (;;) {
            if (stopped()) {
                failure.text = msg::kStopped;
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                failure.text = fmt::format(msg::kServerSilent, limitSeconds);
                return false;
            }
            switch (WaitSocket(PQsocket(conn), forWrite,
                               static_cast<int>(std::min<int64_t>(left, kStopCheckMs)))) {
                case SocketWait::Ready:
                    return true;
                case SocketWait::TimedOut:
                    break;
                case SocketWait::Failed:
                    failure.text = std::strerror(errno);
                    return false;
            }
        }
    }

    // The connection attempt's limit in seconds as libpq reads it from the
    // URL, PGCONNECT_TIMEOUT or our default (0: none, only a stop ends it).
    static int ConnectLimitSeconds(PGconn* conn) {
        int seconds = 0;
        PQconninfoOption* options = PQconninfo(conn);
        for (auto* o = options; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val)
                seconds = std::atoi(o->val);
        PQconninfoFree(options);
        return seconds <= 0 ? 0 : std::max(seconds, 2);  // libpq's own least
    }

    Connection connect(Failure& failure) {
        if (stopped()) {
            failure.text = msg::kStopped;
            return nullptr;
        }
        // The password comes from the URL, PGPASSWORD or the password file
        // (PGPASSFILE, ~/.pgpass), as libpq looks for it; none of them is
        // shown. Listed before the URL, so that the URL's own timeout wins.
        std::vector<const char*> keywords, values;
        if (!std::getenv("PGCONNECT_TIMEOUT")) {
            keywords.push_back("connect_timeout");
            values.push_back(kConnectTimeoutSeconds);
        }
        keywords.insert(keywords.end(), {"dbname", nullptr});
        values.insert(values.end(), {uri_.c_str(), nullptr});
        Connection conn(PQconnectStartParams(keywords.data(), values.data(), 1));
        if (!conn) {
            failure.text = "out of memory";
            return nullptr;
        }
        const int limit = ConnectLimitSeconds(conn.get());
        const auto deadline =
            limit ? Clock::now() + std::chrono::seconds(limit) : Clock::time_point::max();
        PostgresPollingStatusType status = PGRES_POLLING_WRITING;
        while (PQstatus(conn.get()) != CONNECTION_BAD && status != PGRES_POLLING_OK &&
               status != PGRES_POLLING_FAILED) {
            if (!ready(conn.get(), status == PGRES_POLLING_WRITING, deadline, limit, failure))
                return nullptr;
            status = PQconnectPoll(conn.get());
            if (Answered(PQstatus(conn.get()))) failure.answered = true;
        }
        if (status != PGRES_POLLING_OK || PQstatus(conn.get()) != CONNECTION_OK) {
            failure.text = errorOf(conn.get());
            return nullptr;
        }
        // Notices (e.g. "relation already exists, skipping") are not for the user.
        PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
        const std::string limits = fmt::format("SET lock_timeout = {}; SET statement_timeout = {}",
                                               kLockTimeoutMs, kStatementTimeoutMs);
        if (PQsetnonblocking(conn.get(), 1) != 0 || !exec(conn, limits.c_str(), {}, failure))
            return nullptr;
        return conn;
    }

    // The connection broke under a call: it goes, and the idle ones with it.
    std::unique_ptr<Result> broken(Connection& conn, Failure& failure) {
        failure.text = errorOf(conn.get());
        failure.retry = true;
        conn.reset();
        dropIdle();
        return nullptr;
    }

    // Sends one statement (or several separated by ";", without parameters)
    // and waits for every result within kAnswerSeconds. The last result, or
    // null with the first failure's text and SQLSTATE. A call that gives up
    // waiting drops the connection, since the server may still answer on it.
    std::unique_ptr<Result> exec(Connection& conn, const char* sql, const Params& params,
                                 Failure& failure) {
        PGconn* c = conn.get();
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        const int sent = params.empty()
                             ? PQsendQuery(c, sql)
                             : PQsendQueryParams(c, sql, static_cast<int>(values.size()), nullptr,
                                                 values.data(), nullptr, nullptr, 0);
        if (!sent) return broken(conn, failure);
        const auto deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
        int flushed;
        while ((flushed = PQflush(c)) == 1)
            if (!ready(c, true, deadline, kAnswerSeconds, failure)) return dropped(conn);
        if (flushed < 0) return broken(conn, failure);
        std::unique_ptr<Result> last;
        std::optional<Failure> refused;
        for (;;) {
            while (PQisBusy(c)) {
                if (!ready(c, false, deadline, kAnswerSeconds, failure)) return dropped(conn);
                if (!PQconsumeInput(c)) return broken(conn, failure);
            }
            PGresult* raw = PQgetResult(c);
            if (!raw) break;
            auto result = std::make_unique<Result>(raw);
            if (!result->ok() && !refused) {
                refused = Failure{said(PQresultErrorMessage(raw)), {}, false};
                const char* code = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                refused->state = code ? code : "";
            }
            last = std::move(result);
        }
        if (PQstatus(c) != CONNECTION_OK) return broken(conn, failure);
        if (refused) {
            failure = *refused;
            if (failure.text.empty()) failure.text = errorOf(c);
            return nullptr;
        }
        if (!last) failure.text = errorOf(c);
        return last;
    }

    static std::unique_ptr<Result> dropped(Connection& conn) {
        conn.reset();
        return nullptr;
    }

    std::optional<int64_t> insert(Connection& conn, const Params& params, bool keyed,
                                  Failure& failure) {
        auto inserted = exec(conn, (keyed ? insertKeyed_ : insert_).c_str(), params, failure);
        if (!inserted) return std::nullopt;
        if (inserted->rows() > 0) return inserted->integer(0, 0);
        // Already there from an earlier delivery.
        auto earlier = exec(conn, kKeyedId, {params.back()}, failure);
        if (!earlier || earlier->rows() == 0) return std::nullopt;
        return earlier->integer(0, 0);
    }

    const std::string uri_;
    const PostgresLocation read_;
    const StoreAccess access_;
    const std::atomic<bool>* const stop_;
    std::atomic<bool> ready_{false};  // the schema was checked on the server
    mutable std::mutex identityMutex_;
    std::string identity_;
    std::string select_ = SelectSql(kPostgresSchemaVersion);
    const std::string insert_ = InsertSql(false);
    const std::string insertKeyed_ = InsertSql(true);
    std::mutex idleMutex_;
    std::vector<Connection> idle_;
    Connection listener_;  // waitLive's, on the fleet server's feed thread
};

}  // namespace

OpenResult OpenPostgresStore(const std::string& uri, StoreAccess access,
                             const std::atomic<bool>* stop) {
    auto store = std::make_unique<PostgresStore>(uri, access, stop);
    const auto done = store->setUp();
    if (done.error.empty()) return {std::move(store), {}};
    // A station rides a server that is away out as an outage.
    if (done.away && access == StoreAccess::Station) return {std::move(store), done.error, true};
    return {nullptr, done.error, done.away};
}

}  // namespace vesk::production
