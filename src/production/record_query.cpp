/*
 * Builds SQL text and its bound values for record filters and yield counts, in either dialect.
 * WhereBuilder grows the clause and the parameter list together, so a placeholder's number is its
 * value's position in the list. BuildYieldQuery takes the clause from BuildRecordWhere, wraps a
 * whole SELECT around it and returns that in the same `where` member, with the parameters
 * unchanged.
 */
#include "production/record_query.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "production/production_messages.h"

namespace vesk::production {
namespace {

// Appends "column <op> <next placeholder>" for each value given.
class WhereBuilder {
public:
    explicit WhereBuilder(const SqlDialect& dialect) : dialect_(dialect) {}

    void add(std::string_view column, std::string_view op, const std::string& value) {
        // An empty value means no condition, so a filter cannot ask for records whose column is
        // empty.
        if (value.empty()) return;
        // Stored before the text is made, so size() is already this value's number, counted from
        // 1: station and port alone give " WHERE station = $1 AND port = $2" with '$'.
        query_.params.push_back(value);
        query_.where += fmt::format("{}{} {} {}{}", query_.where.empty() ? " WHERE " : " AND ",
                                    column, op, dialect_.placeholder, query_.params.size());
    }
    // The text goes into the SQL as it is and uses up no placeholder number.
    void condition(std::string_view text) {
        query_.where += fmt::format("{}{}", query_.where.empty() ? " WHERE " : " AND ", text);
    }
    BuiltQuery take() { return std::move(query_); }

private:
    // A reference: the dialect must outlive the builder.
    const SqlDialect& dialect_;
    BuiltQuery query_;
};

constexpr std::array<std::pair<std::string_view, YieldBy>, 6> kYieldNames = {{
    {"station", YieldBy::Station},
    {"port", YieldBy::Port},
    {"job", YieldBy::Job},
    {"hour", YieldBy::Hour},
    {"step", YieldBy::Step},
    {"reason", YieldBy::Reason},
}};

// Failures by step and reason: the ten that happen most.
constexpr unsigned kTopFailures = 10;

}  // namespace

std::optional<YieldBy> YieldByName(std::string_view name) {
    for (const auto& [text, by] : kYieldNames)
        if (text == name) return by;
    return std::nullopt;
}

BuiltQuery BuildRecordWhere(const RecordFilter& filter, const SqlDialect& dialect) {
    // `since` is inclusive and `until` exclusive, so adjoining time ranges never share a record.
    WhereBuilder where(dialect);
    where.add("time_utc", ">=", filter.since);
    where.add("time_utc", "<", filter.until);
    where.add("station", "=", filter.station);
    where.add("port", "=", filter.port);
    where.add("job", "=", filter.job);
    where.add("result", "=", filter.result);
    where.add("serial_pool", "=", filter.pool);
    // Serial number 0 is a real filter value; an afterId of 0 means no condition.
    if (filter.serial) where.add("serial_number", "=", std::to_string(*filter.serial));
    if (filter.afterId > 0) where.add("id", ">", std::to_string(filter.afterId));
    // Without a key column the clause must match nothing: leaving the condition out would return
    // records that have nothing to do with the key.
    if (!filter.key.empty()) {
        if (dialect.keyColumn.empty())
            where.condition("1 = 0");  // no record here carries a key
        else
            where.add(dialect.keyColumn, "=", filter.key);
    }
    return where.take();
}

BuiltQuery BuildYieldQuery(YieldBy by, const RecordFilter& filter, const SqlDialect& dialect,
                           std::string_view table) {
    RecordFilter failures = filter;
    const bool byFailure = by == YieldBy::Step || by == YieldBy::Reason;
    BuiltQuery query = BuildRecordWhere(failures, dialect);
    // Groups by step or reason count failures only, so their ok column is 0. Being fixed text, the
    // condition leaves the parameter numbers alone.
    if (byFailure)
        query.where += fmt::format("{}result <> 'ok'", query.where.empty() ? " WHERE " : " AND ");
    std::string key;
    // An empty literal keeps the station column in the result for groupings other than by port.
    std::string station = "''";
    switch (by) {
        case YieldBy::Station:
            key = "station";
            break;
        case YieldBy::Port:
            key = "port";
            station = "station";
            break;
        case YieldBy::Job:
            // Records with a NULL job fall into the same group as those with an empty one.
            key = "coalesce(job, '')";
            break;
        case YieldBy::Hour:
            key = fmt::format(fmt::runtime(dialect.hourText), dialect.hourGroup);
            break;
        case YieldBy::Step:
            key = "failed_step";
            break;
        case YieldBy::Reason:
            key = "reason";
            break;
    }
    // The key breaks ties between equal failure counts, so the cut at the limit does not vary.
    const std::string order =
        byFailure ? fmt::format("failed DESC, key LIMIT {}", kTopFailures) : "station, key";
    // By port the station belongs to the group, which keeps equal port names at two stations
    // apart. By hour the bare hour is grouped, and the text in `key` is made from it.
    const std::string group = by == YieldBy::Port   ? "station, port"
                              : by == YieldBy::Hour ? std::string(dialect.hourGroup)
                                                    : key;
    query.where = fmt::format(
        "SELECT {0} AS key, {1} AS station, "
        "sum(CASE WHEN result = 'ok' THEN 1 ELSE 0 END) AS ok, "
        "sum(CASE WHEN result = 'ok' THEN 0 ELSE 1 END) AS failed "
        "FROM {2}{3} GROUP BY {4} ORDER BY {5}",
        key, station, table, query.where, group, order);
    return query;
}

FindResult RecordReader::find(const RecordFilter&) { return {{}, std::string(msg::kNoQueries)}; }

YieldResult RecordReader::yield(YieldBy, const RecordFilter&) {
    return {{}, std::string(msg::kNoQueries)};
}

}  // namespace vesk::production
