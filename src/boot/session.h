#pragma once
// Everything one connection to one chip needs, in one object: the serial
// link, the protocol state, the connection's state, the two images, the
// progress counter and the connect-time values. The GUI holds one; the
// command line may hold several and program chips side by side. What a
// window's workflow needs besides (Auto Download's progress) stays with the
// window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "boot/boot_context.h"
#include "boot/connection_state.h"
#include "image/firmware_image.h"
#include "link/serial_link.h"

namespace vesk::boot {

// The choices of one Open: chip type, port name (entry up to its first blank)
// and baud text.
struct ChipSelection {
    std::string chipType;
    std::string portName;
    std::string baudText;
};

struct Session {
    explicit Session(std::unique_ptr<link::SerialDevice> device,
                     link::DiagnosticSink& sink = link::StdoutDiagnostics())
        : link(std::move(device), sink) {}

    link::SerialLink link;
    BootContext ctx;
    // Who may use the connection and whether there is one.
    Connection connection;
    image::FirmwareImage codeImage;
    image::FirmwareImage dataImage;
    // The window stores a newly chosen file into the images while a worker
    // may read an address of theirs (the connection, an erase): the store and
    // those reads hold this mutex. A download reads the images without it;
    // the window chooses no file while one runs.
    mutable std::mutex imageMutex;
    std::atomic<uint32_t> progressPosition{0};

    ChipSelection selection;
    uint32_t infoBlockAddress = 0;
    uint32_t imageBaseAddress = 0;
    std::atomic<int32_t> dtrPulseDone{0};

    // Exchanges never overlap: each frame-out/reply-in holds this mutex.
    std::mutex exchangeMutex;
};

}  // namespace vesk::boot
