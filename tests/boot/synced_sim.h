#pragma once
// A simulated chip whose port is open and whose boot loader has answered the
// sync probe: ready for frames, as the chip a connection caught.

#include <gtest/gtest.h>

#include "boot/boot_frame.h"
#include "boot/connected_chip.h"
#include "sim_session.h"

namespace vesk::boot::testing {

struct SyncedSim : SimSession {
    explicit SyncedSim(sim::ChipConfig config) : SimSession(std::move(config)) {
        auto& link = session.link;
        EXPECT_EQ(link.Open("sim", chip.openingBaud()), 0);
        EXPECT_TRUE(link.Write(SYNC_PROBE.data(), 2).ok);
        uint8_t answer[2] = {};
        EXPECT_TRUE(link.Read(answer, 2, 200).ok);
        connected.chipType = chip.config().chipType;
        connected.flashSizeCode = chip.flashSizeCode();
    }

    ConnectedChip connected;
};

}  // namespace vesk::boot::testing
