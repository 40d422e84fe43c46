// The window's command line: a job file or nothing; anything else (a second
// word, a job without its file) is a usage error.

#include "app/window_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::app {
namespace {

TEST(WindowCommandLine, TakesAJobOrRefusesTheRest) {
    const struct {
        std::vector<std::string> args;
        bool usable;
        std::string job;
    } cases[] = {
        {{"vesk-boottool"}, true, ""},
        {{"vesk-boottool", "--job", "/line/a.toml"}, true, "/line/a.toml"},
        {{"vesk-boottool", "--job", "/产线 1/a.toml"}, true, "/产线 1/a.toml"},
        {{"vesk-boottool", "--job=a b.toml"}, true, "a b.toml"},
        {{"vesk-boottool", "--job", "a.toml", "--job", "b.toml"}, true, "b.toml"},
        {{"vesk-boottool", "--job"}, false, ""},
        {{"vesk-boottool", "--job="}, false, ""},
        {{"vesk-boottool", "--job", ""}, false, ""},
        {{"vesk-boottool", "a.toml"}, false, ""},
        {{"vesk-boottool", "--job", "a.toml", "--verbose"}, false, ""},
    };
    for (const auto& c : cases) {
        const WindowArguments got = ParseWindowArguments(c.args);
        EXPECT_EQ(got.usable, c.usable) << c.args.size() << " " << c.args.back();
        EXPECT_EQ(got.job, c.job) << c.args.back();
    }
}

}  // namespace
}  // namespace vesk::app
