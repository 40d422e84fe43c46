#pragma once
// The protocol state of one connection: the exchange's frame and reply
// buffers, what the chip last reported about itself, and the connection
// attempts' header values. Only an exchange touches txFrame and rxBuffer,
// and only while it holds the session's exchange mutex; what a reply says
// leaves the exchange as a Reply value (boot_protocol.h) that owns its bytes.

#include <array>
#include <cstdint>
#include <string>

namespace vesk::boot {

struct BootContext {
    // Exchange storage: the frame going out and the reply coming in.
    std::array<uint8_t, 512> txFrame{};
    std::array<uint8_t, 4096> rxBuffer{};

    // What the chip reported about itself at the last identity query.
    std::string bootIdentity;
    std::string familyWord;
    uint8_t flashSizeCode = 0;

    // Connection attempts since start, for the status-log header.
    int32_t chipCount = 0;
    std::string chipCountLine;
};

}  // namespace vesk::boot
