#include "production/postgres_store.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "production/messages.h"
#include "production/record_columns.h"

namespace vesk::production {
namespace {

// Taken for the length of a transaction while the schema or a pool is set
// up, so two stations starting at once do not trip over each other.
constexpr int64_t kSetupLock = 0x7665736b;  // "vesk"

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
)";

constexpr const char* kInsert =
    "INSERT INTO vesk_chip_records (time_utc, station, port, adapter_serial, identity, "
    "flash_size_code, code_file, code_size, code_crc, data_file, data_size, data_crc, "
    "eeprom_file, eeprom_size, eeprom_crc, serial_pool, serial_number, result, failed_step, "
    "reason, seconds) VALUES ($1::timestamptz, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
    "$13, $14, $15, $16, $17, $18, $19, $20, $21) RETURNING id";

constexpr const char* kSelect =
    "SELECT id, to_char(time_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "station, port, adapter_serial, identity, flash_size_code, code_file, code_size, code_crc, "
    "data_file, data_size, data_crc, eeprom_file, eeprom_size, eeprom_crc, serial_pool, "
    "serial_number, result, failed_step, reason, seconds FROM vesk_chip_records "
    "WHERE time_utc >= $1::timestamptz ORDER BY time_utc, id";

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
    PostgresStore(std::string uri, PGconn* conn) : uri_(std::move(uri)), conn_(conn) {}
    ~PostgresStore() override { PQfinish(conn_); }

    std::string location() const override { return uri_; }

    // Sets the schema up, or refuses one written by a newer version.
    std::string setUp() {
        std::lock_guard lock(mutex_);
        std::string error;
        if (!run("BEGIN", {}, error) || !lockSetup(error) || !run(kSchema, {}, error))
            return abandon(error);
        auto version = query("SELECT max(version) FROM vesk_schema", {}, error);
        if (!version) return abandon(error);
        if (version->null(0, 0)) {
            if (!run("INSERT INTO vesk_schema (version) VALUES ($1)",
                     {std::to_string(kPostgresSchemaVersion)}, error))
                return abandon(error);
        } else if (const auto found = version->integer(0, 0); found > kPostgresSchemaVersion) {
            abandon(error);
            return fmt::format(msg::kStoreNewerSchema, uri_, found, kPostgresSchemaVersion);
        }
        if (!run("COMMIT", {}, error)) return abandon(error);
        return {};
    }

    DrawResult draw(const std::string& pool, uint64_t start) override {
        std::lock_guard lock(mutex_);
        std::string error;
        if (!connected(error)) return {std::nullopt, error};
        const auto sequence = sequenceFor(pool, start, error);
        if (!sequence) return {std::nullopt, error};
        // nextval is atomic across sessions and never undone.
        auto next = query(fmt::format("SELECT nextval('{}')", *sequence).c_str(), {}, error);
        if (!next) return {std::nullopt, error};
        return {static_cast<uint64_t>(next->integer(0, 0)), {}};
    }

    CommitResult commit(const ChipRecord& r) override {
        std::lock_guard lock(mutex_);
        ParamsOut out;
        WriteRecordColumns(r, out);
        const Params& params = out.params;

        std::string error;
        if (!connected(error)) return {0, error};
        auto inserted = query(kInsert, params, error);
        // A connection that broke since the last call (server restarted) is
        // tried once more; the insert either happened or it did not.
        if (!inserted && PQstatus(conn_) == CONNECTION_BAD && connected(error))
            inserted = query(kInsert, params, error);
        if (!inserted) return {0, error};
        return {inserted->integer(0, 0), {}};
    }

    ListResult list(const std::string& sinceUtc) override {
        std::lock_guard lock(mutex_);
        std::string error;
        if (!connected(error)) return {{}, error};
        auto rows = query(kSelect, {sinceUtc.empty() ? "-infinity" : sinceUtc}, error);
        if (!rows) return {{}, error};
        ListResult result;
        for (int i = 0; i < rows->rows(); ++i) {
            result.records.push_back(ReadRecordColumns(ResultRow{*rows, i}));
        }
        return result;
    }

private:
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

    std::unique_ptr<Result> query(const char* sql, const Params& params, std::string& error) {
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
        return fmt::format(msg::kStoreOpenFailed, uri_, error);
    }

    // The pool's sequence, created at `start` on first use; one standing
    // below `start` is moved up to it.
    std::optional<std::string> sequenceFor(const std::string& pool, uint64_t start,
                                           std::string& error) {
        const std::string key = pool + '\n' + std::to_string(start);
        if (auto it = sequences_.find(key); it != sequences_.end()) return it->second;
        auto fail = [&]() -> std::optional<std::string> {
            std::string ignored;
            run("ROLLBACK", {}, ignored);
            return std::nullopt;
        };
        if (!run("BEGIN", {}, error) || !lockSetup(error)) return fail();
        if (!run("INSERT INTO vesk_serial_pools (name) VALUES ($1) ON CONFLICT (name) DO NOTHING",
                 {pool}, error))
            return fail();
        auto id = query("SELECT id FROM vesk_serial_pools WHERE name = $1", {pool}, error);
        if (!id) return fail();
        const std::string sequence = fmt::format("vesk_serial_{}", id->integer(0, 0));
        if (!run(fmt::format("CREATE SEQUENCE IF NOT EXISTS {} AS bigint MINVALUE 0 START WITH {}",
                             sequence, start)
                     .c_str(),
                 {}, error))
            return fail();
        auto state =
            query(fmt::format("SELECT last_value, is_called FROM {}", sequence).c_str(), {}, error);
        if (!state) return fail();
        const int64_t next = state->integer(0, 0) + (state->text(0, 1) == "t" ? 1 : 0);
        if (next < static_cast<int64_t>(start) && !run("SELECT setval($1::regclass, $2, false)",
                                                       {sequence, std::to_string(start)}, error))
            return fail();
        if (!run("COMMIT", {}, error)) return fail();
        sequences_[key] = sequence;
        return sequence;
    }

    const std::string uri_;
    PGconn* conn_;
    std::mutex mutex_;
    std::map<std::string, std::string> sequences_;
};

}  // namespace

OpenResult OpenPostgresStore(const std::string& uri) {
    PGconn* conn = PQconnectdb(uri.c_str());
    if (!conn) return {nullptr, fmt::format(msg::kStoreOpenFailed, uri, "out of memory")};
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string why = PQerrorMessage(conn);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        PQfinish(conn);
        return {nullptr, fmt::format(msg::kStoreOpenFailed, uri, why)};
    }
    // Notices (e.g. "relation already exists, skipping") are not for the user.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    auto store = std::make_unique<PostgresStore>(uri, conn);
    if (std::string error = store->setUp(); !error.empty()) return {nullptr, error};
    return {std::move(store), {}};
}

}  // namespace vesk::production
