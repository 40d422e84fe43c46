#include "gui/qt_mailbox.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <functional>
#include <thread>
#include <vector>

#include "qt_env.h"

namespace vesk::gui {
namespace {

using testing::waitUntil;

// Closures from a worker run on the GUI thread in the order they were posted.
TEST(GuiMailbox, RunsWorkerClosuresOnTheGuiThreadInOrder) {
    GuiMailbox mailbox;
    std::vector<int> seen;  // GUI thread only
    bool allOnGui = true;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            mailbox.post([&, i] {
                allOnGui = allOnGui && QThread::currentThread() == mailbox.thread();
                seen.push_back(i);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 200; }));
    EXPECT_TRUE(allOnGui);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
}

// A closure that opens a nested event loop (as a message box does) must not
// hold back what is posted meanwhile: here the nested loop ends only once a
// later closure has run.
TEST(GuiMailbox, LaterClosuresRunInsideANestedEventLoop) {
    GuiMailbox mailbox;
    bool later = false, nestedEnded = false;
    mailbox.post([&] {
        std::thread([&] { mailbox.post([&] { later = true; }); }).join();
        QEventLoop loop;
        for (int i = 0; i < 500 && !later; ++i) loop.processEvents(QEventLoop::AllEvents, 10);
        nestedEnded = later;
    });
    ASSERT_TRUE(waitUntil([&] { return later; }));
    EXPECT_TRUE(nestedEnded);
}

// A poster that never stops (here a closure that posts itself again) does
// not starve the event loop.
TEST(GuiMailbox, AnEndlessPosterLeavesTheEventLoopRunning) {
    GuiMailbox mailbox;
    bool stop = false;
    int ran = 0;
    std::function<void()> again = [&] {
        ++ran;
        if (!stop) mailbox.post(again);
    };
    mailbox.post(again);
    bool otherEventRan = false;
    QMetaObject::invokeMethod(
        &mailbox, [&] { otherEventRan = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return otherEventRan && ran > 100; }));
    stop = true;
}

}  // namespace
}  // namespace vesk::gui
