#pragma once
// A Session wired to an in-process simulated chip, for protocol and
// connection tests that need no pty.

#include <memory>
#include <string>

#include "boot/session.h"
#include "recording_report.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"

namespace vesk::boot::testing {

struct SimSession {
    explicit SimSession(sim::ChipConfig config, sim::SimDevice::Options options = {})
        : chip(std::move(config)),
          session(std::make_unique<sim::SimDevice>(chip, std::move(options)), sink) {}

    sim::SimDevice& device() { return static_cast<sim::SimDevice&>(session.link.device()); }

    QuietSink sink;
    sim::ChipSim chip;
    Session session;
};

inline sim::ChipConfig Chip(std::string type, std::string identity = {}) {
    sim::ChipConfig config;
    config.chipType = std::move(type);
    config.identity = std::move(identity);
    return config;
}

}  // namespace vesk::boot::testing
