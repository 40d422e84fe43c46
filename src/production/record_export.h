#pragma once
// A record as the outside reads it: one JSON object, or one CSV row under
// one heading. The command line's listing and the fleet view's export both
// write these, so a factory's scripts read either the same way.

#include <nlohmann/json.hpp>
#include <string>

#include "production/chip_record.h"

namespace vesk::production {

nlohmann::json RecordJson(const ChipRecord& r);

// The CSV heading and a record's row, without a line end.
std::string RecordCsvHeading();
std::string RecordCsvRow(const ChipRecord& r);

// `text` as one CSV field: quoted when it holds a comma, quote or line end.
std::string CsvField(const std::string& text);

}  // namespace vesk::production
