// The bridge between the model's workers and a view's GUI thread: a worker's
// call runs on the GUI thread and returns its result there, the closing gate
// lets every waiting worker go, and log text from workers reaches the status
// box in batches, a replace dropping the tail before it.

#include "app/gui_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_waits.h"

namespace vesk::app {
namespace {

using testing::WaitFor;

// The test's thread is the GUI thread; posted closures wait until pump().
class GuiBridgeTest : public ::testing::Test {
protected:
    GuiBridge bridge_{
        [this](std::function<void()> closure) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(closure));
        },
        [this] { return std::this_thread::get_id() == gui_; },
        {.replace = [this](const std::string& text) { shown_.push_back("=" + text); },
         .append = [this](const std::string& tail) { shown_.push_back("+" + tail); }}};

    size_t postedCount() {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }
    void pump() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(posted_);
        }
        for (auto& closure : now) closure();
    }
    // Runs `work` on a worker thread and returns when it has ended.
    void onWorker(const std::function<void()>& work) { std::thread(work).join(); }

    const std::thread::id gui_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::string> shown_;  // GUI thread
};

TEST_F(GuiBridgeTest, AWorkersCallRunsOnTheGuiThreadAndReturnsItsResult) {
    auto result = std::async(std::launch::async, [this] {
        return bridge_.call([this] { return std::this_thread::get_id() == gui_ ? 7 : -1; });
    });
    ASSERT_TRUE(WaitFor([&] { return postedCount() == 1; }));
    // Not run before the GUI thread gets to it.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    pump();
    EXPECT_EQ(result.get(), 7);
    // On the GUI thread the call runs at once.
    EXPECT_EQ(bridge_.call([] { return 3; }), 3);
}

TEST_F(GuiBridgeTest, ClosingLetsAWaitingWorkerGoAndRunsNothingMore) {
    std::atomic<int> runs{0};
    auto waiting = std::async(std::launch::async, [&] {
        return bridge_.call([&] {
            ++runs;
            return std::string("ran");
        });
    });
    ASSERT_TRUE(WaitFor([&] { return postedCount() == 1; }));
    EXPECT_TRUE(bridge_.close());
    EXPECT_FALSE(bridge_.close());  // a view's shut-down runs once
    EXPECT_EQ(waiting.get(), "");
    pump();  // the call delivered after the close does not run
    onWorker([&] { EXPECT_EQ(bridge_.call([&] { return ++runs; }), 0); });
    EXPECT_EQ(bridge_.call([&] { return ++runs; }), 0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(postedCount(), 0u);
}

TEST_F(GuiBridgeTest, LogTextFromWorkersArrivesInOneFlush) {
    onWorker([this] {
        for (const char* line : {"a\r\n", "b\r\n", "c\r\n"}) bridge_.appendLog(line);
    });
    EXPECT_EQ(postedCount(), 1u);  // one flush however many lines
    EXPECT_TRUE(shown_.empty());   // the worker never touched the box
    pump();
    EXPECT_EQ(shown_, std::vector<std::string>{"+a\r\nb\r\nc\r\n"});

    // A replace drops the tail that waited before it; what follows it is kept.
    onWorker([this] {
        bridge_.appendLog("old");
        bridge_.replaceLog("new\r\n");
        bridge_.appendLog("tail");
    });
    EXPECT_EQ(postedCount(), 1u);
    pump();
    EXPECT_EQ(shown_, (std::vector<std::string>{"+a\r\nb\r\nc\r\n", "=new\r\n", "+tail"}));

    // On the GUI thread the text goes in at once.
    bridge_.appendLog("now");
    EXPECT_EQ(shown_.back(), "+now");
    EXPECT_EQ(postedCount(), 0u);
}

}  // namespace
}  // namespace vesk::app
