#include "production/job_preparation.h"

#include <fmt/format.h>

#include "boot/chip_table.h"
#include "image/image_logs.h"
#include "image/image_selection.h"
#include "image/utf8_files.h"
#include "production/job_file.h"
#include "production/line_rules.h"
#include "production/production_messages.h"
#include "production/serial_image.h"
#include "production/store.h"

namespace vesk::production {

namespace {

// The reader's message, kept for the refusal.
class KeepingImageReport : public image::ImageReport {
public:
    void messageBox(std::string_view text) override {
        if (first.empty()) first = text;
    }
    std::string first;
};

// Loads `path` by its extension, as the window's file choice does; the
// refusal text, or "".
std::string LoadImage(image::FirmwareImage& target, const std::string& path, bool asData) {
    target.path = path;
    target.extension = image::ExtensionOf(path);
    KeepingImageReport report;
    switch (asData ? image::ReloadDataImage(target, report)
                   : image::ReloadCodeImage(target, report)) {
        case image::Reload::Loaded:
            return {};
        case image::Reload::NotReloaded:
            return fmt::format(
                msg::kJobImageType, path,
                image::ExtensionsTaken(asData ? image::ImageKind::Data : image::ImageKind::Code));
        case image::Reload::Failed:
            break;
    }
    return fmt::format(msg::kJobImageRefused, path, report.first);
}

}  // namespace

JobPreparation PrepareJob(const std::string& path) {
    const JobParse parsed = LoadJobFile(path);
    if (!parsed.job) return {std::nullopt, parsed.error};
    const JobSettings& job = *parsed.job;
    auto refuse = [](std::string text) { return JobPreparation{std::nullopt, std::move(text)}; };

    PreparedJob prepared;
    prepared.file = path;
    prepared.name = JobName(path);
    StationSetup& setup = prepared.setup;

    // Chip and baud, as the MCU Type and Baud Rate lists offer them (the
    // default baud is offered for every chip); the serial block complete.
    if (auto refusal = CheckJob(job); !refusal.empty()) return refuse(refusal);
    if (!job.chip) return refuse(fmt::format(msg::kJobNoChip, path));
    const boot::ChipRow& row = boot::ChipFor(*job.chip);
    setup.chip = *job.chip;
    setup.baud = job.baud.value_or(std::string(boot::kDefaultBaudText));
    setup.dtrReset = job.dtrReset.value_or(false);
    if (job.timeoutSeconds) setup.timeoutSeconds = *job.timeoutSeconds;
    setup.station = StationName(job.station.value_or(""));
    setup.publishLive = true;

    // Images.
    if (job.eepromFile && !row.hasEeprom)
        return refuse(fmt::format(msg::kJobNoEeprom, path, setup.chip));
    if (job.dataFile && job.eepromFile) return refuse(fmt::format(msg::kJobDataAndEeprom, path));
    if (!job.codeFile && !job.dataFile && !job.eepromFile)
        return refuse(fmt::format(msg::kJobNoImage, path));
    auto images = std::make_shared<image::ImageSet>();
    if (job.codeFile) {
        if (auto error = LoadImage(images->codeImage, *job.codeFile, false); !error.empty())
            return refuse(error);
    }
    if (const auto& data = job.dataFile ? job.dataFile : job.eepromFile) {
        if (auto error = LoadImage(images->dataImage, *data, true); !error.empty())
            return refuse(error);
    }
    setup.kinds = {job.codeFile.has_value(), job.dataFile.has_value(), job.eepromFile.has_value()};
    for (const auto& [kind, loaded] : ProgrammedImages(setup.kinds, *images))
        if (auto refusal = CheckPin(job, kind, *loaded); !refusal.empty()) return refuse(refusal);
    setup.images = images;
    setup.job = prepared.name;
    NoteImageDigests(setup);

    // Serial numbers (CheckJob saw all three settings or none).
    if (job.serialAt || job.serialBytes || job.serialPool) {
        if (!job.codeFile) return refuse(fmt::format(msg::kJobSerialNeedsCode, path));
        setup.serial = {*job.serialAt, *job.serialBytes, *job.serialPool,
                        job.serialStart.value_or(1)};
        if (auto error = CheckSerialPlacement(setup.serial, images->codeImage); !error.empty())
            return refuse(JobKeyRefusal(job, "serial.at", error));
        if (job.serialLease) setup.leaseSize = *job.serialLease;
    }

    // Ports: the named ones, or every port that appears.
    prepared.allPorts = job.portsFromList.value_or(false) || !job.ports || job.ports->empty();
    if (!prepared.allPorts) prepared.ports = *job.ports;

    prepared.recordsLocation = job.records.value_or(DefaultRecordsPath(job.folder));
    OpenResult opened = OpenStore(prepared.recordsLocation);
    if (!opened.store) return refuse(opened.error);
    prepared.recordsLocation = opened.store->location();  // never with its password
    setup.store = std::move(opened.store);
    if (auto refusal = ChooseRecordPath(setup); !refusal.empty()) return refuse(refusal);
    return {std::move(prepared), {}};
}

}  // namespace vesk::production
