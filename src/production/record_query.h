#pragma once
// Questions a reader of the records asks beyond a listing: records matching
// a filter, a page at a time, and yield counts grouped one way. Both SQL
// stores answer them from one builder, so a filter means the same on a
// station's SQLite file and on a factory's PostgreSQL server. Every value is
// a bound parameter, never part of the SQL text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "production/chip_record.h"

namespace vesk::production {

struct RecordFilter {
    std::string since;  // normalised UTC times (NormaliseUtc); "" for open
    std::string until;  // records before this time
    std::string station;
    std::string port;
    std::string job;
    std::string result;  // "ok", "failed" or "stopped"
    std::string pool;
    std::optional<uint64_t> serial;
    std::string key;        // a record's key (records that came through a journal)
    int64_t afterId = 0;    // paging: records with a larger id
    unsigned limit = 1000;  // at most this many
};

enum class YieldBy { Station, Port, Job, Hour, Step, Reason };

// "station", "port", ... -> the grouping; nullopt for any other text.
std::optional<YieldBy> YieldByName(std::string_view name);

struct YieldRow {
    std::string key;      // the station, port, job, hour ("2026-05-04T08"), step or reason
    std::string station;  // by port: the port's station; "" otherwise
    uint64_t ok = 0;
    uint64_t failed = 0;  // stopped chips included
};

struct FindResult {
    std::vector<ChipRecord> records;  // by id, ascending
    std::string error;
};

struct YieldResult {
    std::vector<YieldRow> rows;  // by key; step and reason: the ten most failures first
    std::string error;
};

// How the two SQL dialects differ where a query is built.
struct SqlDialect {
    char placeholder;  // '?' (SQLite) or '$' (PostgreSQL), numbered from 1
    // The hour of time_utc that records are grouped by, and its text
    // "YYYY-MM-DDTHH" made from it ("{}" stands for the group): made once a
    // group rather than once a record, as formatting is most of a day's cost.
    std::string_view hourGroup;
    std::string_view hourText;
    std::string_view keyColumn;  // the record key's column; "" when records carry none
};

struct BuiltQuery {
    std::string where;  // " WHERE ..." or ""
    std::vector<std::string> params;
};

// The WHERE clause of `filter` (without paging) with its parameters.
BuiltQuery BuildRecordWhere(const RecordFilter& filter, const SqlDialect& dialect);

// The whole grouping query over table `table`: columns key, station, ok,
// failed.
BuiltQuery BuildYieldQuery(YieldBy by, const RecordFilter& filter, const SqlDialect& dialect,
                           std::string_view table);

// A reader of the records with these questions; stores that cannot answer
// them say so.
// A station's live state as the store keeps it: one row per station.
struct LiveRow {
    std::string station;
    std::string updatedUtc;
    double secondsAgo = 0;  // since the station last wrote it, by the store's clock
    std::string state;      // the JSON text the station wrote
};

struct LiveResult {
    std::vector<LiveRow> rows;
    std::string error;
};

class RecordReader {
public:
    virtual ~RecordReader() = default;
    virtual FindResult find(const RecordFilter& filter);
    virtual YieldResult yield(YieldBy by, const RecordFilter& filter);
    // Every station's live state, by name.
    virtual LiveResult readLive() { return {}; }
    // Blocks until a station's live state may have changed or `timeoutMs`
    // passed: PostgreSQL LISTENs, a file is read again after the timeout.
    // Only for one thread (the fleet server's feed).
    virtual void waitLive(int timeoutMs);
};

}  // namespace vesk::production
