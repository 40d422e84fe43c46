// Download and Auto Download of the main window: the programming cycle's
// Write step from its button, and the cycle's erase, write, verify and run
// from Auto Download, each step on a worker.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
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

// A readable typed path becomes the accepted one, with its extension.
bool TakeTypedPath(image::FirmwareImage& image, std::string& chosenPath, bool asData) {
    if (!PathReadable(image.path, chosenPath, asData)) return false;
    if (image.path != chosenPath) {
        image.extension = image::ExtensionOf(image.path);
        chosenPath = image.path;
    }
    return true;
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
    session_.codeImage.path = values_.codePath;
    session_.dataImage.path = values_.dataPath;
    if (kinds.code) {
        if (session_.codeImage.path.empty()) return refuse(boot::msg::kSelectCodeFile);
        if (!TakeTypedPath(session_.codeImage, chosenCodePath_, false)) {
            return refuse(image::msg::kSelectHexBinFile);
        }
        const auto reload = image::ReloadCodeImage(session_.codeImage, *this);
        if (reload != image::Reload::NotReloaded) {
            values_.codeCrcText = image::CrcText(session_.codeImage.crc);
        }
        unusable.code = reload == image::Reload::Failed;
        WriteControls();
    }
    const std::pair<bool, std::string_view> dataKinds[] = {
        {kinds.data, boot::msg::kSelectDataFile},
        {kinds.eeprom, boot::msg::kSelectEepromFile},
    };
    for (const auto& [selected, noFile] : dataKinds) {
        if (!selected) continue;
        if (session_.dataImage.path.empty()) return refuse(noFile);
        if (!TakeTypedPath(session_.dataImage, chosenDataPath_, true)) {
            return refuse(image::msg::kSelectHexFile);
        }
        const auto reload = image::ReloadDataImage(session_.dataImage, *this);
        if (reload != image::Reload::NotReloaded) {
            values_.dataCrcText = image::CrcText(session_.dataImage.crc);
        }
        unusable.data = reload == image::Reload::Failed;
        WriteControls();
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
    // A typed path no reader takes, or an image that cannot fit (the
    // cycle's first step here), is refused before the erase: the chip is
    // not left blank for a download that would refuse it.
    ReadControls();
    boot::CyclePlan plan = PlanOf(values_);
    plan.erase = plan.write = plan.verify = true;
    plan.run = boot::RunMode::Disconnect;
    const boot::ImageKinds kinds = plan.kinds;
    // An empty path keeps its own message, after the erase as before.
    if (kinds.code && !values_.codePath.empty() &&
        !PathReadable(values_.codePath, chosenCodePath_, false)) {
        messageBox(image::msg::kSelectHexBinFile);
        return FinishAutoDownload();
    }
    if ((kinds.data || kinds.eeprom) && !values_.dataPath.empty() &&
        !PathReadable(values_.dataPath, chosenDataPath_, true)) {
        messageBox(image::msg::kSelectHexFile);
        return FinishAutoDownload();
    }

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
