/*
 * Plays the chip's end of the serial line: host bytes enter through receive(), and replies wait in
 * a queue until takeOutput() collects them. In the boot loader a byte either belongs to a sync
 * probe or goes to the frame decoder; a complete frame runs its command in handleFrame(), and
 * sendReply() applies the configured faults before send() queues the result. Frames are decoded
 * only after a probe was answered, and a DTR pulse or reset() brings back the unsynced state.
 * Public methods take the mutex; the helpers behind them rely on it being held.
 */
#include "sim/chip_sim.h"

#include <algorithm>

#include "image/crc16.h"

namespace vesk::sim {

using boot::GetLe32;

namespace {

// Line garbage a chip may emit while it boots: bytes a UART reads from a
// line that settles (never the sync answer).
constexpr uint8_t kNoisePattern[] = {0x00, 0xF8, 0x80, 0xFE, 0xE0};
// One leading byte that is not read, then the 4-byte rate.
constexpr uint32_t kSetBaudPayload = 5;
constexpr uint32_t kWriteWordPayload = 8;
constexpr uint32_t kAddressBytes = 4;

}  // namespace

// ---- Memory ---------------------------------------------------------------

void ChipSim::Memory::write(uint32_t address, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        auto& page = pages_[at >> kPageBits];
        // A page is created at its first write and filled with 0xFF, so the bytes around a small
        // write read as erased.
        if (page.empty()) page.assign(size_t{1} << kPageBits, 0xFF);
        page[at & ((1u << kPageBits) - 1)] = bytes[i];
    }
    if (bytes.empty()) return;
    // Callers keep the range inside the 32-bit address space; a wrapped end would leave low_ and
    // high_ no longer spanning the data.
    const uint32_t last = address + static_cast<uint32_t>(bytes.size() - 1);
    low_ = std::min(low_.value_or(address), address);
    high_ = std::max(high_.value_or(last), last);
}

uint8_t ChipSim::Memory::read(uint32_t address) const {
    // find() adds no page for an address that was never written, as operator[] would.
    auto it = pages_.find(address >> kPageBits);
    return it == pages_.end() ? 0xFF : it->second[address & ((1u << kPageBits) - 1)];
}

void ChipSim::Memory::erase(uint32_t address, uint32_t length) {
    // The counter is 64 bits wide because a range ending at 0x100000000 would make a 32-bit one
    // wrap to 0 and loop forever.
    for (uint64_t at = address; at < uint64_t{address} + length; ++at) {
        auto it = pages_.find(static_cast<uint32_t>(at >> kPageBits));
        // Missing pages already read as 0xFF. low_ and high_ are left alone, so a later dump still
        // covers the erased bytes.
        if (it != pages_.end()) it->second[at & ((1u << kPageBits) - 1)] = 0xFF;
    }
}

void ChipSim::Memory::clear() {
    pages_.clear();
    low_.reset();
    high_.reset();
}

MemoryDump ChipSim::Memory::dump() const {
    MemoryDump out;
    if (!low_) return out;
    out.start = *low_;
    // The dump is one run from the lowest to the highest byte written, gaps included: 4 bytes at
    // 0x100 and 4 at 0x110 give 0x113 - 0x100 + 1 = 20 bytes, 12 of them 0xFF.
    out.bytes.resize(size_t{*high_} - *low_ + 1);
    for (size_t i = 0; i < out.bytes.size(); ++i)
        out.bytes[i] = read(*low_ + static_cast<uint32_t>(i));
    return out;
}

// ---- ChipSim --------------------------------------------------------------

ChipSim::ChipSim(ChipConfig config)
    : config_(std::move(config)),
      identity_(EffectiveIdentity(config_)),
      flashSizeCode_(EffectiveFlashSizeCode(config_)),
      flashSize_(FlashSizeBytes(flashSizeCode_)),
      openingBaud_(OpeningBaud(config_.chipType)),
      baud_(openingBaud_) {
    // A chip that needs a reset is running its application at power-on.
    mode_ = config_.needsReset ? Mode::App : Mode::Boot;
}

// Only the state of the conversation starts over. Flash, EEPROM, counters, frame numbering,
// noiseSent_ and unplugged_ live on, so per-frame faults keep counting across resets and noise is
// not repeated.
void ChipSim::restartBootLoader() {
    mode_ = Mode::Boot;
    baud_ = openingBaud_;
    synced_ = false;
    deaf_ = false;
    lastWasProbe_ = false;
    probesSinceSync_ = 0;
    decoder_.reset();
    pending_.clear();
}

void ChipSim::dtr(bool asserted) {
    std::lock_guard lock(mutex_);
    // Only changes of level act; repeating the same level does nothing. Asserting holds the chip
    // in reset and discards replies not yet collected, and releasing completes the pulse and
    // starts the boot loader.
    if (asserted && !dtrAsserted_) {
        mode_ = Mode::Reset;
        pending_.clear();
    } else if (!asserted && dtrAsserted_) {
        ++dtrPulses_;
        restartBootLoader();
    }
    dtrAsserted_ = asserted;
}

void ChipSim::reset() {
    std::lock_guard lock(mutex_);
    restartBootLoader();
    // With DTR still asserted the chip stays in reset, and the release in dtr() starts it.
    if (dtrAsserted_) mode_ = Mode::Reset;
}

std::vector<Output> ChipSim::takeOutput() {
    std::lock_guard lock(mutex_);
    std::vector<Output> out;
    // The swap empties the queue, so each output is handed over once, in the order it was queued.
    out.swap(pending_);
    return out;
}

void ChipSim::receive(std::span<const uint8_t> bytes, uint32_t hostBaud) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < bytes.size() && !unplugged_; ++i) {
        // Checked before the byte as well, so that "unplug:0" cuts the line before anything is
        // handled.
        if (unplugDue()) break;
        ++counters_.bytesReceived;
        // baud_ is compared anew for each byte: after a rate switch, the rest of the same call
        // still comes at the old rate and is ignored.
        if (mode_ != Mode::Boot || deaf_ || hostBaud != baud_) {
            ++counters_.bytesIgnored;
        } else {
            byteInBootLoader(bytes[i], i);
        }
        // With "unplug:10" the tenth byte still takes effect, but this check discards the reply it
        // may have caused.
        unplugDue();
    }
}

bool ChipSim::unplugDue() {
    for (const auto& fault : config_.faults) {
        // Ignored bytes count towards the limit too, and with several unplug faults the smallest
        // value decides.
        if (fault.kind == Fault::Kind::Unplug && counters_.bytesReceived >= fault.value) {
            // The line is gone: nothing more reaches the host either.
            unplugged_ = true;
            pending_.clear();
        }
    }
    return unplugged_;
}

void ChipSim::byteInBootLoader(uint8_t byte, size_t offset) {
    // The probe is answered while waiting for sync. Once synced, probes are
    // ignored, so a host whose read timed out just before a late answer came
    // does not find a second, stale answer in front of its next reply; only
    // after kResyncProbes probes with no frame between does the boot loader
    // take the host for lost and answer again.
    if (decoder_.idle() && byte == boot::SYNC_PROBE[0]) {
        // A probe is two of these bytes in a row. The idle check above keeps the same value inside
        // a frame from being taken for one.
        if (!lastWasProbe_) {
            lastWasProbe_ = true;
            return;
        }
        lastWasProbe_ = false;
        // An unsynced chip skips the count and answers at once. A synced one drops probes until
        // the count reaches kResyncProbes.
        if (synced_ && ++probesSinceSync_ < kResyncProbes) return;
        probesSinceSync_ = 0;
        // Garbage leaves synced_ false, so the host must probe again to get the real answer.
        // Without a noise fault the first probe falls through and is answered directly.
        if (!noiseSent_) {
            // A chip still settling answers its first probe with garbage only.
            noiseSent_ = true;
            std::vector<uint8_t> noise;
            for (const auto& fault : config_.faults) {
                if (fault.kind != Fault::Kind::Noise) continue;
                for (uint32_t k = 0; k < fault.value; ++k) {
                    // The pattern repeats every 5 bytes: a value of 7 sends all five, then 0x00
                    // and 0xF8.
                    noise.push_back(kNoisePattern[k % std::size(kNoisePattern)]);
                }
            }
            if (!noise.empty()) {
                send(std::move(noise), baud_, config_.latencyMs, offset);
                return;
            }
        }
        std::vector<uint8_t> answer(boot::SYNC_ANSWER.begin(), boot::SYNC_ANSWER.end());
        synced_ = true;
        ++counters_.syncAnswers;
        send(std::move(answer), baud_, config_.latencyMs, offset);
        return;
    }
    lastWasProbe_ = false;
    // Before sync nothing reaches the decoder, so a frame sent too early gets neither a reply nor
    // a number.
    if (!synced_) return;
    // The decoder keeps a running total, so only the growth caused by this byte is added.
    const uint64_t badBefore = decoder_.droppedFrames();
    auto frame = decoder_.push(byte);
    counters_.badFrames += decoder_.droppedFrames() - badBefore;
    if (frame) {
        probesSinceSync_ = 0;
        handleFrame(std::move(*frame), offset);
    }
}

void ChipSim::handleFrame(boot::Frame frame, size_t offset) {
    // Each complete frame takes a number, whatever its command, and a repeated frame takes a new
    // one. Faults are matched against this number.
    const uint32_t number = ++frameNumber_;
    ++counters_.framesReceived;
    frames_.push_back(ReceivedFrame{number, frame.command, frame.payload, baud_});
    const auto& payload = frame.payload;

    switch (frame.command) {
        case boot::CMD_GET_INFO: {
            std::array<uint8_t, boot::kIdentityBlockSize> block{};
            // A shorter identity is followed by zero bytes. The size code is stored after the copy
            // because a text that fills the block would otherwise overwrite it.
            std::copy_n(identity_.begin(), std::min(identity_.size(), block.size()), block.begin());
            block.back() = flashSizeCode_;
            sendReply(number, boot::BuildIdentityReply(block), offset);
            return;
        }
        case boot::CMD_SWITCH_115200:
        case boot::CMD_SET_BAUD: {
            uint32_t rate = 115200;
            uint8_t status = kStatusOk;
            if (frame.command == boot::CMD_SET_BAUD) {
                // The rate is little-endian in bytes 1 to 4: 00 C2 01 00 is 0x1C200 = 115200. A
                // wrong length becomes rate 0 and is rejected.
                rate = payload.size() == kSetBaudPayload ? GetLe32(&payload[1]) : 0;
                if (rate == 0) status = kStatusRejected;
            }
            // Queued before baud_ changes, so the reply still goes out at the old rate. The switch
            // happens even if a fault drops the reply.
            sendReply(number, boot::BuildStatusReply(frame.command, status), offset);
            if (status == kStatusOk) {
                baud_ = rate;
                for (const auto& fault : config_.faults) {
                    if (fault.kind == Fault::Kind::DeafAfterSwitch) deaf_ = true;
                }
            }
            return;
        }
        // Clears all flash whatever the payload says, and leaves the EEPROM alone. With info_
        // gone, verify fails until a new information block arrives.
        case boot::CMD_ERASE:
            flash_.clear();
            imageStart_.reset();
            blocksLow_.reset();
            info_.reset();
            sendReply(number, boot::BuildStatusReply(frame.command, kStatusOk), offset);
            return;
        case boot::CMD_ERASE_SECTOR: {
            uint8_t status = kStatusRejected;
            if (payload.size() == kAddressBytes) {
                // Any address inside a page selects that whole page; the mask needs
                // kEepromPageSize to be a power of two.
                const uint32_t page = GetLe32(payload.data()) & ~(kEepromPageSize - 1);
                eeprom_.erase(page, kEepromPageSize);
                status = kStatusOk;
            }
            sendReply(number, boot::BuildStatusReply(frame.command, status), offset);
            return;
        }
        case boot::CMD_WRITE:
            sendReply(number, boot::BuildStatusReply(frame.command, writeBlock(payload)), offset);
            return;
        case boot::CMD_WRITE_WORD: {
            // The highest address accepted is 0xFFFFFFFF - 3 = 0xFFFFFFFC, whose four bytes end
            // exactly at the top.
            uint8_t status = kStatusRejected;
            // A word may not run past the end of the address space.
            if (payload.size() == kWriteWordPayload &&
                GetLe32(payload.data()) <= UINT32_MAX - (kWriteWordPayload - kAddressBytes - 1)) {
                eeprom_.write(GetLe32(payload.data()), std::span(payload).subspan(kAddressBytes));
                ++counters_.eepromWords;
                status = kStatusOk;
            }
            sendReply(number, boot::BuildStatusReply(frame.command, status), offset);
            return;
        }
        case boot::CMD_VERIFY:
            sendReply(number, boot::BuildStatusReply(frame.command, verifyLocked()), offset);
            return;
        case boot::CMD_RUN: {
            sendReply(number, boot::BuildStatusReply(frame.command, kStatusOk), offset);
            const std::string text = "Hello from " + config_.chipType + " app\r\n";
            // Goes through send() directly, so faults do not touch the application's text and it
            // is not counted as a reply. From then on host bytes are ignored until a DTR pulse or
            // reset().
            send(std::vector<uint8_t>(text.begin(), text.end()), baud_, kAppStartDelayMs, offset);
            mode_ = Mode::App;
            decoder_.reset();
            return;
        }
        default:
            sendReply(number, boot::BuildStatusReply(boot::kReplyUnknownCommand, kStatusOk),
                      offset);
            return;
    }
}

uint8_t ChipSim::writeBlock(const std::vector<uint8_t>& payload) {
    if (payload.size() < kAddressBytes) return kStatusRejected;
    const uint32_t address = GetLe32(payload.data());
    const auto data = std::span(payload).subspan(kAddressBytes);
    // An information block is recognised by its length and magic alone. It is kept in info_ and
    // not written to flash, so its address is not checked against the flash size.
    if (data.size() == 16 &&
        std::equal(kInfoBlockMagic.begin(), kInfoBlockMagic.end(), data.begin())) {
        info_ = InfoBlock{address, GetLe32(&data[4]), GetLe32(&data[8]),
                          static_cast<uint16_t>(data[12] | (data[13] << 8))};
        // The code image is what was written since the last erase or
        // information block; a data image written after this one is not part of it.
        imageStart_ = blocksLow_;
        // Comes after the copy above: blocks at 0x2000 and 0x2100 make 0x2000 the image start, and
        // later blocks begin a new range without moving it.
        blocksLow_.reset();
        return kStatusOk;
    }
    // The sum is 64 bits wide so a high address cannot wrap past the check. With 64 KiB, 256 bytes
    // at 0xFF00 end at 0x10000 and fit; at 0xFF01 they are rejected.
    if (uint64_t{address} + data.size() > flashSize_) return kStatusRejected;
    flash_.write(address, data);
    ++counters_.writeBlocks;
    // Tracks the lowest address, so blocks may arrive in any order; an empty block does not count.
    if (!data.empty()) blocksLow_ = std::min(blocksLow_.value_or(address), address);
    return kStatusOk;
}

uint8_t ChipSim::verifyLocked() const {
    if (!info_ || info_->size == 0xFFFFFFFFu) return boot::kVerifyCodeLengthAllOnes;
    const uint32_t start = imageStart_.value_or(0);
    // Comes before the allocation, so a size sent by the host cannot ask for more memory than the
    // flash holds.
    if (uint64_t{start} + info_->size > flashSize_) return boot::kVerifyImageCheckFailed;
    std::vector<uint8_t> image(info_->size);
    // Bytes that were never written enter the CRC as 0xFF, like erased flash.
    for (uint32_t i = 0; i < info_->size; ++i) image[i] = flash_.read(start + i);
    return image::ImageCrc16(image) == info_->crc ? kStatusOk : boot::kVerifyImageCheckFailed;
}

void ChipSim::sendReply(uint32_t frameNumber, std::vector<uint8_t> reply, size_t offset) {
    uint32_t delayMs = config_.latencyMs;
    // A frame named by two corrupt faults is corrupted once: a second flip
    // would put the reply back as it was.
    bool corrupt = false;
    // Faults apply in the order they were configured, and several may hit the same reply.
    for (const auto& fault : config_.faults) {
        if (fault.frame != frameNumber) continue;
        switch (fault.kind) {
            case Fault::Kind::Drop:
                // Nothing is queued or counted as sent, but the command itself is carried out as
                // usual.
                return;
            case Fault::Kind::Corrupt:
                if (!corrupt) reply[1] ^= 0xFF;
                corrupt = true;
                break;
            case Fault::Kind::Short:
                // Half is rounded down, so 7 bytes become 3, but at least one byte is kept.
                reply.resize(std::max<size_t>(1, reply.size() / 2));
                break;
            case Fault::Kind::Delay:
                // Delays add up: latency 5 with delays of 250 and 100 gives 355 ms.
                delayMs += fault.value;
                break;
            case Fault::Kind::Status:
                // A reply already cut to three bytes or fewer has no status byte left to replace.
                if (reply.size() > 3) reply[3] = static_cast<uint8_t>(fault.value);
                break;
            default:
                break;
        }
    }
    ++counters_.repliesSent;
    send(std::move(reply), baud_, delayMs, offset);
}

void ChipSim::send(std::vector<uint8_t> bytes, uint32_t baud, uint32_t delayMs, size_t offset) {
    counters_.bytesSent += bytes.size();
    // Nothing is timed here: the rate, the delay and the index of the triggering byte within its
    // receive() call travel with the bytes, for whoever collects them.
    pending_.push_back(Output{std::move(bytes), baud, delayMs, offset});
}

uint32_t ChipSim::currentBaud() const {
    std::lock_guard lock(mutex_);
    return baud_;
}
bool ChipSim::synced() const {
    std::lock_guard lock(mutex_);
    return synced_;
}
bool ChipSim::inBootLoader() const {
    std::lock_guard lock(mutex_);
    return mode_ == Mode::Boot;
}
bool ChipSim::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}
uint32_t ChipSim::dtrPulses() const {
    std::lock_guard lock(mutex_);
    return dtrPulses_;
}
ChipCounters ChipSim::counters() const {
    std::lock_guard lock(mutex_);
    // Returned by value, as in the other getters, so the caller holds a snapshot that later
    // traffic does not change.
    return counters_;
}
std::vector<ReceivedFrame> ChipSim::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}
std::optional<InfoBlock> ChipSim::infoBlock() const {
    std::lock_guard lock(mutex_);
    return info_;
}
MemoryDump ChipSim::flash() const {
    std::lock_guard lock(mutex_);
    return flash_.dump();
}
MemoryDump ChipSim::eeprom() const {
    std::lock_guard lock(mutex_);
    return eeprom_.dump();
}
uint8_t ChipSim::flashByte(uint32_t address) const {
    std::lock_guard lock(mutex_);
    return flash_.read(address);
}
uint8_t ChipSim::verifyStatus() const {
    std::lock_guard lock(mutex_);
    // Gives the status a verify command would get now, without using a frame number or meeting a
    // fault.
    return verifyLocked();
}

}  // namespace vesk::sim
