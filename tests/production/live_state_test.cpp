// The station's live state reaches its store without a chip waiting for it:
// each change shows in the store's row soon after, coalesced, as JSON.

#include "production/live_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace vesk::production {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class LiveStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("vesk_live_" + std::to_string(getpid()) + ".db");
        fs::remove(path_);
        auto opened = OpenStore(path_.string());
        ASSERT_TRUE(opened.store) << opened.error;
        store_ = std::move(opened.store);
    }
    void TearDown() override { fs::remove(path_); }

    // The station's row once `done` holds for it; null after a guard's time.
    json WaitForRow(const std::function<bool(const json&)>& done) {
        for (int i = 0; i < 300; ++i) {
            for (const auto& row : store_->readLive().rows) {
                const json state = json::parse(row.state);
                if (done(state)) return state;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    fs::path path_;
    std::shared_ptr<ProductionStore> store_;
};

TEST_F(LiveStateTest, TilesAndCountersReachTheStore) {
    StationLive start;
    start.station = "line3-a";
    start.host = "pc7";
    start.job = "line3";
    start.chip = "KT470xP";
    start.startedUtc = "2026-05-04T08:00:00.000Z";
    LivePublisher live(store_, start);
    live.progress({"/dev/ttyUSB0", ChipState::Writing, 40, 1000});
    json state = WaitForRow([](const json& s) {
        return s["ports"].size() == 1 && s["ports"][0]["state"] == "writing";
    });
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state["station"], "line3-a");
    EXPECT_EQ(state["host"], "pc7");
    EXPECT_EQ(state["job"], "line3");
    EXPECT_EQ(state["ports"][0]["port"], "/dev/ttyUSB0");
    EXPECT_EQ(state["ports"][0]["percent"], 40);
    EXPECT_EQ(state["ports"][0]["serialNumber"], 1000);

    ChipResult failed;
    failed.port = "/dev/ttyUSB1";
    failed.outcome = ChipOutcome::Failed;
    failed.reason = "verify failed";
    failed.seconds = 1.5;
    failed.record.result = "failed";
    live.finished(failed, {0, 1, 0});
    state = WaitForRow([](const json& s) { return s["failed"] == 1; });
    ASSERT_FALSE(state.is_null());
    ASSERT_EQ(state["ports"].size(), 2u);
    EXPECT_EQ(state["ports"][1]["state"], "failed");
    EXPECT_EQ(state["ports"][1]["lastResult"], "failed");
    EXPECT_EQ(state["ports"][1]["lastReason"], "verify failed");
    EXPECT_EQ(state["ports"][1]["serialNumber"], nullptr);
}

// A station that changes nothing still writes about once a second, so the
// fleet view can tell it from one that went silent.
TEST_F(LiveStateTest, AnIdleStationStillWritesItsState) {
    StationLive start;
    start.station = "idle";
    LivePublisher live(store_, start);
    std::string first;
    for (int i = 0; i < 300 && first.empty(); ++i) {
        const auto rows = store_->readLive().rows;
        if (!rows.empty()) first = rows[0].updatedUtc;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(first.empty());
    bool again = false;
    for (int i = 0; i < 500 && !again; ++i) {
        again = store_->readLive().rows.at(0).updatedUtc != first;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(again);
}

}  // namespace
}  // namespace vesk::production
