// Where a station keeps its journal when the job names no folder: each
// variable in turn, under a folder whose name is not ASCII (a user name in
// another language). Runs on Linux and, in the Windows build, under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "image/utf8_files.h"
#include "production/journal.h"

namespace vesk::production {
namespace {

namespace fs = std::filesystem;
using image::PathFromUtf8;

void SetVariable(const char* name, const std::optional<fs::path>& value) {
#ifdef _WIN32
    // The wide environment is the one a Windows program's own is kept in.
    std::wstring entry = PathFromUtf8(name).wstring() + L"=";
    if (value) entry += value->wstring();
    ::_wputenv(entry.c_str());
#else
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
#endif
}

class JournalPathTest : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"XDG_STATE_HOME", "HOME", "LOCALAPPDATA"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const std::string value = image::EnvironmentUtf8(name);
            if (!value.empty()) saved_[name] = PathFromUtf8(value);
        }
        dir_ = fs::temp_directory_path() /
               PathFromUtf8("vesk-journal-path-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            const auto it = saved_.find(name);
            SetVariable(name, it == saved_.end() ? std::nullopt : std::optional(it->second));
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;

private:
    std::map<std::string, fs::path> saved_;
};

TEST_F(JournalPathTest, TheFirstVariableSetNamesTheFolderInAnyLanguage) {
    const fs::path state = dir_ / PathFromUtf8("状态");
    const fs::path home = dir_ / PathFromUtf8("用户 Jürgen");
    const fs::path local = dir_ / PathFromUtf8("本地应用数据");
    const struct {
        std::optional<fs::path> state, home, local;
        fs::path folder;
    } cases[] = {
        {state, home, local, state / "vesk-boottool"},
        {std::nullopt, home, local, home / ".local" / "state" / "vesk-boottool"},
        {std::nullopt, std::nullopt, local, local / "vesk-boottool"},
    };
    for (const auto& c : cases) {
        SetVariable("XDG_STATE_HOME", c.state);
        SetVariable("HOME", c.home);
        SetVariable("LOCALAPPDATA", c.local);
        const std::string path = DefaultJournalPath("line3-a");
        const fs::path expected = c.folder / "journal-line3-a.db";
        EXPECT_EQ(PathFromUtf8(path), expected) << path;
        // SQLite gets the name in UTF-8 and creates the file where it was meant to go.
        const JournalOpened opened = Journal::Open(path, "postgresql://db/line", "");
        EXPECT_TRUE(opened.journal) << opened.error;
        EXPECT_TRUE(fs::exists(expected)) << image::Utf8Of(expected);
    }
}

}  // namespace
}  // namespace vesk::production
