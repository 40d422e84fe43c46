#pragma once
// A simulated chip whose port is open and whose boot loader has answered the
// sync probe: ready for frames. The session's chip type is the chip's.

#include <gtest/gtest.h>

#include "boot/boot_frame.h"
#include "sim_session.h"

namespace vesk::boot::testing {

struct SyncedSim : SimSession {
    explicit SyncedSim(sim::ChipConfig config) : SimSession(std::move(config)) {
        auto& link = session.link;
        EXPECT_EQ(link.OpenPort("sim", chip.openingBaud()), 1);
        EXPECT_EQ(link.WritePort(SYNC_PROBE.data(), 2), 1);
        uint8_t answer[2] = {};
        EXPECT_EQ(link.ReadPort(answer, 2, 200), 1);
        session.selection.chipType = chip.config().chipType;
    }
};

}  // namespace vesk::boot::testing
