#include "production/job_preparation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link/system_host.h"
#include "production/production_messages.h"

namespace vesk::production {
namespace {

namespace fs = std::filesystem;

class JobPreparationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_prepare_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "fw.hex") << ":0400000001020304F2\n:00000001FF\n";
        std::ofstream(dir_ / "fw.txt") << ":00000001FF\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& text) const {
        const std::string path = (dir_ / "line.toml").string();
        std::ofstream(path) << text;
        return path;
    }

    fs::path dir_;
};

// Each refusal names the job file; none opens the records.
TEST_F(JobPreparationTest, RefusesAJobAStationCannotRun) {
    const struct {
        const char* job;
        const char* pattern;
        const char* argument;  // the second {} of the pattern, if any
    } cases[] = {
        {"code = \"fw.hex\"\n", msg::kJobNoChip, ""},
        {"chip = \"KT470xP\"\neeprom = \"fw.hex\"\n", msg::kJobNoEeprom, "KT470xP"},
        {"chip = \"RV610W\"\ndata = \"fw.hex\"\neeprom = \"fw.hex\"\n", msg::kJobDataAndEeprom, ""},
        {"chip = \"KT470xP\"\n", msg::kJobNoImage, ""},
        {"chip = \"KT470xP\"\ncode = \"fw.txt\"\n", msg::kJobImageType,
         ".hex, .bin, .elf, .axf, .out, .srec, .s19, .s28, .s37 or .mot (lower or upper case)"},
        {"chip = \"KT470xP\"\ndata = \"fw.hex\"\n[serial]\nat = 0\nbytes = 4\npool = \"p\"\n",
         msg::kJobSerialNeedsCode, ""},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.job);
        const JobPreparation prepared = PrepareJob(path);
        EXPECT_FALSE(prepared.job) << c.job;
        const std::string first =
            std::string(c.pattern) == msg::kJobImageType ? (dir_ / "fw.txt").string() : path;
        EXPECT_EQ(prepared.error, fmt::format(fmt::runtime(c.pattern), first, c.argument)) << c.job;
        EXPECT_FALSE(fs::exists(dir_ / "vesk-production.db")) << c.job;
    }
}

TEST_F(JobPreparationTest, AJobWithoutAStationNameRecordsUnderTheHostName) {
    for (const char* station : {"", "station = \"\"\n"}) {
        const JobPreparation prepared =
            PrepareJob(write(std::string(station) + "chip = \"KT470xP\"\ncode = \"fw.hex\"\n"));
        ASSERT_TRUE(prepared.job) << prepared.error;
        EXPECT_EQ(prepared.job->setup.station, link::HostName()) << station;
        EXPECT_EQ(prepared.job->setup.baud, "115200");
        EXPECT_TRUE(prepared.job->allPorts);
        EXPECT_TRUE(prepared.job->setup.kinds.code);
        EXPECT_EQ(prepared.job->setup.images->codeImage.size, 4u);
    }
    const JobPreparation named = PrepareJob(write(
        "station = \"line3\"\nchip = \"KT470xP\"\ncode = \"fw.hex\"\nports = [\"/dev/x\"]\n"));
    ASSERT_TRUE(named.job) << named.error;
    EXPECT_EQ(named.job->setup.station, "line3");
    EXPECT_FALSE(named.job->allPorts);
    EXPECT_EQ(named.job->ports, std::vector<std::string>{"/dev/x"});
}

}  // namespace
}  // namespace vesk::production
