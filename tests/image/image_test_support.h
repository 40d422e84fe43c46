/*
 * Records message-box texts in a vector, compares two images field by field, builds counting byte
 * patterns and gives a running test its own folder. A test can pass the report to a loader, then
 * check both the recorded texts and the image it was given.
 */
#pragma once
// Shared by the image tests: a report that records what it shows, an image
// with a recognisable earlier state, and a temporary folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "earlier_image.h"
#include "image/firmware_image.h"
#include "image/image_report.h"

namespace vesk::image::testing {

struct RecordingReport : ImageReport {
    std::vector<std::string> shown;
    void messageBox(std::string_view text) override { shown.emplace_back(text); }
};

inline void ExpectSameImage(const FirmwareImage& actual, const FirmwareImage& expected) {
    EXPECT_EQ(actual.startAddress, expected.startAddress);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.crc, expected.crc);
    EXPECT_EQ(actual.runAddress, expected.runAddress);
    EXPECT_EQ(actual.path, expected.path);
    EXPECT_EQ(actual.extension, expected.extension);
    EXPECT_EQ(actual.buildId, expected.buildId);
    // Comparing inside EXPECT_TRUE keeps a failure to this short message; EXPECT_EQ would print
    // bytes of both images too.
    EXPECT_TRUE(actual.bytes == expected.bytes) << "image bytes changed";
}

// Values wrap modulo 256. Seq(2, 16) gives 16, 17, the continuation of Seq(16).
inline std::vector<uint8_t> Seq(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Needs a running test, since current_test_info() is null outside one. The process id in
        // the name keeps parallel runs apart.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("vesk_image_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempDir() { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, std::string_view contents) const {
        const auto path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return path.string();
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

}  // namespace vesk::image::testing
