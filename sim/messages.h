/*
 * Keeps the texts as constants, several of them fragments that the caller joins around a value, so
 * their end spaces and open quotes matter.
 */
#pragma once
// Texts the simulator and vesk-chipsim show to their user (UTF-8).

namespace vesk::sim::messages {

// The help of --fault in main lists the same forms, so a new fault kind must be added in both
// places.
inline constexpr const char* kFaultSyntax =
    "expected drop:N, corrupt:N, short:N, delay:N:MS, status:N:HEX, noise:BYTES, "
    "deaf-after-switch or unplug:BYTES";
inline constexpr const char* kBadFault = "bad fault \"";
// The quote opened here is closed by main after the type.
inline constexpr const char* kUnknownChip = "unknown chip type \"";
inline constexpr const char* kKnownChips = "known chip types:";
inline constexpr const char* kPtyFailed = "cannot start the simulated port: ";
inline constexpr const char* kDumpFailed = "cannot write the flash dump: ";
inline constexpr const char* kFrameIndexZero = "frame numbers count from 1";
inline constexpr const char* kAppDescription =
    "Simulated chip with a serial boot loader, served on a pseudo-terminal. Prints the port's "
    "device path as its first line, runs until SIGTERM or SIGINT; SIGUSR1 resets the chip.";
inline constexpr const char* kServing = "serving ";
inline constexpr const char* kServingOn = " on ";
inline constexpr const char* kRegisteredAs = ", registered as ";

}  // namespace vesk::sim::messages
