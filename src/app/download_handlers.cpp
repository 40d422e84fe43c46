// Download, its worker and Auto Download of the main window.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "app/main_window_model.h"
#include "boot/boot_protocol.h"
#include "boot/download.h"
#include "boot/messages.h"
#include "image/image_selection.h"

namespace vesk::app {
namespace {

// What the download worker reports: the window's log and boxes, except the
// link-failure box after the user pressed Close (or closed the window) in
// the middle of a download; the result word says enough then.
class WorkerReport : public boot::BootReport {
public:
    WorkerReport(boot::BootReport& window, const boot::Session& session, std::stop_token stop)
        : window_(window), session_(session), stop_(std::move(stop)) {}
    void appendLog(std::string_view text) override { window_.appendLog(text); }
    void showLog() override { window_.showLog(); }
    void messageBox(std::string_view text) override {
        if (session_.ctx.connectionClosed == 0 && !stop_.stop_requested()) window_.messageBox(text);
    }

private:
    boot::BootReport& window_;
    const boot::Session& session_;
    std::stop_token stop_;
};

// No eye tells a bar moved every 20 ms from one moved every block.
constexpr auto kBarInterval = std::chrono::milliseconds(20);

bool TryTakeConnection(boot::Session& session) {
    bool expected = false;
    return session.busy.compare_exchange_strong(expected, true);
}

}  // namespace

void MainWindowModel::OnDownload() {
    if (!TryTakeConnection(session_)) return RefuseBusy();
    if (!StartDownload(true)) session_.busy = false;
}

bool MainWindowModel::StartDownload(bool workerReleasesBusy) {
    auto& ctx = session_.ctx;
    // A worker that already gave the connection back is at its last step.
    if (downloadWorker_.joinable()) downloadWorker_.join();
    ReadControls();
    EnableControl(id::kDownload, false);
    ctx.downloadDone = 0;
    {
        std::lock_guard lock(session_.exchangeMutex);
        std::fill_n(ctx.rxBuffer.begin(), 512, uint8_t{0});
    }
    const auto refuse = [this, &ctx](std::string_view message) {
        messageBox(message);
        ctx.autoDownloadActive = 0;
        EnableControl(id::kDownload, true);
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
        const auto reload = image::ReloadDataImage(session_.dataImage, *this);
        if (reload != image::Reload::NotReloaded) {
            values_.dataCrcText = image::CrcText(session_.dataImage.crc);
        }
        unusable.data = reload == image::Reload::Failed;
        WriteControls();
    }

    appendLog(boot::msg::kDownloading);
    showLog();
    downloadWorker_ =
        std::jthread([this, kinds, unusable, workerReleasesBusy](std::stop_token stop) {
            DownloadThread(stop, kinds, unusable, workerReleasesBusy);
        });
    window_.focusControl(id::kPortNumber);
    WriteControls();
    return true;
}

void MainWindowModel::DownloadThread(std::stop_token stop, boot::ImageKinds kinds,
                                     boot::UnusableImages unusable, bool releaseBusy) {
    auto& ctx = session_.ctx;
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
    hooks.stopRequested = [&stop, &ctx] {
        return stop.stop_requested() || ctx.connectionClosed != 0;
    };
    const auto result = boot::DownloadImages(session_, report, kinds, unusable, hooks);
    if (!result.written) ctx.autoDownloadActive = 0;
    // After Close (or with the window going) the controls are in the
    // disconnected state already; nothing may come back on.
    if (ctx.connectionClosed == 0 && !stop.stop_requested()) {
        if (result.written) {
            for (int control : {id::kRunApp, id::kVerify, id::kDownload}) {
                EnableControl(control, true);
            }
        }
        EnableControl(id::kErase, true);
    }
    if (releaseBusy) session_.busy = false;
    // Last: Auto Download reads autoDownloadActive once it sees this.
    ctx.downloadDone = 1;
    window_.wake();
}

void MainWindowModel::OnAutoDownload() {
    auto& ctx = session_.ctx;
    EnableControl(id::kAutoDownload, false);
    ctx.autoDownloadActive = 1;
    // The whole chain holds the connection: nothing the user clicks while it
    // waits for the worker can reach the chip in between.
    boot::BusyScope hold(session_);
    if (!hold) {
        ctx.autoDownloadActive = 0;
        return RefuseBusy();
    }
    EraseStep();
    if (ctx.autoDownloadActive == 0) return;
    if (!StartDownload(false)) return;
    window_.waitUntil([&ctx] { return ctx.downloadDone.load() == 1; });
    if (downloadWorker_.joinable()) downloadWorker_.join();
    if (ctx.autoDownloadActive == 0) return;
    VerifyStep();
    if (ctx.autoDownloadActive == 0) return;
    EnableControl(id::kAutoDownload, true);
    if (ctx.verifyPassed != 0) RunAfterAutoDownload();
}

}  // namespace vesk::app
