// vesk-chipsim: one simulated chip on a pty, for tests, benchmarks and demos.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "sim/chip_sim.h"
#include "sim/messages.h"
#include "sim/pty_server.h"

namespace {

using namespace vesk::sim;

// A bad command line, chip type or fault exits with 2. A port that cannot start or a dump that
// cannot be written exits with 1.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

// FILE holds the bytes from the lowest to the highest written address,
// FILE.map that first address in hex (empty when nothing was written).
bool WriteDump(const MemoryDump& dump, const std::string& path, std::string& error) {
    // A failed open sets the stream's error state, which lasts until the check at the end, so no
    // separate test is needed here.
    std::ofstream bytes(path, std::ios::binary | std::ios::trunc);
    bytes.write(reinterpret_cast<const char*>(dump.bytes.data()),
                static_cast<std::streamsize>(dump.bytes.size()));
    std::ofstream map(path + ".map", std::ios::trunc);
    if (!dump.bytes.empty()) {
        // The text takes 12 bytes with its terminator: "0x", eight digits, a newline and the null.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X\n", dump.start);
        map << text;
    }
    // Closing flushes what is still buffered, so the check must come after it to catch errors such
    // as a full disk.
    bytes.close();
    map.close();
    if (!bytes || !map) {
        error = path;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{messages::kAppDescription, "vesk-chipsim"};
    ChipConfig config;
    // -1 means the option was not given, and the default in config then stays. The range 0 to 254
    // keeps given values distinct from it and within uint8_t.
    int flashSizeCode = -1;
    std::vector<std::string> faultTexts;
    std::string dumpPath;
    std::string name;
    app.add_option("--chip", config.chipType, "MCU type, for example KT470xP")->required();
    app.add_option("--identity", config.identity, "identity text the boot loader reports");
    app.add_option("--flash-size-code", flashSizeCode, "flash holds 8192 << N bytes")
        ->check(CLI::Range(0, 254));
    app.add_flag("--needs-reset", config.needsReset, "answer sync only after a reset");
    app.add_option("--latency-ms", config.latencyMs, "delay before every reply (adapter latency)");
    app.add_option("--fault", faultTexts,
                   "drop:N corrupt:N short:N delay:N:MS status:N:HEX noise:BYTES deaf-after-switch "
                   "unplug:BYTES");
    app.add_option("--dump-flash", dumpPath,
                   "on exit write the flash to FILE (and FILE.map, FILE.eeprom)");
    app.add_option("--name", name, "name of the port in the virtual-port folder");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help also arrives as a ParseError, but exit() returns 0 for it. Every other parse error
        // becomes kExitUsage, whatever code CLI11 gives it.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    if (!IsKnownChipType(config.chipType)) {
        std::cerr << messages::kUnknownChip << config.chipType << "\"; " << messages::kKnownChips;
        for (const auto& type : KnownChipTypes()) std::cerr << ' ' << type;
        std::cerr << '\n';
        return kExitUsage;
    }
    if (flashSizeCode >= 0) config.flashSizeCode = static_cast<uint8_t>(flashSizeCode);
    for (const auto& faultText : faultTexts) {
        std::string error;
        auto fault = ParseFault(faultText, error);
        if (!fault) {
            std::cerr << error << '\n';
            return kExitUsage;
        }
        config.faults.push_back(*fault);
    }

    // Signals are taken by sigwait below, never by a handler: block them
    // before the serving thread starts so it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With the default action, output to a closed pipe would end the process before the port is
    // unregistered and the dump written.
    signal(SIGPIPE, SIG_IGN);

    // The server keeps a reference to the chip, so the chip is declared first and destroyed last.
    ChipSim chip(config);
    PtyServer server(chip, {.name = name, .portDir = {}, .registerPort = true});
    std::string error;
    if (server.start(error) != 0) {
        std::cerr << messages::kPtyFailed << error << '\n';
        return kExitFailure;
    }
    // The flush lets a program reading through a pipe get the path at once. The port is already
    // registered and served by then.
    std::cout << server.devicePath() << std::endl;
    std::cerr << messages::kServing << config.chipType << messages::kServingOn
              << server.devicePath() << messages::kRegisteredAs << server.registrationPath()
              << std::endl;

    for (;;) {
        int s = 0;
        if (sigwait(&signals, &s) != 0) continue;
        if (s == SIGUSR1) {
            // This runs while the serving thread may be feeding the chip, and relies on ChipSim
            // being thread-safe.
            server.resetChip();
            continue;
        }
        break;
    }
    // Joining the serving thread first means no host byte can change the memories between the two
    // dumps.
    server.stop();

    if (!dumpPath.empty()) {
        // For the path "out" this writes out, out.map, out.eeprom and out.eeprom.map. If the flash
        // dump fails, the EEPROM dump is not tried.
        if (!WriteDump(chip.flash(), dumpPath, error) ||
            !WriteDump(chip.eeprom(), dumpPath + ".eeprom", error)) {
            std::cerr << messages::kDumpFailed << error << '\n';
            return kExitFailure;
        }
    }
    return 0;
}
