#pragma once
// The protocol state of one connection: buffers of the exchange in progress
// and what the last identity reply said.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace vesk::boot {

struct BootContext {
    std::array<uint8_t, 512> txFrame{};
    std::array<uint8_t, 4096> rxBuffer{};
    std::array<uint8_t, 512> stagedPayload{};
    uint8_t stagedCommand = 0;
    int32_t stagedLength = 0;

    std::atomic<int32_t> verifyPassed{0};
    std::atomic<int32_t> dtrReset{0};
    std::atomic<int32_t> connectionClosed{1};

    std::string bootIdentity;
    std::string familyWord;
    uint8_t flashSizeCode = 0;

    int32_t chipCount = 0;
    std::string chipCountLine;

    std::atomic<int32_t> autoDownloadActive{0};
    std::atomic<int32_t> downloadDone{0};
};

}  // namespace vesk::boot
