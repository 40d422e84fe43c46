/*
 * Cuts the loaded images into addressed blocks and sends them one command at a time, going on only
 * when the chip has accepted the last one. DownloadImages runs the selected writers from a table;
 * each walks BlockLayout, moves the bar and hands its bytes to Send. The WriteOutcome of Send
 * passes back up unchanged, and the first one other than Written ends the run. The session carries
 * both the images and the bar position, so a run starts by setting that position to 0.
 */
#include "boot/download.h"

#include <algorithm>
#include <string>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/reasons.h"

namespace vesk::boot {
namespace {

constexpr size_t kAddressBytes = 4;
constexpr uint8_t kErasedByte = 0xFF;

// An empty hook means nobody can stop the download; calling an empty std::function would throw.
bool StopRequested(const DownloadHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

// The division drops what is left of each block: 240 bytes move the bar by 15, a last block of 100
// by 6, one of 10 not at all. DownloadImages makes up the difference at the end.
void Advance(Session& session, const DownloadHooks& hooks, uint32_t blockLength) {
    const uint32_t position = session.progressPosition += blockLength / kProgressUnit;
    if (hooks.progressPosition) hooks.progressPosition(position);
}

// Never reads past the image buffer, whatever size claims.
uint32_t UsableSize(const image::FirmwareImage& image) {
    return static_cast<uint32_t>(std::min<size_t>(image.size, image.bytes.size()));
}

// One command whose payload is an address and bytes; written only when the
// chip answered it with its own code and status 0.
WriteOutcome Send(Session& session, BootReport& report, uint8_t command, uint32_t address,
                  std::span<const uint8_t> bytes) {
    // Holds the address and at most kBlockBytes bytes, so `bytes` must not be longer: callers pass
    // a block of up to 240, the 16-byte information block or a 4-byte word. Only the filled part
    // is sent.
    std::array<uint8_t, kAddressBytes + kBlockBytes> payload;
    PutLe32(payload.data(), address);
    std::copy(bytes.begin(), bytes.end(), payload.begin() + kAddressBytes);
    const auto reply =
        SendFrame(session, report,
                  RequestFor(command, std::span(payload.data(), kAddressBytes + bytes.size())));
    // Without a reply there is nothing to word a refusal from, so no reason is added here.
    if (!reply) return WriteOutcome::LinkFailed;
    if (ReplyAccepts(*reply, command)) return WriteOutcome::Written;
    report.reason(BlockRefusedReason(command, address, *reply));
    return WriteOutcome::Rejected;
}

// Passes everything on but the reasons, which wait until flush(): a failed
// image's reason belongs after its result word and the line end.
class ReasonsAfterLine : public BootReport {
public:
    explicit ReasonsAfterLine(BootReport& inner) : inner_(inner) {}
    void say(ReportLevel level, std::string_view text) override {
        if (level == ReportLevel::Reason) {
            // Copied into a string, because the view need not outlive this call and the text waits
            // until flush().
            held_.emplace_back(text);
        } else {
            inner_.say(level, text);
        }
    }
    void refusedAt(std::string_view name, unsigned line) override { inner_.refusedAt(name, line); }
    // Passes the reasons on in the order they came. Any still held when the object ends are lost,
    // so flush() must be the last step of a run.
    void flush() {
        for (const auto& line : held_) inner_.reason(line);
        held_.clear();
    }

private:
    BootReport& inner_;
    std::vector<std::string> held_;
};

WriteOutcome WriteBlocks(Session& session, BootReport& report, const DownloadHooks& hooks,
                         const image::FirmwareImage& image) {
    for (const Block& block : BlockLayout(image.startAddress, UsableSize(image))) {
        // Asked before the bar moves, so a cancelled block is not counted; blocks already sent
        // stay written.
        if (StopRequested(hooks)) return WriteOutcome::Cancelled;
        Advance(session, hooks, block.length);
        // Stays inside the buffer because the layout was made from UsableSize, not from the
        // image's own size field.
        const auto bytes = std::span(image.bytes).subspan(block.offset, block.length);
        const WriteOutcome outcome = Send(session, report, CMD_WRITE, block.address, bytes);
        if (outcome != WriteOutcome::Written) return outcome;
    }
    return WriteOutcome::Written;
}

}  // namespace

// For 500 bytes at 0x08000000 the offsets are 0, 240 and 480 and the lengths 240, 240 and 20; the
// last block goes to 0x080001E0.
std::vector<Block> BlockLayout(uint32_t start, uint32_t size) {
    std::vector<Block> blocks;
    blocks.reserve(size / kBlockBytes + 1);
    for (uint32_t offset = 0; offset < size; offset += kBlockBytes) {
        blocks.push_back({start + offset, offset, std::min(size - offset, kBlockBytes)});
    }
    return blocks;
}

std::array<uint8_t, kInfoBlockBytes> InfoBlock(const image::FirmwareImage& code,
                                               uint32_t imageBaseAddress) {
    // The braces zero the block, which is what leaves bytes 14 and 15 at 0.
    std::array<uint8_t, kInfoBlockBytes> block{};
    std::copy(kInfoBlockMagic.begin(), kInfoBlockMagic.end(), block.begin());
    PutLe32(&block[4], code.startAddress + imageBaseAddress);
    PutLe32(&block[8], code.size);
    // Low byte first: a CRC of 0x1234 is stored as 34 12.
    block[12] = static_cast<uint8_t>(code.crc);
    block[13] = static_cast<uint8_t>(code.crc >> 8);
    return block;
}

WriteOutcome DownloadCodeImage(Session& session, BootReport& report, const ConnectedChip& chip,
                               const DownloadHooks& hooks) {
    // The information block goes last, so a download that fails or is stopped among the blocks
    // never sends it.
    const WriteOutcome blocks = WriteBlocks(session, report, hooks, session.codeImage);
    if (blocks != WriteOutcome::Written) return blocks;
    // WriteBlocks asks only before its own blocks; this covers the command that follows them, also
    // when the image is empty.
    if (StopRequested(hooks)) return WriteOutcome::Cancelled;
    const auto info = InfoBlock(session.codeImage, chip.addresses.imageBaseAddress);
    return Send(session, report, CMD_WRITE, chip.addresses.infoBlockAddress, info);
}

// The chip is not needed here; the parameter keeps the signature the step table calls through.
WriteOutcome DownloadDataImage(Session& session, BootReport& report, const ConnectedChip&,
                               const DownloadHooks& hooks) {
    return WriteBlocks(session, report, hooks, session.dataImage);
}

WriteOutcome DownloadEepromImage(Session& session, BootReport& report, const ConnectedChip& chip,
                                 const DownloadHooks& hooks) {
    const image::FirmwareImage& image = session.dataImage;
    const bool hasEeprom = ChipFor(chip.chipType).hasEeprom;
    // Runs beside block.address because the mask changes it: a start of 0x8C00 puts the first
    // block at 0x0C00 and the second at 0x0CF0.
    uint32_t address = image.startAddress;
    for (const Block& block : BlockLayout(image.startAddress, UsableSize(image))) {
        Advance(session, hooks, block.length);
        // Without an EEPROM the loop only moves the bar, and the outcome is still Written.
        if (!hasEeprom) continue;
        // The following blocks continue from the masked address.
        address &= kEepromAddressMask;
        for (uint32_t k = 0; k < block.length; k += kEepromWordBytes) {
            if (StopRequested(hooks)) return WriteOutcome::Cancelled;
            std::array<uint8_t, kEepromWordBytes> word;
            // A word always goes out whole, so bytes the image does not supply are sent as 0xFF.
            word.fill(kErasedByte);
            const size_t from = size_t{block.offset} + k;
            // The subtraction cannot wrap, since `from` lies below UsableSize and so inside the
            // buffer. A 6-byte buffer gives a second word of two image bytes and FF FF.
            const size_t take = std::min<size_t>(kEepromWordBytes, image.bytes.size() - from);
            std::copy_n(image.bytes.begin() + static_cast<ptrdiff_t>(from), take, word.begin());
            const WriteOutcome outcome = Send(session, report, CMD_WRITE_WORD, address + k, word);
            if (outcome != WriteOutcome::Written) return outcome;
        }
        address += block.length;
    }
    return WriteOutcome::Written;
}

DownloadResult DownloadImages(Session& session, BootReport& windowReport, const ConnectedChip& chip,
                              ImageKinds kinds, UnusableImages unusable,
                              const DownloadHooks& hooks) {
    ReasonsAfterLine report(windowReport);
    // 64 bits, so the sum of two image sizes cannot wrap.
    uint64_t total = kinds.code ? session.codeImage.size : 0;
    // Data and EEPROM both come from dataImage, so it counts once.
    if (kinds.data || kinds.eeprom) total += session.dataImage.size;
    const auto high = static_cast<uint32_t>(total / kProgressUnit);
    if (hooks.progressRange) hooks.progressRange(high);
    session.progressPosition = 0;
    if (hooks.progressPosition) hooks.progressPosition(0);

    // One row per image, in sending order. The EEPROM row takes the data image's unusable flag,
    // and needs no showLog of its own because the one after the line end follows at once.
    struct Step {
        bool selected;
        bool unusable;
        WriteOutcome (*write)(Session&, BootReport&, const ConnectedChip&, const DownloadHooks&);
        std::string_view ok;
        std::string_view fail;
        bool showAfterOk;
    };
    const Step steps[] = {
        {kinds.code, unusable.code, DownloadCodeImage, msg::kCodeOk, msg::kCodeFail, true},
        {kinds.data, unusable.data, DownloadDataImage, msg::kDataOk, msg::kDataFail, true},
        {kinds.eeprom, unusable.data, DownloadEepromImage, msg::kEepromOk, msg::kEepromFail, false},
    };
    DownloadResult result{true, WriteOutcome::Written};
    for (const Step& step : steps) {
        if (!step.selected) continue;
        const WriteOutcome outcome =
            step.unusable ? WriteOutcome::NotSent : step.write(session, report, chip, hooks);
        if (outcome != WriteOutcome::Written) {
            report.appendLog(step.fail);
            result = {false, outcome};
            // Images after the failed one are not tried.
            break;
        }
        report.appendLog(step.ok);
        if (step.showAfterOk) report.showLog();
    }
    // Blocks whose length is not a multiple of 16 leave the bar short of its end.
    if (result.written && session.progressPosition < high) {
        // Code and data of 250 bytes each give a range of 500 / 16 = 31, but their blocks move the
        // bar by 15 + 0 + 15 + 0 = 30.
        session.progressPosition = high;
        if (hooks.progressPosition) hooks.progressPosition(high);
    }
    report.appendLog(msg::kLineEnd);
    report.showLog();
    // Only now is the log line complete, so the held reasons can follow it.
    report.flush();
    return result;
}

}  // namespace vesk::boot
