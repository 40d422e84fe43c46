#pragma once
// The protocol state of one connection: the storage of the exchange in
// progress, what the chip last reported about itself, and the connection
// attempts' header values. What a reply says travels as a Reply value
// (boot_protocol.h); only the exchange touches txFrame and rxBuffer.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace vesk::boot {

struct BootContext {
    // Exchange storage.
    std::array<uint8_t, 512> txFrame{};
    std::array<uint8_t, 4096> rxBuffer{};
    // The command the next SendStaged sends.
    std::array<uint8_t, 512> stagedPayload{};
    uint8_t stagedCommand = 0;
    int32_t stagedLength = 0;

    // What the chip reported: its identity, and the verdict of the last verify.
    std::string bootIdentity;
    std::string familyWord;
    uint8_t flashSizeCode = 0;
    std::atomic<int32_t> verifyPassed{0};

    // The DTR box: reset the chip through DTR at the next connect.
    std::atomic<int32_t> dtrReset{0};

    // Connection attempts since start, for the status-log header.
    int32_t chipCount = 0;
    std::string chipCountLine;
};

}  // namespace vesk::boot
