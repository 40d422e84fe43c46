/*
 * Takes a production job from its file to a StationSetup with loaded images and an open records
 * store. The overload taking a path reads and checks the job, loads its images and hands both to
 * the overload taking settings, which checks the pins, fills the setup, places the serial number
 * and opens the store. The first problem ends the work with a refusal. The store comes near the
 * end, so a job refused before that point doesn't open it.
 */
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
        // Only the first message is kept; later ones are dropped, and the refusal shows a single
        // reason.
        if (first.empty()) first = text;
    }
    std::string first;
};

// Loads `path` by its extension, as the window's file choice does; the
// refusal text, or "".
std::string LoadImage(image::FirmwareImage& target, const std::string& path, bool asData) {
    // The loaders below are given the target and no separate path, so both fields must be set
    // before the call.
    target.path = path;
    target.extension = image::ExtensionOf(path);
    KeepingImageReport report;
    switch (asData ? image::ReloadDataImage(target, report)
                   : image::ReloadCodeImage(target, report)) {
        case image::Reload::Loaded:
            return {};
        // Here the extension is the trouble, not the content, so the refusal lists the extensions
        // that would do. A file that was tried and failed gets the reader's message instead.
        case image::Reload::NotReloaded:
            return fmt::format(
                msg::kJobImageType, path,
                image::ExtensionsTaken(asData ? image::ImageKind::Data : image::ImageKind::Code));
        case image::Reload::Failed:
            break;
    }
    return fmt::format(msg::kJobImageRefused, path, report.first);
}

JobPreparation Refused(std::string text) { return {std::nullopt, std::move(text), {}}; }

}  // namespace

JobPreparation PrepareJob(const std::string& path, const StoreOpening& opening) {
    const JobParse parsed = LoadJobFile(path);
    if (!parsed.job) return Refused(parsed.error);
    const JobSettings& job = *parsed.job;

    // Chip and baud, as the MCU Type and Baud Rate lists offer them (the
    // default baud is offered for every chip); the serial block complete.
    if (auto refusal = CheckJob(job); !refusal.empty()) return Refused(refusal);
    // CheckJob lets a job without a chip pass. Here the chip is needed, because it is dereferenced
    // for the image check that follows.
    if (!job.chip) return Refused(fmt::format(msg::kJobNoChip, path));

    // Built from the keys alone, so a combination the chip can't take is refused before any image
    // is read.
    const boot::ImageKinds kinds{job.codeFile.has_value(), job.dataFile.has_value(),
                                 job.eepromFile.has_value()};
    switch (boot::CheckImageChoice(boot::ChipFor(*job.chip), kinds)) {
        case boot::ImageChoice::Taken:
            break;
        case boot::ImageChoice::NoEeprom:
            return Refused(fmt::format(msg::kJobNoEeprom, path, *job.chip));
        case boot::ImageChoice::DataAndEeprom:
            return Refused(fmt::format(msg::kJobDataAndEeprom, path));
        case boot::ImageChoice::NoImage:
            return Refused(fmt::format(msg::kJobNoImage, path));
    }
    auto images = std::make_shared<image::ImageSet>();
    if (job.codeFile) {
        if (auto error = LoadImage(images->codeImage, *job.codeFile, false); !error.empty())
            return Refused(error);
    }
    // Data and EEPROM share the dataImage slot. That works because a job naming both was refused
    // above; `kinds` keeps which of the two it is.
    if (const auto& data = job.dataFile ? job.dataFile : job.eepromFile) {
        if (auto error = LoadImage(images->dataImage, *data, true); !error.empty())
            return Refused(error);
    }
    // CheckJob saw all three serial settings or none.
    if (job.serialAt && !job.codeFile) return Refused(fmt::format(msg::kJobSerialNeedsCode, path));
    return PrepareJob(job, {std::move(images), kinds}, opening);
}

JobPreparation PrepareJob(const JobSettings& job, LoadedImages loaded,
                          const StoreOpening& opening) {
    // A pinned image must be the approved file: the digest is the one of the
    // bytes that were loaded.
    for (const auto& [kind, image] : ProgrammedImages(loaded.kinds, *loaded.images))
        if (auto refusal = CheckPin(job, kind, *image); !refusal.empty()) return Refused(refusal);

    PreparedJob prepared;
    prepared.file = job.file;
    prepared.name = JobName(job.file);
    StationSetup& setup = prepared.setup;
    setup.chip = job.chip.value_or("");
    setup.baud = job.baud.value_or(std::string(boot::kDefaultBaudText));
    setup.dtrReset = job.dtrReset.value_or(false);
    if (job.timeoutSeconds) setup.timeoutSeconds = *job.timeoutSeconds;
    setup.station = StationName(job.station.value_or(""));
    setup.publishLive = true;
    // `loaded.images` is empty after this move, so the code below reaches the images through the
    // setup.
    setup.images = std::move(loaded.images);
    setup.kinds = loaded.kinds;
    setup.job = prepared.name;
    // Works on the setup alone, so the images and their kinds must already be in it.
    NoteImageDigests(setup);

    if (job.serialAt && job.serialBytes && job.serialPool) {
        setup.serial = {*job.serialAt, *job.serialBytes, *job.serialPool,
                        job.serialStart.value_or(1)};
        if (auto error = CheckSerialPlacement(setup.serial, setup.images->codeImage);
            !error.empty())
            return Refused(JobKeyRefusal(job, "serial.at", error));
        if (job.serialLease) setup.leaseSize = *job.serialLease;
    }

    // Ports: the named ones, or every port that appears.
    prepared.allPorts = job.portsFromList.value_or(false) || !job.ports || job.ports->empty();
    // An empty `ports` list counts as none named and means every port, and `ports-from-list =
    // true` wins over named ports.
    if (!prepared.allPorts) prepared.ports = *job.ports;

    OpenResult opened = OpenStore(job.records.value_or(DefaultRecordsPath(job.folder)),
                                  opening.access, opening.stop);
    if (!opened.store) return Refused(opened.error);
    // Read before the store is moved into the setup on the next line.
    prepared.recordsLocation = opened.store->location();  // never with its password
    setup.store = std::move(opened.store);
    // A store can come back open and away at once; `error` then tells why its server did not
    // answer and is no refusal. It is kept before ChooseRecordPath so that a refusal there can
    // carry it too.
    std::string away = opened.away ? opened.error : std::string();
    if (auto refusal = ChooseRecordPath(setup); !refusal.empty())
        return {std::nullopt, std::move(refusal), std::move(away)};
    return {std::move(prepared), {}, std::move(away)};
}

}  // namespace vesk::production
