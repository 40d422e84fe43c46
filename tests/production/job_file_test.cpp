/*
 * Checks how a production job written in TOML is read, checked and refused. ParseJob gives either
 * settings or an error that starts with the job's path; CheckJob and CheckPin then take the parsed
 * settings and return an empty string to accept, or a refusal that names the line and key. The
 * fixture makes a folder with two small images for each of its tests, because parsing looks the
 * named files up on disk.
 */
#include "production/job_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::production {
namespace {

namespace fs = std::filesystem;

class JobFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_job_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "img");
        // A lone Intel HEX end record makes a complete file with no data. Both images must exist
        // because a job that names a missing one is refused.
        std::ofstream(dir_ / "img" / "fw.hex") << ":00000001FF\n";
        std::ofstream(dir_ / "data.hex") << ":00000001FF\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // This path is never written: ParseJob gets the text directly and uses the path for the folder
    // of relative names and for the start of its errors.
    std::string job() const { return (dir_ / "line3.toml").string(); }

    fs::path dir_;
};

TEST_F(JobFileTest, GoodFileGivesEverySettingWithPathsBesideIt) {
    const auto parsed = ParseJob(R"(
station = "line3-a"
chip = "KT470xP"
baud = 2000000
dtr-reset = true
timeout = 4.5
code = "img/fw.hex"
data = "data.hex"
ports = ["/dev/ttyUSB0", "/dev/ttyUSB1"]
records = "line3.db"

[serial]
at = 0x7F00
bytes = 4
pool = "line3"
start = 1000
)",
                                 job());
    ASSERT_TRUE(parsed.job) << parsed.error;
    const JobSettings& j = *parsed.job;
    EXPECT_EQ(j.station, "line3-a");
    EXPECT_EQ(j.chip, "KT470xP");
    EXPECT_EQ(j.baud, "2000000");
    EXPECT_EQ(j.dtrReset, true);
    EXPECT_EQ(j.timeoutSeconds, 4.5);
    EXPECT_EQ(j.codeFile, (dir_ / "img" / "fw.hex").string());
    EXPECT_EQ(j.dataFile, (dir_ / "data.hex").string());
    EXPECT_FALSE(j.eepromFile);
    EXPECT_EQ(j.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_FALSE(j.portsFromList);
    EXPECT_EQ(j.records, (dir_ / "line3.db").string());
    EXPECT_EQ(j.serialAt, 0x7F00u);
    EXPECT_EQ(j.serialBytes, 4u);
    EXPECT_EQ(j.serialPool, "line3");
    EXPECT_EQ(j.serialStart, 1000u);
    EXPECT_EQ(DefaultRecordsPath(j.folder), (dir_ / "vesk-production.db").string());
}

// A records value that is a server URI is not joined to the job's folder, unlike the plain file
// name line3.db above.
TEST_F(JobFileTest, BaudAsTextAndServerRecordsStayAsWritten) {
    const auto parsed =
        ParseJob("baud = \"115200\"\nrecords = \"postgresql://db.line/vesk\"\n", job());
    ASSERT_TRUE(parsed.job) << parsed.error;
    EXPECT_EQ(parsed.job->baud, "115200");
    EXPECT_EQ(parsed.job->records, "postgresql://db.line/vesk");
    EXPECT_FALSE(parsed.job->chip);
}

TEST_F(JobFileTest, BadFilesAreRefusedWithLineAndKey) {
    struct Case {
        const char* text;
        const char* error;  // after "<file>, "
    };
    const Case cases[] = {
        {"chip = \"KT470xP\"\nbauds = 9600\n", "line 2: bauds: unknown key"},
        {"chip = 7\n", "line 1: chip: must be a string"},
        {"\n\ndtr-reset = \"yes\"\n", "line 3: dtr-reset: must be true or false"},
        {"baud = \"fast\"\n", "line 1: baud: must be an integer or a string of digits"},
        {"code = \"missing.hex\"\n", "line 1: code: no such file"},
        {"eeprom = \"img\"\n", "line 1: eeprom: is a directory, not a file"},
        {"ports = [\"/dev/ttyUSB0\", 3]\n", "line 1: ports: must be a list of strings"},
        {"timeout = 0\n", "line 1: timeout: must be a number of seconds above 0 and at most 86400"},
        {"timeout = 1e10\n",
         "line 1: timeout: must be a number of seconds above 0 and at most 86400"},
        {"[serial]\nat = 0x100\nbytes = 9\n", "line 3: serial.bytes: must be 1 to 8"},
        {"[serial]\npool = \"a b\"\n", "line 2: serial.pool: must be 1 to 64 letters"},
        {"[serial]\nat = -1\n", "line 2: serial.at: must be an address"},
        {"[serial]\nwhere = 1\n", "line 2: serial.where: unknown key"},
        {"serial = 5\n", "line 1: serial: must be a table"},
        {"chip = \"KT470xP\"\nchip = \"KT470x\"\n", "line 2:"},  // TOML syntax: redefined key
        {"code-sha256 = \"abc\"\n", "line 1: code-sha256: must be a SHA-256 of 64"},
        {"[serial]\nlease = 0\n", "line 2: serial.lease: must be 1 to 100000"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseJob(c.text, job());
        EXPECT_FALSE(parsed.job) << c.text;
        EXPECT_TRUE(parsed.error.starts_with(job() + ", " + c.error))
            << c.text << " gave: " << parsed.error;
    }
}

// What only the chip table or the images can tell is refused with the
// job's line and key too.
TEST_F(JobFileTest, ChecksNameTheLineAndKey) {
    struct Case {
        const char* text;
        const char* error;  // after "<file>, "; "" accepted
    };
    // The table lacking bytes is reported at its header, as a missing key has no line of its own.
    // In the last case one byte holds 0 to 255, so a start of 256 is the first that does not fit.
    const Case cases[] = {
        {"chip = \"KT470xP\"\nbaud = 2000000\n", ""},
        {"\nchip = \"KT999\"\n", "line 2: chip: KT999 is not in the MCU Type list"},
        {"chip = \"RV6107\"\nbaud = 2000000\n",
         "line 2: baud: 2000000 is not offered for RV6107: use one of 38400, 115200"},
        {"[serial]\nat = 0x100\npool = \"p\"\n", "line 1: serial: serial numbers need at, bytes"},
        {"[serial]\nat = 0x100\nbytes = 1\npool = \"p\"\nstart = 256\n",
         "line 5: serial.start: serial start 256 does not fit in 1 bytes"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseJob(c.text, job());
        ASSERT_TRUE(parsed.job) << parsed.error;
        const std::string refusal = CheckJob(*parsed.job);
        // Acceptance is exactly the empty string; the prefix test below would demand the job's
        // path even then.
        if (*c.error == '\0')
            EXPECT_EQ(refusal, "") << c.text;
        else
            EXPECT_TRUE(refusal.starts_with(job() + ", " + c.error))
                << c.text << " gave: " << refusal;
    }
}

// The digest as coreutils' sha256sum prints it, in capitals (either case pins).
std::string Sha256Of(const std::string& path) {
    std::string digest;
    if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
        // The zeroed 65th byte ends the string after 64 hex digits; the file name that sha256sum
        // prints after them is not read.
        char text[65] = {};
        if (fread(text, 1, 64, p) == 64) digest = text;
        pclose(p);
    }
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    return digest;
}

// The pin is compared with the digest of the bytes an image was loaded from.
TEST_F(JobFileTest, PinnedImageMustHaveItsSha256) {
    const std::string path = (dir_ / "img" / "fw.hex").string();
    const auto parsed =
        ParseJob("code = \"img/fw.hex\"\n\ncode-sha256 = \"" + Sha256Of(path) + "\"\n", job());
    ASSERT_TRUE(parsed.job) << parsed.error;
    // Builds an image with just a path and a digest. The digest is in small letters while the pin
    // is in capitals, so a match shows that case is ignored.
    auto loadedFrom = [](const std::string& file) {
        image::FirmwareImage loaded;
        loaded.path = file;
        loaded.sha256 = Sha256Of(file);
        std::transform(loaded.sha256.begin(), loaded.sha256.end(), loaded.sha256.begin(),
                       ::tolower);
        return loaded;
    };
    EXPECT_EQ(CheckPin(*parsed.job, "code", loadedFrom(path)), "");
    EXPECT_EQ(CheckPin(*parsed.job, "data", loadedFrom((dir_ / "data.hex").string())),
              "");                                          // not pinned
    // The temporary stream closes at the end of this statement, so the next digest covers the
    // added bytes.
    std::ofstream(path, std::ios::app) << ":00000001FF\n";  // changed after approval
    const std::string changed = CheckPin(*parsed.job, "code", loadedFrom(path));
    EXPECT_TRUE(changed.starts_with(job() + ", line 3: code-sha256: " + path +
                                    " is not the pinned image: its SHA-256 is "))
        << changed;
    // Its sha256 stays empty. The file at path exists, yet a pinned image without a digest is
    // refused instead of passing unchecked.
    image::FirmwareImage notFromAFile;
    notFromAFile.path = path;
    EXPECT_EQ(CheckPin(*parsed.job, "code", notFromAFile),
              job() + ", line 3: code-sha256: " + path + " cannot be read to check its SHA-256");
}

TEST_F(JobFileTest, UnreadableFileIsRefusedWithItsName) {
    const auto parsed = LoadJobFile((dir_ / "none.toml").string());
    EXPECT_FALSE(parsed.job);
    EXPECT_EQ(parsed.error, (dir_ / "none.toml").string() + ": cannot be read");
}

TEST(PoolNameTest, LettersDigitsAndThreeMarksOnly) {
    EXPECT_TRUE(ValidPoolName("line-3_a.b"));
    // 64 characters is the longest name accepted and 65 the first length refused.
    EXPECT_TRUE(ValidPoolName(std::string(64, 'a')));
    EXPECT_FALSE(ValidPoolName(std::string(65, 'a')));
    EXPECT_FALSE(ValidPoolName(""));
    EXPECT_FALSE(ValidPoolName("a'b"));
    EXPECT_FALSE(ValidPoolName("a b"));
}

}  // namespace
}  // namespace vesk::production
