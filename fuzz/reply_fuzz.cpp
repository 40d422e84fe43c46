// The chip's side of the line is outside input too: every byte the host reads
// comes from here. A connect (identity reply), then erase, download, verify
// and run read their replies from the fuzz input; whatever arrives, nothing
// may crash, the identity stays inside its block, and no step may report
// success for a reply that does not accept it.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/chip_text.h"
#include "boot/download.h"
#include "boot/operations.h"
#include "boot/session.h"
#include "fuzz/fuzz_check.h"
#include "tests/link/scripted_serial_device.h"
#include "tests/quiet_sink.h"

namespace {

using namespace vesk;

struct NullReport : boot::BootReport {
    void say(boot::ReportLevel level, std::string_view text) override {
        if (level == boot::ReportLevel::Box) Check(!text.empty());
    }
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
    // The port's incoming bytes are the fuzz input; once they are used up
    // the line hangs up, so no read waits out its time limit.
    using test_support::ScriptedSerialDevice;
    static ScriptedSerialDevice* device = nullptr;
    static boot::Session& s = []() -> boot::Session& {
        auto owned = std::make_unique<ScriptedSerialDevice>(ScriptedSerialDevice::AtEnd::HangUp);
        device = owned.get();
        auto* session = new boot::Session(std::move(owned), sink);
        session->codeImage.bytes.assign(image::FirmwareImage::kCapacity, 0x5A);
        return *session;
    }();
    device->feed(std::span(data + 2, size - 2));
    s.ctx = {};
    s.progressPosition = 0;
    const boot::ConnectedChip connected{chip};
    s.codeImage.size = imageSize;
    NullReport report;
    Check(s.link.Open("fuzz", boot::ChipFor(chip).openingBaud) == 0);

    if (boot::GetInfo(s, report)) {
        // Every byte of the block at most becomes "\xNN"; what comes out is
        // safe text already.
        Check(s.ctx.bootIdentity.size() <= 4 * boot::kIdentityBlockSize);
        Check(s.ctx.bootIdentity.find('\0') == std::string::npos);
        Check(boot::ChipText(s.ctx.bootIdentity) == s.ctx.bootIdentity);
        (void)boot::FamilyAccepted(chip, s.ctx.familyWord);
    }
    const boot::ImageKinds code{true, false, false};
    if (boot::Erase(s, report, connected, code) == boot::EraseOutcome::Erased) {
        const boot::DownloadResult r = boot::DownloadImages(s, report, connected, code, {}, {});
        // A written image moved the bar to its end.
        if (r.written) Check(s.progressPosition == imageSize / boot::kProgressUnit);
        if (boot::Verify(s, report) == boot::VerifyOutcome::Passed) {
            // A pass needs a verify reply with status 0.
            Check(s.ctx.rxBuffer[boot::kReplyCodeByte] == boot::CMD_VERIFY &&
                  s.ctx.rxBuffer[boot::kReplyStatusByte] == 0);
        }
        (void)boot::RunApplication(s, report, boot::AfterRun::KeepPortOpen);
    }
    s.link.ClosePort();
    return 0;
}
