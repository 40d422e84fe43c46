/*
 * Builds the SQL fragments for the record table from kRecordColumns, so that definitions, column
 * lists, upserts and parameters agree in number and order. The functions share no state besides
 * that constant table and return text only; running it is up to the caller.
 */
#include "production/record_columns.h"

#include <fmt/format.h>

namespace vesk::production {

std::string RecordColumnDefinitions(SqlKind kind) {
    std::string definitions;
    for (const RecordColumn& column : kRecordColumns)
        definitions +=
            fmt::format("{}{} {}", definitions.empty() ? "" : ",\n  ", column.name,
                        kind == SqlKind::Sqlite ? column.sqliteType : column.postgresType);
    return definitions;
}

std::string RecordColumnList(std::string_view time, int present) {
    std::string list;
    // Lists every position even for an older table, since ReadRecordColumns reads by fixed number.
    // With present = 25 the last three names, the build IDs, become NULL.
    for (int i = 0; i < kRecordColumnCount; ++i) {
        std::string_view name = kRecordColumns[static_cast<size_t>(i)].name;
        if (i == 0 && !time.empty()) name = time;
        if (i >= present) name = "NULL";
        list += fmt::format("{}{}", list.empty() ? "" : ", ", name);
    }
    return list;
}

std::string RecordColumnUpdates() {
    std::string updates;
    for (const RecordColumn& column : kRecordColumns)
        updates += fmt::format("{}{} = excluded.{}", updates.empty() ? "" : ", ", column.name,
                               column.name);
    return updates;
}

std::string RecordParameters(SqlKind kind) {
    std::string parameters;
    // Counts from 1 to match the numbers WriteRecordColumns passes.
    for (int i = 1; i <= kRecordColumnCount; ++i)
        parameters +=
            fmt::format("{}{}{}", i == 1 ? "" : ", ", kind == SqlKind::Sqlite ? '?' : '$', i);
    return parameters;
}

std::array<std::string, kTraceColumnCount> AddTraceColumnsSql(SqlKind kind,
                                                              std::string_view table) {
    std::array<std::string, kTraceColumnCount> statements;
    // 28 - 7 = 21, the index of job. These columns are nullable, which lets them be added to a
    // table that already has rows.
    const size_t first = kRecordColumns.size() - kTraceColumnCount;
    for (int i = 0; i < kTraceColumnCount; ++i) {
        const RecordColumn& column = kRecordColumns[first + i];
        statements[i] = kind == SqlKind::Sqlite
                            ? fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name,
                                          column.sqliteType)
                            : fmt::format("ALTER TABLE {} ADD COLUMN IF NOT EXISTS {} {}", table,
                                          column.name, column.postgresType);
    }
    return statements;
}

}  // namespace vesk::production
