#include "production/postgres_store.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "production/production_messages.h"
#include "production/record_columns.h"

namespace vesk::production {
namespace {

// Taken for the length of a transaction while the schema or a pool is set
// up, so two stations starting at once do not trip over each other.
constexpr int64_t kSetupLock = 0x7665736b;  // "vesk"

// Version 1 had no record keys, version 2 no job name nor image SHA-256s; an
// older store gets what it lacks on first use by this version, and its rows
// read the new columns as NULL.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS vesk_schema (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS vesk_serial_pools (
  id serial PRIMARY KEY,
  name text UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS vesk_chip_records (
  id bigserial PRIMARY KEY,
  time_utc timestamptz NOT NULL,
  station text NOT NULL,
  port text NOT NULL,
  adapter_serial text NOT NULL,
  identity text NOT NULL,
  flash_size_code integer,
  code_file text, code_size bigint, code_crc integer,
  data_file text, data_size bigint, data_crc integer,
  eeprom_file text, eeprom_size bigint, eeprom_crc integer,
  serial_pool text NOT NULL,
  serial_number bigint,
  result text NOT NULL,
  failed_step text NOT NULL,
  reason text NOT NULL,
  seconds double precision NOT NULL
);
CREATE INDEX IF NOT EXISTS vesk_chip_records_time ON vesk_chip_records (time_utc);
ALTER TABLE vesk_chip_records ADD COLUMN IF NOT EXISTS record_key text;
CREATE UNIQUE INDEX IF NOT EXISTS vesk_chip_records_key ON vesk_chip_records (record_key);
ALTER TABLE vesk_chip_records ADD COLUMN IF NOT EXISTS job text,
  ADD COLUMN IF NOT EXISTS code_sha256 text, ADD COLUMN IF NOT EXISTS data_sha256 text,
  ADD COLUMN IF NOT EXISTS eeprom_sha256 text;
CREATE INDEX IF NOT EXISTS vesk_chip_records_station ON vesk_chip_records (station, time_utc);
CREATE INDEX IF NOT EXISTS vesk_chip_records_serial ON vesk_chip_records (serial_number);
-- Numbers are drawn only through this function, which runs with its owner's
-- rights: a station role may call it without any right on the pools, so it
-- can never move a pool back. A pool's sequence is made at `start` on first
-- use and moved up to a higher `start`, never down; near the end of the
-- range only what is left is handed out, and then none, with SQLSTATE 2200H.
CREATE OR REPLACE FUNCTION vesk_draw(pool text, start bigint, count integer)
RETURNS SETOF bigint LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
  seq text;
  last bigint;
  called boolean;
  remaining numeric;
BEGIN
  PERFORM pg_advisory_xact_lock(1986360171);
  INSERT INTO vesk_serial_pools (name) VALUES (pool) ON CONFLICT (name) DO NOTHING;
  SELECT 'vesk_serial_' || id INTO seq FROM vesk_serial_pools WHERE name = pool;
  EXECUTE format('CREATE SEQUENCE IF NOT EXISTS %I AS bigint MINVALUE 0 START WITH %s', seq, start);
  EXECUTE format('SELECT last_value, is_called FROM %I', seq) INTO last, called;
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

constexpr const char* kInsert =
    "INSERT INTO vesk_chip_records (time_utc, station, port, adapter_serial, identity, "
    "flash_size_code, code_file, code_size, code_crc, data_file, data_size, data_crc, "
    "eeprom_file, eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, "
    "reason, seconds, job, code_sha256, data_sha256, eeprom_sha256) VALUES ($1::timestamptz, $2, "
    "$3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, "
    "$22, $23, $24, $25) RETURNING id";
// A record that comes through a journal carries its key: delivered twice
// (the first reply was lost), it is stored once and the second delivery
// finds the first.
constexpr const char* kInsertKeyed =
    "INSERT INTO vesk_chip_records (time_utc, station, port, adapter_serial, identity, "
    "flash_size_code, code_file, code_size, code_crc, data_file, data_size, data_crc, "
    "eeprom_file, eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, "
    "reason, seconds, job, code_sha256, data_sha256, eeprom_sha256, record_key) VALUES "
    "($1::timestamptz, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, "
    "$18, $19, $20, $21, $22, $23, $24, $25, $26) ON CONFLICT (record_key) DO NOTHING RETURNING id";
constexpr const char* kKeyedId = "SELECT id FROM vesk_chip_records WHERE record_key = $1";

// A store of an older version opened only for reading lacks the later
// columns (keys came with version 2, the trace columns with 3): it reads
// them as NULL.
std::string SelectSql(int64_t version) {
    return fmt::format(
        "SELECT id, to_char(time_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
        "station, port, adapter_serial, identity, flash_size_code, code_file, code_size, "
        "code_crc, data_file, data_size, data_crc, eeprom_file, eeprom_size, eeprom_crc, "
        "serial_pool, serial_number, result, failed_step, reason, seconds, {}, {} "
        "FROM vesk_chip_records",
        version >= 2 ? "record_key" : "NULL",
        version >= 3 ? "job, code_sha256, data_sha256, eeprom_sha256" : "NULL, NULL, NULL, NULL");
}

constexpr int kKeyColumn = 22;
constexpr int kTraceColumn = 23;
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
static_assert(kSetupLock == 1986360171, "vesk_draw takes the same lock");
// SQLSTATE of nextval past the sequence's largest value.
constexpr std::string_view kSequenceAtEnd = "2200H";

// Text parameters of one statement; nullopt is SQL NULL.
using Params = std::vector<std::optional<std::string>>;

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

private:
    PGresult* result_;
};

// What a failed statement says, with its SQLSTATE.
struct Failure {
    std::string text;
    std::string state;
};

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

class PostgresStore final : public ProductionStore {
public:
    PostgresStore(std::string uri, PGconn* conn, StoreAccess access)
        : uri_(std::move(uri)), conn_(conn), access_(access) {}
    ~PostgresStore() override { PQfinish(conn_); }

    std::string location() const override { return ShownLocation(uri_); }
    bool local() const override { return false; }

    // Sets the schema up, or refuses one written by a newer version. A store
    // already at this version is only read, so a station role that may not
    // create tables opens it; a Viewer never changes it, and reads an older
    // one as it is.
    std::string setUp() {
        std::lock_guard lock(mutex_);
        std::string error;
        if (!run("BEGIN", {}, error) || !lockSetup(error)) return abandon(error);
        auto exists = query("SELECT to_regclass('vesk_schema') IS NOT NULL", {}, error);
        if (!exists) return abandon(error);
        std::optional<int64_t> found;
        if (exists->text(0, 0) == "t") {
            auto version = query("SELECT max(version) FROM vesk_schema", {}, error);
            if (!version) return abandon(error);
            if (!version->null(0, 0)) found = version->integer(0, 0);
        }
        if (found && *found > kPostgresSchemaVersion) {
            abandon(error);
            return fmt::format(msg::kStoreNewerSchema, location(), *found, kPostgresSchemaVersion);
        }
        if (access_ == StoreAccess::Viewer) {
            if (!found) return abandon(std::string(msg::kStoreNoSchema));
            select_ = SelectSql(*found);
        } else if (!found || *found < kPostgresSchemaVersion) {
            if (!run(kSchema, {}, error) || !run("DELETE FROM vesk_schema", {}, error) ||
                !run("INSERT INTO vesk_schema (version) VALUES ($1)",
                     {std::to_string(kPostgresSchemaVersion)}, error))
                return abandon(error);
        }
        if (!run("COMMIT", {}, error)) return abandon(error);
        return {};
    }

    DrawResult draw(const std::string& pool, uint64_t start) override {
        LeaseResult one = lease(pool, start, 1);
        if (one.numbers.empty()) return {std::nullopt, one.error};
        return {one.numbers.front(), {}};
    }

    LeaseResult lease(const std::string& pool, uint64_t start, unsigned count) override {
        std::lock_guard lock(mutex_);
        if (start > uint64_t{kLargest}) return {{}, fmt::format(msg::kPoolEmpty, pool, kLargest)};
        LeaseResult result;
        Failure failure;
        // A connection that broke since the last call (server restarted) is
        // opened again and the draw tried once more: a number whose reply was
        // lost is spent, never handed out twice.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connected(failure.text)) return {{}, failure.text};
            if (drawLocked(pool, start, count, result, failure)) return result;
            if (PQstatus(conn_) != CONNECTION_BAD) break;
        }
        result.error = failure.state == kSequenceAtEnd
                           ? fmt::format(msg::kPoolEmpty, pool, kLargest)
                           : failure.text;
        return result;
    }

    CommitResult commit(const ChipRecord& r) override {
        std::lock_guard lock(mutex_);
        ParamsOut out;
        WriteRecordColumns(r, out);
        WriteTraceColumns(r, out, kTraceColumn - 1);
        Params& params = out.params;
        if (!r.key.empty()) params.push_back(r.key);

        std::string error;
        std::optional<int64_t> id;
        for (int attempt = 0; attempt < 2 && !id; ++attempt) {
            if (!connected(error)) return {0, error};
            id = insertLocked(params, !r.key.empty(), error);
            // Tried again only on a broken connection: the insert either
            // happened or it did not, and a keyed one is stored once anyway.
            if (!id && (r.key.empty() || PQstatus(conn_) != CONNECTION_BAD)) break;
        }
        if (!id) return {0, error};
        return {*id, {}};
    }

    ListResult list(const std::string& sinceUtc) override {
        std::lock_guard lock(mutex_);
        ListResult result;
        result.error = select(select_ + " WHERE time_utc >= $1::timestamptz ORDER BY time_utc, id",
                              {sinceUtc.empty() ? "-infinity" : sinceUtc}, result.records);
        return result;
    }

    FindResult find(const RecordFilter& filter) override {
        std::lock_guard lock(mutex_);
        const BuiltQuery built = BuildRecordWhere(filter, kDialect);
        FindResult result;
        result.error =
            select(fmt::format("{}{} ORDER BY id LIMIT {}", select_, built.where, filter.limit),
                   Params(built.params.begin(), built.params.end()), result.records);
        return result;
    }

    YieldResult yield(YieldBy by, const RecordFilter& filter) override {
        std::lock_guard lock(mutex_);
        const BuiltQuery built = BuildYieldQuery(by, filter, kDialect, "vesk_chip_records");
        std::string error;
        auto rows =
            queryAgain(built.where, Params(built.params.begin(), built.params.end()), error);
        if (!rows) return {{}, error};
        YieldResult result;
        for (int i = 0; i < rows->rows(); ++i)
            result.rows.push_back({rows->text(i, 0), rows->text(i, 1),
                                   static_cast<uint64_t>(rows->integer(i, 2)),
                                   static_cast<uint64_t>(rows->integer(i, 3))});
        return result;
    }

private:
    static constexpr SqlDialect kDialect{
        '$', "to_char(time_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24')", "record_key"};

    // A read, tried once more on a connection that broke since the last call.
    std::unique_ptr<Result> queryAgain(const std::string& sql, const Params& params,
                                       std::string& error) {
        std::unique_ptr<Result> rows;
        for (int attempt = 0; attempt < 2 && !rows; ++attempt) {
            if (!connected(error)) return nullptr;
            rows = query(sql.c_str(), params, error);
            if (!rows && PQstatus(conn_) != CONNECTION_BAD) break;
        }
        return rows;
    }

    // Runs a record SELECT; the error, or "".
    std::string select(const std::string& sql, const Params& params,
                       std::vector<ChipRecord>& records) {
        std::string error;
        auto rows = queryAgain(sql, params, error);
        if (!rows) return error;
        for (int i = 0; i < rows->rows(); ++i) {
            ChipRecord record = ReadRecordColumns(ResultRow{*rows, i});
            if (!rows->null(i, kKeyColumn)) record.key = rows->text(i, kKeyColumn);
            ReadTraceColumns(ResultRow{*rows, i}, record, kTraceColumn);
            records.push_back(std::move(record));
        }
        return {};
    }

    std::string lastError() const {
        std::string text = PQerrorMessage(conn_);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text.empty() ? "no connection" : text;
    }

    // A connection lost since the last call is opened again.
    bool connected(std::string& error) {
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        PQreset(conn_);
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        error = lastError();
        return false;
    }

    std::unique_ptr<Result> query(const char* sql, const Params& params, std::string& error,
                                  std::string* state = nullptr) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        PGresult* raw = params.empty() ? PQexec(conn_, sql)
                                       : PQexecParams(conn_, sql, static_cast<int>(values.size()),
                                                      nullptr, values.data(), nullptr, nullptr, 0);
        auto result = std::make_unique<Result>(raw);
        if (!raw || !result->ok()) {
            error = raw ? PQresultErrorMessage(raw) : lastError();
            while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
                error.pop_back();
            if (error.empty()) error = lastError();
            if (state && raw) {
                const char* code = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                *state = code ? code : "";
            }
            return nullptr;
        }
        return result;
    }

    bool run(const char* sql, const Params& params, std::string& error) {
        return query(sql, params, error) != nullptr;
    }

    bool lockSetup(std::string& error) {
        return run("SELECT pg_advisory_xact_lock($1)", {std::to_string(kSetupLock)}, error);
    }

    std::string abandon(const std::string& error) {
        std::string ignored;
        run("ROLLBACK", {}, ignored);
        return fmt::format(msg::kStoreOpenFailed, location(), error);
    }

    bool drawLocked(const std::string& pool, uint64_t start, unsigned count, LeaseResult& result,
                    Failure& failure) {
        // One statement: its numbers come from nextval, atomic across
        // sessions and never undone, so no other station gets any of them.
        auto drawn = query("SELECT vesk_draw($1, $2, $3)",
                           {pool, std::to_string(start), std::to_string(count)}, failure.text,
                           &failure.state);
        if (!drawn) return false;
        for (int i = 0; i < drawn->rows(); ++i)
            result.numbers.push_back(static_cast<uint64_t>(drawn->integer(i, 0)));
        return true;
    }

    std::optional<int64_t> insertLocked(const Params& params, bool keyed, std::string& error) {
        auto inserted = query(keyed ? kInsertKeyed : kInsert, params, error);
        if (!inserted) return std::nullopt;
        if (inserted->rows() > 0) return inserted->integer(0, 0);
        // Already there from an earlier delivery.
        auto earlier = query(kKeyedId, {params.back()}, error);
        if (!earlier || earlier->rows() == 0) return std::nullopt;
        return earlier->integer(0, 0);
    }

    const std::string uri_;
    PGconn* conn_;
    const StoreAccess access_;
    std::string select_ = SelectSql(kPostgresSchemaVersion);
    std::mutex mutex_;
};

// A server that does not answer must not hold a station for minutes: unless
// the URL or PGCONNECT_TIMEOUT says otherwise, a connection attempt ends
// after this many seconds.
constexpr const char* kConnectTimeoutSeconds = "10";

}  // namespace

OpenResult OpenPostgresStore(const std::string& uri, StoreAccess access) {
    const std::string shown = ShownLocation(uri);
    // The password comes from the URL, PGPASSWORD or the password file
    // (PGPASSFILE, ~/.pgpass), as libpq looks for it; none of them is shown.
    // Listed before the URL, so that the URL's own timeout wins.
    std::vector<const char*> keywords, values;
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back(kConnectTimeoutSeconds);
    }
    keywords.insert(keywords.end(), {"dbname", nullptr});
    values.insert(values.end(), {uri.c_str(), nullptr});
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!conn) return {nullptr, fmt::format(msg::kStoreOpenFailed, shown, "out of memory")};
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string why = PQerrorMessage(conn);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        PQfinish(conn);
        return {nullptr, fmt::format(msg::kStoreOpenFailed, shown, why)};
    }
    // Notices (e.g. "relation already exists, skipping") are not for the user.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    auto store = std::make_unique<PostgresStore>(uri, conn, access);
    if (std::string error = store->setUp(); !error.empty()) return {nullptr, error};
    return {std::move(store), {}};
}

}  // namespace vesk::production
