/*
 * Derives the header's contents from a station's setup and its record store: a text line per
 * image, the chip counts and the next serial number. LocalMidnightUtc() gives the start time that
 * ReadRecords() can compare records against. Nothing is cached, so each ReadRecords() lists the
 * store again.
 */
#include "app/production_header.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "app/app_messages.h"
#include "image/image_logs.h"
#include "image/image_selection.h"
#include "image/utf8_files.h"
#include "link/system_host.h"
#include "production/store.h"

namespace vesk::app {

namespace {

std::string ImageLine(std::string_view kind, const image::FirmwareImage& image) {
    return fmt::format(msg::kJobImageLine, kind,
                       image::Utf8Of(image::PathFromUtf8(image.path).filename()), image.size,
                       image::CrcText(image.crc));
}

}  // namespace

std::vector<std::string> JobImageLines(const production::StationSetup& setup) {
    std::vector<std::string> lines;
    if (!setup.images) return lines;
    if (setup.kinds.code) lines.push_back(ImageLine("code", setup.images->codeImage));
    // Data and EEPROM share the dataImage slot, so the two kinds give one line at most.
    if (setup.kinds.data || setup.kinds.eeprom)
        lines.push_back(ImageLine(setup.kinds.data ? "data" : "eeprom", setup.images->dataImage));
    return lines;
}

RecordsView ReadRecords(production::RecordStore& store, const production::StationSetup& setup,
                        const std::string& sinceUtc) {
    RecordsView view;
    const production::ListResult listed = store.list("");
    if (!listed.error.empty()) {
        view.error = listed.error;
        return view;
    }
    const production::SerialSettings& serial = setup.serial;
    if (serial.enabled()) view.nextSerial = serial.start;
    for (const production::ChipRecord& r : listed.records) {
        // This comes before the station filter because numbers drawn by other stations from the
        // same pool count as well.
        if (serial.enabled() && r.serialPool == serial.pool && r.serialNumber)
            view.nextSerial = std::max(*view.nextSerial, *r.serialNumber + 1);
        // Comparing times as text gives time order only while records use the fixed-width form
        // that LocalMidnightUtc() builds.
        if (r.station != setup.station || r.timeUtc < sinceUtc) continue;
        if (r.result == production::kResultOk)
            ++view.counters.ok;
        else
            ++view.counters.failed;
    }
    return view;
}

std::string LocalMidnightUtc() {
    std::tm local = image::LocalTimeNow();
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving held at midnight, which can differ from now.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    const std::tm utc = link::UtcCalendar(midnight);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace vesk::app
