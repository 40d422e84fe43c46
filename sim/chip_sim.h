#pragma once
// The boot loader in software, without any transport: bytes the host sent go
// in through receive(), the chip's answers come out of takeOutput() tagged
// with the line rate they are sent at and the pause before them. Transports
// (SimDevice in process, PtyServer on a pty) model the wire. Thread-safe.
//
// Behaviour in short:
// - After reset the boot loader listens at the chip's opening baud and
//   answers only the sync probe 7E 7E with AA BB; bytes sent at any other
//   rate are line garbage and ignored. Once synced it decodes frames and
//   ignores further probes, unless kResyncProbes come with no frame between
//   (the host evidently lost the answer): then it answers once more.
// - CMD_SWITCH_115200 / CMD_SET_BAUD: the reply goes out at the old rate,
//   then the chip listens only at the new one.
// - Flash is sparse over [0, 8192 << flashSizeCode), erased = 0xFF. CMD_WRITE
//   stores blocks there; a block outside the flash or a payload without a
//   full address gets status 0x01 and is not stored. The 20-byte write whose
//   data starts EF 77 AA 55 is the information block: the boot loader keeps
//   it as a record of its own (any address) and not as flash bytes, so the
//   flash holds exactly the image.
// - CMD_VERIFY: the image starts at the lowest address of the data blocks
//   written between the last erase (or earlier information block) and the
//   information block: a code download sends its blocks, then the block; a
//   data image written after it is not part of the code image (0 when no
//   block came first). Status 0x04 when no information block
//   was written or its size reads 0xFFFFFFFF; 0x02 when the image would run
//   past the flash or its CRC-16/X-25 differs from the block's; else 0.
// - CMD_RUN: status 0, then the application prints "Hello from <TYPE> app\r\n"
//   and the chip has left the boot loader (silent) until the next reset.
// - A reset (DTR pulse or reset()) restarts the boot loader: unsynced, at the
//   opening baud; flash and EEPROM are kept. A chip with needsReset starts in
//   its application and so answers sync only after a reset.
// - Writes overwrite (no 1-to-0 programming rule), so a rewrite without erase
//   still verifies.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "sim/chip_config.h"

namespace vesk::sim {

// One stretch of bytes the chip sends.
struct Output {
    std::vector<uint8_t> bytes;
    uint32_t baud = 0;     // line rate the bytes are sent at
    uint32_t delayMs = 0;  // pause before the first byte (latency, delay faults, app start)
    // Index, within the receive() call that produced this output, of the byte
    // that completed the request: the wire model starts the reply once that
    // byte has arrived.
    size_t triggerOffset = 0;
};

struct ReceivedFrame {
    uint32_t number = 0;  // 1-based, as the faults count
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    uint32_t baud = 0;
};

struct InfoBlock {
    uint32_t address = 0;  // where the host wrote it
    uint32_t runAddress = 0;
    uint32_t size = 0;
    uint16_t crc = 0;
};

// A memory range from its lowest to its highest written byte; gaps read 0xFF.
struct MemoryDump {
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
};

struct ChipCounters {
    uint64_t bytesReceived = 0;  // every byte the host sent, at any rate
    uint64_t bytesIgnored = 0;   // wrong rate, held in reset, application running, deaf
    uint64_t framesReceived = 0;
    uint64_t badFrames = 0;  // end byte not 0x55
    uint64_t syncAnswers = 0;
    uint64_t repliesSent = 0;
    uint64_t bytesSent = 0;
    uint64_t writeBlocks = 0;  // data blocks stored (information block not counted)
    uint64_t eepromWords = 0;
};

inline constexpr uint8_t kStatusOk = 0x00;
inline constexpr uint8_t kStatusRejected = 0x01;  // bad payload or address outside the flash
inline constexpr uint32_t kEepromPageSize = 512;  // CMD_ERASE_SECTOR erases one page
inline constexpr uint32_t kAppStartDelayMs = 20;  // between the run reply and the app's text
inline constexpr uint32_t kResyncProbes = 16;
inline constexpr std::array<uint8_t, 4> kInfoBlockMagic{0xEF, 0x77, 0xAA, 0x55};

class ChipSim {
public:
    explicit ChipSim(ChipConfig config);

    // Bytes the host sent at `hostBaud`.
    void receive(std::span<const uint8_t> bytes, uint32_t hostBaud);
    // DTR line: asserted holds the chip in reset; the release after an
    // assertion is one pulse and restarts the boot loader.
    void dtr(bool asserted);
    // Reset without a DTR line (power cycle): restarts the boot loader.
    void reset();
    // Everything the chip has sent since the last call, in order.
    std::vector<Output> takeOutput();

    const ChipConfig& config() const { return config_; }
    std::string identity() const { return identity_; }
    uint8_t flashSizeCode() const { return flashSizeCode_; }
    uint64_t flashSize() const { return flashSize_; }
    uint32_t openingBaud() const { return openingBaud_; }

    uint32_t currentBaud() const;
    bool synced() const;
    bool inBootLoader() const;  // false while held in reset or running the application
    bool unplugged() const;     // the unplug fault has fired: transports hang up
    uint32_t dtrPulses() const;
    ChipCounters counters() const;
    std::vector<ReceivedFrame> frames() const;
    std::optional<InfoBlock> infoBlock() const;
    MemoryDump flash() const;
    MemoryDump eeprom() const;
    uint8_t flashByte(uint32_t address) const;
    // Status the next CMD_VERIFY would report.
    uint8_t verifyStatus() const;

private:
    enum class Mode { Boot, Reset, App };
    // Sparse byte store over the 32-bit space in 4 KiB pages, erased = 0xFF.
    class Memory {
    public:
        void write(uint32_t address, std::span<const uint8_t> bytes);
        uint8_t read(uint32_t address) const;
        void erase(uint32_t address, uint32_t length);
        void clear();
        MemoryDump dump() const;

    private:
        static constexpr uint32_t kPageBits = 12;
        std::map<uint32_t, std::vector<uint8_t>> pages_;
        std::optional<uint32_t> low_, high_;  // lowest and highest byte written
    };

    void restartBootLoader();
    bool unplugDue();
    void byteInBootLoader(uint8_t byte, size_t offset);
    void handleFrame(boot::Frame frame, size_t offset);
    void sendReply(uint32_t frameNumber, std::vector<uint8_t> reply, size_t offset);
    void send(std::vector<uint8_t> bytes, uint32_t baud, uint32_t delayMs, size_t offset);
    uint8_t writeBlock(const std::vector<uint8_t>& payload);
    uint8_t verifyLocked() const;

    const ChipConfig config_;
    const std::string identity_;
    const uint8_t flashSizeCode_;
    const uint64_t flashSize_;
    const uint32_t openingBaud_;

    mutable std::mutex mutex_;
    Mode mode_ = Mode::Boot;
    uint32_t baud_;
    bool synced_ = false;
    bool deaf_ = false;
    bool unplugged_ = false;
    bool noiseSent_ = false;
    bool dtrAsserted_ = false;
    bool lastWasProbe_ = false;
    uint32_t dtrPulses_ = 0;
    uint32_t probesSinceSync_ = 0;
    uint32_t frameNumber_ = 0;
    boot::FrameDecoder decoder_;
    Memory flash_;
    Memory eeprom_;
    std::optional<uint32_t> imageStart_;  // latched by the information block
    std::optional<uint32_t> blocksLow_;   // lowest block since erase or information block
    std::optional<InfoBlock> info_;
    std::vector<ReceivedFrame> frames_;
    std::vector<Output> pending_;
    ChipCounters counters_;
};

}  // namespace vesk::sim
