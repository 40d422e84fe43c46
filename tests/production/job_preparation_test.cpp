/*
 * Runs PrepareJob on job files written to a temporary folder, and checks the error or the prepared
 * job it gives back. The fixture supplies one loadable image and one with a refused file type. In
 * the last test a thread feeds a named pipe, so that one path yields different bytes on successive
 * reads; the error must then show which bytes the pin was checked over.
 */
#include "production/job_preparation.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/sha256.h"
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
        // One record holds four bytes, 01 02 03 04, at address 0; F2 is its checksum, as
        // 04+01+02+03+04 is 0E and 0E+F2 is 100 in hex. The image size of 4 expected below rests
        // on this.
        std::ofstream(dir_ / "fw.hex") << ":0400000001020304F2\n:00000001FF\n";
        // The content is good Intel HEX, so only the file's type can be what is refused.
        std::ofstream(dir_ / "fw.txt") << ":00000001FF\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& text) const {
        const std::string path = (dir_ / "line.toml").string();
        // Each call replaces the last job, and the stream is closed before the path is returned,
        // so PrepareJob reads the whole text.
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
        // The file type message names the image; the other messages here name the job file.
        const std::string first =
            std::string(c.pattern) == msg::kJobImageType ? (dir_ / "fw.txt").string() : path;
        // Patterns without a second {} leave the argument unused, which fmt allows.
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

// Serves `texts` through the pipe at `path`, one to each reader that opens
// it, as a file replaced between two reads would; stops when asked.
void ServePipe(const std::stop_token& stop, const fs::path& path,
               const std::vector<std::string>& texts) {
    // A reader's close, so the next text goes to the next reader.
    const int closes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Set before any text is served, so no close is missed. IN_CLOSE_NOWRITE reports the reader's
    // end only; closing the writing end here counts as IN_CLOSE_WRITE.
    ASSERT_GE(::inotify_add_watch(closes, path.c_str(), IN_CLOSE_NOWRITE), 0);
    // Polls so that a stop request ends it: readers may come fewer times than there are texts, and
    // the thread could otherwise never be joined.
    auto wait = [&stop](const std::function<bool()>& done) {
        while (!done() && !stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (const std::string& text : texts) {
        int fd = -1;
        // Opens only while a reader has the pipe open or is opening it.
        wait([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
        // Still -1 only when the stop came before a reader did.
        if (fd < 0) break;
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        alignas(inotify_event) char events[4096];
        // Without this wait the next open could reach the same reader, which would then see two
        // texts as one file.
        wait([&] { return ::read(closes, events, sizeof events) > 0; });
    }
    ::close(closes);
}

// A pinned image is checked over the bytes that are loaded: a file that
// reads as another image first and as the approved one after is refused,
// not programmed under the approved image's pin.
TEST_F(JobPreparationTest, APinIsCheckedOverTheBytesLoaded) {
    const std::string approved = ":0400000001020304F2\n:00000001FF\n";
    const std::string other = ":0400000005060708E2\n:00000001FF\n";
    const auto sha256 = [](const std::string& text) {
        return image::Sha256Text(
            image::Sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    };
    const fs::path pipe = dir_ / "swapped.hex";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::jthread server([&](std::stop_token stop) {
        ServePipe(stop, pipe, {other, approved, approved, approved});
    });
    const JobPreparation prepared =
        PrepareJob(write("chip = \"KT470xP\"\ncode = \"swapped.hex\"\ncode-sha256 = \"" +
                         sha256(approved) + "\"\n"));
    server.request_stop();
    EXPECT_FALSE(prepared.job);
    EXPECT_EQ(prepared.error,
              fmt::format(
                  msg::kJobProblemAt, (dir_ / "line.toml").string(), 3, "code-sha256",
                  fmt::format(msg::kPinMismatch, pipe.string(), sha256(other), sha256(approved))));
}

}  // namespace
}  // namespace vesk::production
