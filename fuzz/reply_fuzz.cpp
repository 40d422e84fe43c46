// The chip's side of the line is outside input too: every byte the host reads
// comes from here. A connect (identity reply), then erase, download, verify
// and run read their replies from the fuzz input; whatever arrives, nothing
// may crash, the identity stays inside its block, and no step may report
// success for a reply that does not accept it.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/download.h"
#include "boot/operations.h"
#include "boot/session.h"
#include "fuzz/fuzz_check.h"
#include "link/serial_device.h"
#include "tests/quiet_sink.h"

namespace {

using namespace vesk;

// A port whose incoming bytes are the fuzz input; once they are used up the
// line hangs up, so no read waits out its time limit.
class ScriptedDevice : public link::SerialDevice {
public:
    void feed(std::span<const uint8_t> in) {
        in_ = in;
        pos_ = 0;
    }
    int open(const std::string&, uint32_t) override {
        open_ = true;
        return 0;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int setBaud(uint32_t) override { return 0; }
    int setDtr(bool) override { return 0; }
    int purge(bool, bool) override { return 0; }
    link::WaitResult waitReadable(link::Clock::time_point) override {
        return pos_ < in_.size() ? link::WaitResult::Ready : link::WaitResult::HangUp;
    }
    link::WaitResult waitWritable(link::Clock::time_point) override {
        return link::WaitResult::Ready;
    }
    ssize_t readSome(uint8_t* buffer, size_t count) override {
        const size_t n = std::min(count, in_.size() - pos_);
        std::copy_n(in_.begin() + static_cast<ptrdiff_t>(pos_), n, buffer);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t writeSome(const uint8_t*, size_t count) override { return static_cast<ssize_t>(count); }
    void interrupt() override {}
    int lastError() const override { return EIO; }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool open_ = false;
};

struct NullReport : boot::BootReport {
    void appendLog(std::string_view) override {}
    void showLog() override {}
    void messageBox(std::string_view text) override { Check(!text.empty()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the chip type, the second the image size.
    const auto types = boot::McuTypeList();
    const std::string chip(types[1 + data[0] % (types.size() - 1)]);
    const uint32_t imageSize = 4u * (data[1] % 200);

    // One session for every input, as the window keeps one: its 1 MiB images
    // are made once. Each input starts from a fresh protocol state.
    static test_support::QuietSink sink;
    static ScriptedDevice* device = nullptr;
    static boot::Session& s = []() -> boot::Session& {
        auto owned = std::make_unique<ScriptedDevice>();
        device = owned.get();
        auto* session = new boot::Session(std::move(owned), sink);
        session->codeImage.bytes.assign(image::FirmwareImage::kCapacity, 0x5A);
        return *session;
    }();
    device->feed(std::span(data + 2, size - 2));
    // The context holds atomics and cannot be assigned: make it anew in place.
    std::destroy_at(&s.ctx);
    std::construct_at(&s.ctx);
    s.progressPosition = 0;
    s.infoBlockAddress = s.imageBaseAddress = 0;
    s.selection = {chip, "fuzz", std::string(boot::kDefaultBaudText)};
    s.codeImage.size = imageSize;
    NullReport report;
    Check(s.link.OpenPort("fuzz", boot::ChipFor(chip).openingBaud) != 0);

    if (boot::GetInfo(s, report)) {
        Check(s.ctx.bootIdentity.size() <= boot::kIdentityBlockSize);
        Check(s.ctx.bootIdentity.find('\0') == std::string::npos);
        (void)boot::FamilyAccepted(chip, s.ctx.familyWord);
    }
    const boot::ImageKinds code{true, false, false};
    if (boot::Erase(s, report, code) == boot::EraseOutcome::Erased) {
        const boot::DownloadResult r = boot::DownloadImages(s, report, code, {}, {});
        // A written image moved the bar to its end.
        if (r.written) Check(s.progressPosition == imageSize / boot::kProgressUnit);
        if (boot::Verify(s, report) == boot::VerifyOutcome::Answered && s.ctx.verifyPassed) {
            // A pass needs a verify reply with status 0.
            Check(s.ctx.rxBuffer[boot::kReplyCodeByte] == boot::CMD_VERIFY &&
                  s.ctx.rxBuffer[boot::kReplyStatusByte] == 0);
        }
        (void)boot::RunApplication(s, report, boot::AfterRun::KeepPortOpen);
    }
    s.link.ClosePort();
    return 0;
}
