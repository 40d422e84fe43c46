/*
 * Turns a job file into a setup that a station can run, or into the text of the first refusal.
 * PrepareJob() checks chip and baud, loads the images, places the serial number in the loaded code
 * image, settles the ports and only then opens the record store and attaches the journal. Later
 * steps rely on earlier ones, so their order matters. ReadRecords() and LocalMidnightUtc() serve
 * afterwards, to count the station's chips and find the next serial number.
 */
#include "app/production_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "app/app_messages.h"
#include "boot/chip_table.h"
#include "image/image_logs.h"
#include "image/image_selection.h"
#include "image/utf8_files.h"
#include "link/system_host.h"
#include "production/serial_image.h"
#include "production/store.h"

namespace vesk::app {

namespace {

// The reader's message, kept for the refusal.
class KeepingImageReport : public image::ImageReport {
public:
    void messageBox(std::string_view text) override {
        // The reader may report more than once; the first text that is not empty is the one
        // LoadImage() quotes.
        if (first.empty()) first = text;
    }
    std::string first;
};

// Loads `path` by its extension, as the window's file choice does; the
// refusal text, or "".
std::string LoadImage(image::FirmwareImage& target, const std::string& path, bool asData) {
    // The reload functions are given only the target and the report, so path and extension have to
    // be set before the call.
    target.path = path;
    target.extension = image::ExtensionOf(path);
    KeepingImageReport report;
    switch (asData ? image::ReloadDataImage(target, report)
                   : image::ReloadCodeImage(target, report)) {
        case image::Reload::Loaded:
            return {};
        case image::Reload::NotReloaded:
            return fmt::format(msg::kJobImageType, path, asData ? "" : msg::kJobOrBin);
        case image::Reload::Failed:
            break;
    }
    return fmt::format(msg::kJobImageRefused, path, report.first);
}

// Shows the file name without its folders. The image must be loaded already, since size and CRC
// are taken from it.
std::string ImageLine(std::string_view kind, const image::FirmwareImage& image) {
    return fmt::format(msg::kJobImageLine, kind,
                       image::Utf8Of(image::PathFromUtf8(image.path).filename()), image.size,
                       image::CrcText(image.crc));
}

}  // namespace

JobPreparation PrepareJob(const std::string& path) {
    const production::JobParse parsed = production::LoadJobFile(path);
    if (!parsed.job) return {std::nullopt, parsed.error};
    const production::JobSettings& job = *parsed.job;
    auto refuse = [](std::string text) { return JobPreparation{std::nullopt, std::move(text)}; };

    PreparedJob prepared;
    prepared.file = path;
    prepared.name = image::Utf8Of(image::PathFromUtf8(path).stem());
    production::StationSetup& setup = prepared.setup;

    // Chip and baud, as the MCU Type and Baud Rate lists offer them; the
    // serial block complete.
    if (auto refusal = production::CheckJob(job); !refusal.empty()) return refuse(refusal);
    // The chip must be known to be set before it is dereferenced, and listed before its row is
    // looked up.
    if (!job.chip) return refuse(fmt::format(msg::kJobNoChip, path));
    if (!boot::IsListedChip(*job.chip))
        return refuse(fmt::format(msg::kJobUnknownChip, path, *job.chip));
    const boot::ChipRow& row = boot::ChipFor(*job.chip);
    setup.chip = *job.chip;
    // The default goes through the same test as a baud named by the job, so a chip that does not
    // offer it is refused, with the bauds it does offer in the message.
    setup.baud = job.baud.value_or(std::string(boot::kDefaultBaudText));
    if (!boot::OffersBaud(row, setup.baud))
        return refuse(fmt::format(msg::kJobBaudNotOffered, path, setup.baud, setup.chip,
                                  fmt::join(row.baudList, ", ")));
    setup.dtrReset = job.dtrReset.value_or(false);
    // Without a timeout in the job, the setup keeps its own default.
    if (job.timeoutSeconds) setup.timeoutSeconds = *job.timeoutSeconds;
    setup.station = job.station.value_or(link::HostName());

    // Images.
    if (job.eepromFile && !row.hasEeprom)
        return refuse(fmt::format(msg::kJobNoEeprom, path, setup.chip));
    // Both would be loaded into the one dataImage slot, so a job may name only one of them.
    if (job.dataFile && job.eepromFile) return refuse(fmt::format(msg::kJobDataAndEeprom, path));
    if (!job.codeFile && !job.dataFile && !job.eepromFile)
        return refuse(fmt::format(msg::kJobNoImage, path));
    auto images = std::make_shared<image::ImageSet>();
    if (job.codeFile) {
        if (auto error = LoadImage(images->codeImage, *job.codeFile, false); !error.empty())
            return refuse(error);
        prepared.imageLines.push_back(ImageLine("code", images->codeImage));
    }
    // At most one of the two is set by now. With neither, data refers to the empty eepromFile and
    // the block is skipped.
    if (const auto& data = job.dataFile ? job.dataFile : job.eepromFile) {
        if (auto error = LoadImage(images->dataImage, *data, true); !error.empty())
            return refuse(error);
        prepared.imageLines.push_back(
            ImageLine(job.dataFile ? "data" : "eeprom", images->dataImage));
    }
    for (const auto& [kind, file] :
         {std::pair{"code", job.codeFile}, std::pair{"data", job.dataFile},
          std::pair{"eeprom", job.eepromFile}})
        if (file)
            if (auto refusal = production::CheckPin(job, kind, *file); !refusal.empty())
                return refuse(refusal);
    setup.kinds = {job.codeFile.has_value(), job.dataFile.has_value(), job.eepromFile.has_value()};
    setup.images = images;

    // Serial numbers: all three settings or none.
    if (job.serialAt || job.serialBytes || job.serialPool) {
        // A job that gives the place and the pool but not the byte count, for example, is refused
        // here. Past this test all three can be dereferenced.
        if (!job.serialAt || !job.serialBytes || !job.serialPool)
            return refuse(fmt::format(msg::kJobSerialIncomplete, path));
        // The placement check below needs a loaded code image, which is why this block follows the
        // image loading.
        if (!job.codeFile) return refuse(fmt::format(msg::kJobSerialNeedsCode, path));
        setup.serial = {*job.serialAt, *job.serialBytes, *job.serialPool,
                        job.serialStart.value_or(1)};
        if (auto error = production::CheckSerialPlacement(setup.serial, images->codeImage);
            !error.empty())
            return refuse(production::JobKeyRefusal(job, "serial.at", error));
        if (job.serialLease) setup.leaseSize = *job.serialLease;
    }

    // Ports: the named ones, or every port that appears.
    prepared.allPorts = job.portsFromList.value_or(false) || !job.ports || job.ports->empty();
    if (!prepared.allPorts) prepared.ports = *job.ports;

    prepared.recordsLocation = job.records.value_or(production::DefaultRecordsPath(job.folder));
    // Opened only after the checks above, so a job they refuse never touches its records.
    production::OpenResult opened = production::OpenStore(prepared.recordsLocation);
    if (!opened.store) return refuse(opened.error);
    prepared.recordsLocation = opened.store->location();  // never with its password
    // The location is read first because this move gives the store away.
    setup.store = std::move(opened.store);
    if (auto refusal = production::AttachJournal(setup); !refusal.empty()) return refuse(refusal);
    return {std::move(prepared), {}};
}

RecordsView ReadRecords(production::RecordStore& store, const production::StationSetup& setup,
                        const std::string& sinceUtc) {
    RecordsView view;
    const production::ListResult listed = store.list("");
    // After a failed listing the counters stay 0 and nextSerial stays empty, so a caller has to
    // look at error before trusting the numbers.
    if (!listed.error.empty()) {
        view.error = listed.error;
        return view;
    }
    const production::SerialSettings& serial = setup.serial;
    // Set under the same condition that guards the dereference in the loop. With a start of 1000
    // and recorded numbers 1000 and 1003 the result is 1004; if the highest recorded is 900, it
    // stays 1000.
    if (serial.enabled()) view.nextSerial = serial.start;
    for (const production::ChipRecord& r : listed.records) {
        if (serial.enabled() && r.serialPool == serial.pool && r.serialNumber)
            view.nextSerial = std::max(*view.nextSerial, *r.serialNumber + 1);
        if (r.station != setup.station || r.timeUtc < sinceUtc) continue;
        // Any result other than ok counts as failed, so the two counters add up to the station's
        // records since sinceUtc.
        if (r.result == production::kResultOk)
            ++view.counters.ok;
        else
            ++view.counters.failed;
    }
    return view;
}

// The local day is cut at midnight first and converted afterwards: two hours ahead of UTC, the
// result is 22:00 of the previous UTC day.
std::string LocalMidnightUtc() {
    std::tm local = image::LocalTimeNow();
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    const std::tm utc = link::UtcCalendar(midnight);
    // tm_year counts from 1900 and tm_mon from 0. The zero padding keeps the width fixed, which
    // the text comparison in ReadRecords() needs.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace vesk::app
