#pragma once
// The reason lines that follow a failure's own texts (BootReport::reason):
// which command, what the link or the chip said, how long it was waited for.

#include <cstdint>
#include <cstdio>
#include <string>

#include "boot/boot_protocol.h"
#include "link/serial_link.h"

namespace vesk::boot {

// A reason or refusal text from one of boot_messages.h's printf patterns, cut at
// 511 bytes.
template <typename... Args>
std::string FormatReason(const char* pattern, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// "command 0xD7 (block write)".
std::string CommandText(uint8_t command);

// What a failed transfer ran into: "error 5, Input/output error", or that the
// wait ran out.
std::string TransferText(const link::Transfer& transfer);

// An exchange whose frame did not go out (`write` failed) or whose reply did
// not come whole (`read`, `expected` bytes waited for `waitMs`).
std::string NotSentReason(uint8_t command, const link::Transfer& write);
std::string NoReplyReason(uint8_t command, const link::Transfer& read, uint32_t expected,
                          uint32_t waitMs);

// A reply to a write of `command` at `address` that does not accept it.
std::string BlockRefusedReason(uint8_t command, uint32_t address, const Reply& reply);
// A reply to an erase or a verify that does not accept it.
std::string RefusedReason(uint8_t command, const Reply& reply);
// The chip's identity, which `chipType` does not accept.
std::string IdentityRejectedReason(const std::string& identity, const std::string& chipType);
// The sync probes stopped: the port failed under them.
std::string ProbeFailedReason(const link::Transfer& transfer);

// After a failed open of `portName` with `error` (and the failure's own
// message): why it did not open, as the link explains the errno.
void ReportOpenFailureReasons(const Session& session, BootReport& report,
                              const std::string& portName, int error);

}  // namespace vesk::boot
