// Download, its worker and Auto Download of the main window.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/control_states.h"
#include "app/main_window_model.h"
#include "boot/boot_protocol.h"
#include "boot/download.h"
#include "boot/image_fit.h"
#include "boot/messages.h"
#include "image/image_selection.h"
#include "image/messages.h"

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
    StartDownload(std::move(hold));
}

bool MainWindowModel::StartDownload(Hold hold) {
    // A worker that already gave the connection back is at its last step.
    if (downloadWorker_.joinable()) downloadWorker_.join();
    ReadControls();
    EnterWindowState(window_, WindowState::Downloading);
    workflow_.downloadDone = 0;
    const auto refuse = [this](std::string_view message) {
        messageBox(message);
        workflow_.autoDownloadActive = 0;
        EnterWindowState(window_, WindowState::DownloadRefused);
        return false;
    };
    const boot::ImageKinds kinds = SelectedKinds();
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
    // What the file holds now must fit the chip before anything is written.
    if (kinds.code && !unusable.code) {
        if (const auto misfit = boot::CodeImageMisfit(session_)) return refuse(*misfit);
    }

    appendLog(boot::msg::kDownloading);
    showLog();
    workflow_.readingImages = true;
    // The worker reads the images as they are: no file is chosen meanwhile.
    EnableFileButtons();
    downloadWorker_ =
        std::jthread([this, kinds, unusable, hold = std::move(hold)](std::stop_token stop) mutable {
            DownloadThread(stop, kinds, unusable, hold);
        });
    window_.focusControl(id::kPortNumber);
    WriteControls();
    return true;
}

void MainWindowModel::DownloadThread(std::stop_token stop, boot::ImageKinds kinds,
                                     boot::UnusableImages unusable, Hold& hold) {
    WorkerReport report(*this, session_, stop);
    boot::DownloadHooks hooks;
    // Each bar update waits for the GUI thread and repaints the bar; at 2
    // Mbaud blocks end every 1.3 ms. The bar moves at most every
    // kBarInterval, and always to its end.
    uint32_t high = 0;
    std::optional<std::chrono::steady_clock::time_point> shownAt;
    hooks.progressRange = [this, &high, &shownAt](uint32_t end) {
        high = end;
        shownAt.reset();
        window_.setProgressRange(0, end);
    };
    hooks.progressPosition = [this, &high, &shownAt](uint32_t position) {
        const auto now = std::chrono::steady_clock::now();
        if (shownAt && position < high && now - *shownAt < kBarInterval) return;
        shownAt = now;
        window_.setProgressPos(position);
    };
    // Close and the window's end stop the worker between two blocks; one
    // inside an exchange is woken by the port closing.
    hooks.stopRequested = [this, &stop] {
        return stop.stop_requested() || session_.connection.closed();
    };
    const auto result = boot::DownloadImages(session_, report, kinds, unusable, hooks);
    workflow_.readingImages = false;
    EnableFileButtons();
    if (!result.written) workflow_.autoDownloadActive = 0;
    // After Close (or with the window going) the controls are in the
    // disconnected state already; nothing may come back on.
    if (!stop.stop_requested()) {
        EnterUnlessClosed(result.written ? WindowState::Downloaded : WindowState::DownloadFailed);
    }
    hold.release();
    // Last: Auto Download reads autoDownloadActive once it sees this.
    workflow_.downloadDone = 1;
    window_.wake();
}

void MainWindowModel::OnAutoDownload() {
    EnterWindowState(window_, WindowState::AutoDownloading);
    workflow_.autoDownloadActive = 1;
    // The whole chain holds the connection: nothing the user clicks while it
    // waits for a step can reach the chip in between.
    Hold hold(*this);
    if (!hold) {
        workflow_.autoDownloadActive = 0;
        EnterWindowState(window_, WindowState::AutoDownloadRefused);
        return RefuseBusy();
    }
    // An image that cannot fit, or a typed path no reader takes, is refused
    // before the erase: the chip is not left blank for a download that
    // would refuse it.
    ReadControls();
    const boot::ImageKinds kinds = SelectedKinds();
    const auto unreadable = [&]() -> std::optional<std::string_view> {
        // An empty path keeps its own message, after the erase as before.
        if (kinds.code && !values_.codePath.empty() &&
            !PathReadable(values_.codePath, chosenCodePath_, false)) {
            return image::msg::kSelectHexBinFile;
        }
        if ((kinds.data || kinds.eeprom) && !values_.dataPath.empty() &&
            !PathReadable(values_.dataPath, chosenDataPath_, true)) {
            return image::msg::kSelectHexFile;
        }
        return std::nullopt;
    }();
    if (unreadable) messageBox(*unreadable);
    if (unreadable || (kinds.code && !boot::CheckCodeImageFits(session_, *this))) {
        workflow_.autoDownloadActive = 0;
        EnterWindowState(window_, WindowState::AutoDownloadRefused);
        return;
    }
    // Each step waits for the chip on a worker; a failed step, Close or the
    // window's end stops the chain there.
    const auto stopped = [this] {
        return workflow_.autoDownloadActive == 0 || session_.connection.closed();
    };
    RunStep([this](WorkerReport& report, const BoundValues& values) { EraseStep(report, values); });
    if (stopped()) return;
    if (!StartDownload(Hold())) return;
    window_.waitUntil([this] { return workflow_.downloadDone.load() == 1; });
    if (workflow_.downloadDone == 1 && downloadWorker_.joinable()) downloadWorker_.join();
    if (stopped()) return;
    // Shared with the worker: a closing window may end the wait before it ends.
    const auto passed = std::make_shared<std::atomic<bool>>(false);
    RunStep([this, passed](WorkerReport& report, const BoundValues&) {
        *passed = VerifyStep(report) == boot::VerifyOutcome::Passed;
    });
    if (stopped()) return;
    EnterWindowState(window_, WindowState::AutoDownloadVerified);
    if (*passed) {
        RunStep([this](WorkerReport& report, const BoundValues&) { RunAfterAutoDownload(report); });
    }
}

}  // namespace vesk::app
