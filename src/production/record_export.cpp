/*
 * Turns one chip record into a JSON object or into a CSV row under a fixed heading.
 * RecordCsvHeading and RecordCsvRow have to agree by position: both walk kImageKinds three times,
 * with the job between the first and second walk, so a column added to one needs its twin at the
 * same place in the other. Several values that JSON gives as null when absent are empty fields in
 * CSV.
 */
#include "production/record_export.h"

#include <fmt/format.h>

#include "image/image_selection.h"
#include "production/record_columns.h"

namespace vesk::production {

using json = nlohmann::json;

namespace {

json ImagesJson(const std::vector<ImageRecord>& images) {
    // Starts as an object, so a record without images gives {} rather than null.
    json j = json::object();
    for (const auto& image : images) {
        // Keyed by kind: a second image of the same kind would replace the first.
        j[image.kind] = {
            {"file", image.file}, {"size", image.size}, {"crc", image::CrcText(image.crc)}};
        j[image.kind]["sha256"] = image.sha256.empty() ? json(nullptr) : json(image.sha256);
        j[image.kind]["buildId"] = image.buildId.empty() ? json(nullptr) : json(image.buildId);
    }
    return j;
}

}  // namespace

json RecordJson(const ChipRecord& r) {
    return {{"id", r.id},
            {"timeUtc", r.timeUtc},
            {"station", r.station},
            {"job", r.job},
            {"port", r.port},
            {"adapterSerial", r.adapterSerial},
            {"identity", r.identity},
            {"flashSizeCode", r.flashSizeCode < 0 ? json(nullptr) : json(r.flashSizeCode)},
            {"images", ImagesJson(r.images)},
            {"serialPool", r.serialPool},
            {"serialNumber", r.serialNumber ? json(*r.serialNumber) : json(nullptr)},
            {"result", r.result},
            {"failedStep", r.failedStep.empty() ? json(nullptr) : json(r.failedStep)},
            {"reason", r.reason},
            {"seconds", r.seconds}};
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // A quote inside the text is doubled, so a"b becomes "a""b".
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string RecordCsvHeading() {
    std::string heading =
        "id,time_utc,station,port,adapter_serial,identity,flash_size_code,serial_pool,"
        "serial_number,result,failed_step,reason,seconds";
    for (const auto kind : kImageKinds) heading += fmt::format(",{0}_file,{0}_size,{0}_crc", kind);
    heading += ",job";
    for (const auto kind : kImageKinds) heading += fmt::format(",{}_sha256", kind);
    for (const auto kind : kImageKinds) heading += fmt::format(",{}_build_id", kind);
    return heading;
}

std::string RecordCsvRow(const ChipRecord& r) {
    // An id of 0, a negative flash size code and an unset serial number become empty fields. The
    // time, result and failed step go in unquoted, so they must hold no comma, quote or line end.
    std::string row = fmt::format(
        "{},{},{},{},{},{},{},{},{},{},{},{},{:.3f}", r.id == 0 ? "" : std::to_string(r.id),
        r.timeUtc, CsvField(r.station), CsvField(r.port), CsvField(r.adapterSerial),
        CsvField(r.identity), r.flashSizeCode < 0 ? "" : std::to_string(r.flashSizeCode),
        CsvField(r.serialPool), r.serialNumber ? std::to_string(*r.serialNumber) : "", r.result,
        r.failedStep, CsvField(r.reason), r.seconds);
    for (const auto kind : kImageKinds) {
        // Each value brings its own leading comma, so the ",,," of a missing image is three empty
        // fields and later columns stay under their headings.
        if (const ImageRecord* image = ImageOfKind(r, kind))
            row += fmt::format(",{},{},{}", CsvField(image->file), image->size,
                               image::CrcText(image->crc));
        else
            row += ",,,";
    }
    row += "," + CsvField(r.job);
    for (const auto kind : kImageKinds) {
        const ImageRecord* image = ImageOfKind(r, kind);
        row += "," + (image ? image->sha256 : std::string());
    }
    for (const auto kind : kImageKinds) {
        const ImageRecord* image = ImageOfKind(r, kind);
        row += "," + (image ? CsvField(image->buildId) : std::string());
    }
    return row;
}

}  // namespace vesk::production
