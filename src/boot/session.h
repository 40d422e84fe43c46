#pragma once
// Everything one connection to one chip needs, in one object: the serial
// link, the protocol state, the connection's state, the two images, the
// progress counter. What a connection is asked for and what it learned
// travel as arguments and results (connected_chip.h). The GUI holds one; the
// command line may hold several and program chips side by side. What a
// window's workflow needs besides (Auto Download's progress) stays with the
// window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "boot/boot_context.h"
#include "boot/connection_state.h"
#include "image/firmware_image.h"
#include "link/serial_link.h"

namespace vesk::boot {

struct Session {
    // `sink` takes the link's failure lines: the front end's report.
    Session(std::unique_ptr<link::SerialDevice> device, link::DiagnosticSink& sink)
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
    // The DTR pulse of the current connection has been given.
    std::atomic<bool> dtrPulseDone{false};

    // Exchanges never overlap: each frame-out/reply-in holds this mutex.
    std::mutex exchangeMutex;
};

}  // namespace vesk::boot
