// StatusLog: tails only, exact text, one lock for all three operations.

#include "app/status_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_window_port.h"

namespace vesk::app {
namespace {

using testing::FakeWindowPort;

TEST(StatusLog, ShowHandsOverOnlyTheNewTail) {
    FakeWindowPort window;
    StatusLog log(window);
    log.Replace("Please select the valid config ................... \r\n");
    log.Append("1: Erasing .................... ");
    EXPECT_EQ(window.display(), "Please select the valid config ................... \r\n");
    log.Append("OK! \r\n");
    log.Show();
    EXPECT_EQ(window.tails(), std::vector<std::string>{"1: Erasing .................... OK! \r\n"});
    EXPECT_EQ(window.display(), log.text());
    EXPECT_TRUE(window.scrolledToEnd());

    // Show with nothing new still scrolls to the end and sends nothing more.
    log.Show();
    EXPECT_EQ(window.display(), log.text());
}

TEST(StatusLog, ReplaceDropsEverythingBefore) {
    FakeWindowPort window;
    StatusLog log(window);
    log.Append("old line\r\n");
    log.Show();
    log.Append("not yet shown");
    log.Replace("Disconnecting ");
    EXPECT_EQ(window.display(), "Disconnecting ");
    EXPECT_FALSE(window.scrolledToEnd());
    EXPECT_EQ(log.text(), "Disconnecting ");
    log.Append("x");
    log.Show();
    EXPECT_EQ(window.display(), "Disconnecting x");
}

// A refusal that comes while a step waits for its result word follows that
// line instead of splitting it; at a line start it goes in at once.
TEST(StatusLog, WholeLinesWaitForTheLineInProgress) {
    FakeWindowPort window;
    StatusLog log(window);
    const std::string busy =
        "    Busy: another operation is using the connection, please wait! \r\n";
    log.Append("2: Downloading ............ ");
    log.AppendLines(busy);
    log.AppendLines(busy);
    log.Append("Code OK!  ");
    log.Show();
    EXPECT_EQ(window.display(), "2: Downloading ............ Code OK!  ");
    log.Append("\r\n");
    log.AppendLines(busy);
    log.Show();
    EXPECT_EQ(log.text(), "2: Downloading ............ Code OK!  \r\n" + busy + busy + busy);
    EXPECT_EQ(window.display(), log.text());
}

// Two workers and the GUI thread write at once: the display ends equal to
// the log, and each writer's lines keep their order.
TEST(StatusLog, ConcurrentWritersKeepTheExactText) {
    FakeWindowPort window;
    StatusLog log(window);
    constexpr int kLines = 2000;
    auto writer = [&](char tag) {
        for (int i = 0; i < kLines; ++i) {
            log.Append(fmt::format("{}{}\r\n", tag, i));
            if (i % 3 == 0) log.Show();
        }
        log.Show();
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    writer('g');
    a.join();
    b.join();

    const std::string text = log.text();
    EXPECT_EQ(window.display(), text);
    for (char tag : {'a', 'b', 'g'}) {
        size_t at = 0;
        for (int i = 0; i < kLines; ++i) {
            at = text.find(fmt::format("{}{}\r\n", tag, i), at);
            ASSERT_NE(at, std::string::npos) << tag << i;
        }
    }
}

}  // namespace
}  // namespace vesk::app
