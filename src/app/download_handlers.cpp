// Download and Auto Download of the main window: the programming cycle's
// Write step from its button, and the cycle's erase, write, verify and run
// from Auto Download, each step on a worker.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/download.h"
#include "boot/programming_cycle.h"
#include "image/image_messages.h"
#include "image/image_selection.h"

namespace vesk::app {
namespace {

// No eye tells a bar moved every 20 ms from one moved every block.
constexpr auto kBarInterval = std::chrono::milliseconds(20);

// The edit shows a path. When that is not the file last chosen and
// accepted, it was typed by hand and is read as a chosen file would be: by
// its own extension. False when no reader takes that extension.
bool PathReadable(const std::string& path, const std::string& chosenPath, bool asData) {
    return path == chosenPath || image::ReaderTakes(image::ExtensionOf(path), asData);
}

// Why a file was not read for a write.
enum class ReadRefusal { None, NoFile, NoReader, ReaderRefused };

// Reads `image` again from the path its edit shows. A refused file leaves
// the image and its accepted path as they were, and the edit shows that
// path again: the File Area never shows a path beside another file's CRC.
ReadRefusal ReadForWrite(image::FirmwareImage& image, std::string& editPath,
                         std::string& chosenPath, std::string& crcText, bool asData,
                         image::ImageReport& report) {
    if (editPath.empty()) return ReadRefusal::NoFile;
    const auto refuse = [&](ReadRefusal why) {
        editPath = chosenPath;
        return why;
    };
    if (!PathReadable(editPath, chosenPath, asData)) return refuse(ReadRefusal::NoReader);
    image::FirmwareImage read = image;
    read.path = editPath;
    // A typed path is read by its own extension.
    if (editPath != chosenPath) read.extension = image::ExtensionOf(editPath);
    const image::Reload reload =
        asData ? image::ReloadDataImage(read, report) : image::ReloadCodeImage(read, report);
    if (reload == image::Reload::Failed) return refuse(ReadRefusal::ReaderRefused);
    if (reload == image::Reload::Loaded) crcText = image::CrcText(read.crc);
    chosenPath = editPath;
    image = std::move(read);
    return ReadRefusal::None;
}

}  // namespace

void MainWindowModel::OnDownload() {
    Hold hold(*this);
    if (!hold) return RefuseBusy();
    // A worker that already gave the connection back is at its last step.
    if (downloadWorker_.joinable()) downloadWorker_.join();
    ReadControls();
    boot::CyclePlan plan = PlanOf(values_);
    plan.write = true;
    const auto unusable = ReadImagesForWrite(plan.kinds);
    if (!unusable) return RefuseDownload();
    plan.unusable = *unusable;
    // What the files hold now must fit the chip before anything is written.
    if (!boot::RunCycleStep(session_, *this, boot::CycleStep::Fit, plan).ok())
        return RefuseDownload();
    BeginWrite();
    downloadWorker_ =
        std::jthread([this, plan, hold = std::move(hold)](std::stop_token stop) mutable {
            WorkerReport report(*this, session_, stop);
            boot::RunCycleStep(session_, report, boot::CycleStep::Write, plan, StepHooks());
            Change([](WindowSituation& s) { s.running = Running::Nothing; });
            hold.release();
        });
}

std::optional<boot::UnusableImages> MainWindowModel::ReadImagesForWrite(boot::ImageKinds kinds) {
    Change([](WindowSituation& s) { s.running = Running::Write; });
    const auto refuse = [this](std::string_view message) {
        messageBox(message);
        return std::nullopt;
    };
    if (!kinds.any()) return refuse(boot::msg::kSelectDataType);

    // The images are reloaded from their files; one whose reload fails is
    // not sent (it would be half the new file or the stale old one).
    boot::UnusableImages unusable;
    // The code image, then the data image (Data or EEPROM): what each reads
    // and says when it is refused.
    struct ImageRead {
        bool wanted;
        image::FirmwareImage& image;
        std::string& editPath;
        std::string& chosenPath;
        std::string& crcText;
        bool asData;
        std::string_view noFile;
        std::string_view noReader;
        bool& unusable;
    };
    const ImageRead reads[] = {
        {kinds.code, session_.codeImage, values_.codePath, chosenCodePath_, values_.codeCrcText,
         false, boot::msg::kSelectCodeFile, image::msg::kSelectHexBinFile, unusable.code},
        {kinds.data || kinds.eeprom, session_.dataImage, values_.dataPath, chosenDataPath_,
         values_.dataCrcText, true,
         kinds.data ? boot::msg::kSelectDataFile : boot::msg::kSelectEepromFile,
         image::msg::kSelectHexFile, unusable.data},
    };
    for (const ImageRead& r : reads) {
        if (!r.wanted) continue;
        const ReadRefusal why =
            ReadForWrite(r.image, r.editPath, r.chosenPath, r.crcText, r.asData, *this);
        WriteControls();
        if (why == ReadRefusal::NoFile) return refuse(r.noFile);
        if (why == ReadRefusal::NoReader) return refuse(r.noReader);
        r.unusable = why == ReadRefusal::ReaderRefused;
    }
    return unusable;
}

void MainWindowModel::RefuseDownload() {
    Change([](WindowSituation& s) {
        s.running = Running::Nothing;
        s.marks.downloadFailed = false;
    });
}

void MainWindowModel::BeginWrite() {
    // The worker reads the images as they are: no file is chosen meanwhile.
    Change([](WindowSituation& s) { s.readingImages = true; });
    window_.focusControl(id::kPortNumber);
    WriteControls();
}

boot::CycleHooks MainWindowModel::StepHooks() {
    boot::CycleHooks hooks;
    // Each bar update waits for the GUI thread and repaints the bar; at 2
    // Mbaud blocks end every 1.3 ms. The bar moves at most every
    // kBarInterval, and always to its end.
    struct Bar {
        uint32_t high = 0;
        std::optional<std::chrono::steady_clock::time_point> shownAt;
    };
    const auto bar = std::make_shared<Bar>();
    hooks.progressRange = [this, bar](uint32_t end) {
        bar->high = end;
        bar->shownAt.reset();
        window_.setProgressRange(0, end);
    };
    hooks.progressPosition = [this, bar](uint32_t position) {
        const auto now = std::chrono::steady_clock::now();
        if (bar->shownAt && position < bar->high && now - *bar->shownAt < kBarInterval) return;
        bar->shownAt = now;
        window_.setProgressPos(position);
    };
    // Close and the window's end stop a step between two blocks; one inside
    // an exchange is woken by the port closing.
    hooks.stopRequested = [this] { return windowEnding_ || session_.connection.closed(); };
    hooks.stepEnded = [this](boot::CycleStep step, boot::FailureKind kind) {
        StepEnded(step, kind);
    };
    hooks.applicationStarted = [this] { Refresh(); };
    return hooks;
}

void MainWindowModel::OnAutoDownload() {
    // The whole chain holds the connection: nothing the user clicks while it
    // waits for a step can reach the chip in between.
    Hold hold(*this);
    if (!hold) return RefuseBusy();
    Change([](WindowSituation& s) { s.autoDownload = s.marks.autoDownloadUnfinished = true; });
    RunAutoDownload();
    Change([](WindowSituation& s) { s.autoDownload = false; });
}

void MainWindowModel::RunAutoDownload() {
    // The files are read, and the code image checked to fit (the cycle's
    // first step here), before the erase: the chip is never left blank for
    // a download that would refuse its images.
    ReadControls();
    boot::CyclePlan plan = PlanOf(values_);
    plan.erase = plan.write = plan.verify = true;
    plan.run = boot::RunMode::Disconnect;
    const boot::ImageKinds kinds = plan.kinds;
    const auto unusable = ReadImagesForWrite(kinds);
    if (!unusable || unusable->code || unusable->data) {
        RefuseDownload();
        return FinishAutoDownload();
    }
    Change([](WindowSituation& s) { s.running = Running::Nothing; });

    boot::CycleHooks hooks = StepHooks();
    // Past its verify step the chain's button comes back.
    hooks.stepStarted = [this](boot::CycleStep step) {
        if (step == boot::CycleStep::Run) FinishAutoDownload();
    };
    hooks.readImages = [this, kinds] { return ReadImagesForWrite(kinds); };
    bool wrote = false;
    // Each step waits for the chip on a worker while the window stays live;
    // Close ends the step's wait.
    hooks.runStep = [this, &wrote](boot::CycleStep step,
                                   const std::function<void(boot::BootReport&)>& work) {
        if (step == boot::CycleStep::Write) {
            wrote = true;
            BeginWrite();
        }
        RunStep(RunningOf(step),
                [&work](WorkerReport& report, const BoundValues&) { work(report); });
    };
    const boot::CycleOutcome outcome = boot::RunProgrammingCycle(session_, *this, plan, hooks);
    if (outcome.ok() || outcome.kind != boot::FailureKind::Refused) return;
    switch (*outcome.failedStep) {
        case boot::CycleStep::Fit:
            return FinishAutoDownload();
        case boot::CycleStep::Write:
            // Its files refused before anything was written.
            if (!wrote) RefuseDownload();
            return;
        case boot::CycleStep::Verify:
            // The chip's verdict ends the chain; the button comes back.
            if (!hooks.stopRequested()) FinishAutoDownload();
            return;
        default:
            return;
    }
}

void MainWindowModel::FinishAutoDownload() {
    Change([](WindowSituation& s) { s.marks.autoDownloadUnfinished = false; });
}

}  // namespace vesk::app
