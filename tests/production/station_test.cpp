// The station against in-process simulated chips: serial numbers, records
// and outcomes of whole chip runs, with a real SQLite store.

#include "production/station.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "boot/boot_frame.h"
#include "image/crc16.h"
#include "pg_server.h"
#include "production/serial_image.h"
#include "sim/chip_sim.h"
#include "sim/sim_device.h"

namespace vesk::production {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSerialAt = 0x2000;  // past the 4 KiB image: the copy is extended
constexpr unsigned kSerialBytes = 4;

// Keeps what the station told it, for assertions.
class Recorder : public StationListener {
public:
    void chipProgress(const ChipProgress& p) override {
        std::lock_guard lock(mutex_);
        states[p.port].push_back(p.state);
        if (p.state == ChipState::Writing && onWriting) onWriting(p);
    }
    void chipFinished(const ChipResult& r) override {
        std::lock_guard lock(mutex_);
        results.push_back(r);
    }
    std::mutex mutex_;
    std::map<std::string, std::vector<ChipState>> states;
    std::vector<ChipResult> results;
    std::function<void(const ChipProgress&)> onWriting;
};

// A store that passes everything to a real one, except commits while
// `refuseCommits` is set.
class FlakyStore : public ProductionStore {
public:
    explicit FlakyStore(std::unique_ptr<ProductionStore> inner) : inner_(std::move(inner)) {}
    std::string location() const override { return inner_->location(); }
    DrawResult draw(const std::string& pool, uint64_t start) override {
        return inner_->draw(pool, start);
    }
    CommitResult commit(const ChipRecord& r) override {
        if (refuseCommits) return {0, "disk full"};
        return inner_->commit(r);
    }
    ListResult list(const std::string& since) override { return inner_->list(since); }
    std::atomic<bool> refuseCommits{false};

private:
    std::unique_ptr<ProductionStore> inner_;
};

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_station_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        auto opened = OpenStore((dir_ / "records.db").string());
        ASSERT_TRUE(opened.store) << opened.error;
        store_ = std::make_shared<FlakyStore>(std::move(opened.store));

        auto images = std::make_shared<image::ImageSet>();
        auto& code = images->codeImage;
        std::fill(code.bytes.begin(), code.bytes.end(), uint8_t{0xFF});
        for (uint32_t i = 0; i < 4096; ++i) code.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        code.size = 4096;
        code.crc = image::ImageCrc16(std::span<const uint8_t>(code.bytes.data(), code.size));
        code.path = "/jobs/fw.bin";
        // As if read from an ELF file: the record names the build.
        code.buildId = "5f0c8a2e9b71d3c4";

        setup_.station = "bench-1";
        setup_.chip = "KT470xP";
        setup_.baud = "115200";
        setup_.timeoutSeconds = 5;
        setup_.images = images;
        setup_.kinds.code = true;
        setup_.serial = {kSerialAt, kSerialBytes, "line3", 1000};
        setup_.store = store_;
        ChooseRecordPath(setup_);
        setup_.adapterSerial = [](const std::string& port) { return "SN-" + port; };
        setup_.makeDevice = [this](const std::string& port) {
            std::lock_guard lock(chipsMutex_);
            return std::make_unique<sim::SimDevice>(*chips_.at(port));
        };
    }
    void TearDown() override { fs::remove_all(dir_); }

    sim::ChipSim& addChip(const std::string& port, std::vector<sim::Fault> faults = {},
                          std::string type = "KT470xP",
                          uint8_t flashSizeCode = sim::kFlashSizeCodeDefault,
                          std::string identity = {}) {
        sim::ChipConfig config;
        config.chipType = std::move(type);
        config.identity = std::move(identity);
        config.faults = std::move(faults);
        config.flashSizeCode = flashSizeCode;
        std::lock_guard lock(chipsMutex_);
        return *(chips_[port] = std::make_unique<sim::ChipSim>(config));
    }
    ChipResult run(const std::string& port) {
        std::atomic<bool> stop{false};
        return RunChip(setup_, port, stop, recorder_);
    }
    uint64_t serialIn(sim::ChipSim& chip) {
        uint64_t n = 0;
        for (unsigned i = 0; i < kSerialBytes; ++i)
            n |= uint64_t{chip.flashByte(kSerialAt + i)} << (8 * i);
        return n;
    }
    std::vector<ChipRecord> records() {
        const ListResult list = store_->list("");
        EXPECT_EQ(list.error, "");
        return list.records;
    }

    fs::path dir_;
    std::shared_ptr<FlakyStore> store_;
    StationSetup setup_;
    Recorder recorder_;
    std::mutex chipsMutex_;
    std::map<std::string, std::unique_ptr<sim::ChipSim>> chips_;
};

TEST_F(StationTest, TwoChipsGetConsecutiveNumbersInFlashAndVerifyBoth) {
    auto& a = addChip("a");
    auto& b = addChip("b");
    setup_.job = "line3";
    setup_.imageSha256 = {{"code", std::string(64, 'c')}};
    const ChipResult ra = run("a");
    const ChipResult rb = run("b");
    ASSERT_TRUE(ra.ok()) << ra.failedStep << ": " << ra.reason;
    ASSERT_TRUE(rb.ok()) << rb.failedStep << ": " << rb.reason;
    EXPECT_EQ(ra.serialNumber, 1000u);
    EXPECT_EQ(rb.serialNumber, 1001u);
    EXPECT_EQ(serialIn(a), 1000u);
    EXPECT_EQ(serialIn(b), 1001u);
    EXPECT_EQ(a.verifyStatus(), 0);
    EXPECT_EQ(b.verifyStatus(), 0);
    // The record carries the chip's own CRC, the one its information block holds.
    const auto expected = SerialisedCode(setup_.images->codeImage, setup_.serial, 1001);
    ASSERT_TRUE(b.infoBlock());
    EXPECT_EQ(b.infoBlock()->crc, expected.crc);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].id, rb.record.id);
    EXPECT_EQ(recs[1].result, "ok");
    EXPECT_EQ(recs[1].serialPool, "line3");
    EXPECT_EQ(recs[1].serialNumber, 1001u);
    EXPECT_EQ(recs[1].station, "bench-1");
    EXPECT_EQ(recs[1].job, "line3");
    EXPECT_EQ(recs[1].port, "b");
    EXPECT_EQ(recs[1].adapterSerial, "SN-b");
    EXPECT_EQ(recs[1].identity, "KT470xP_Boot_V1.0");
    EXPECT_EQ(recs[1].flashSizeCode, 3);
    ASSERT_EQ(recs[1].images.size(), 1u);
    EXPECT_EQ(recs[1].images[0], (ImageRecord{"code", "/jobs/fw.bin", expected.size, expected.crc,
                                              std::string(64, 'c'), "5f0c8a2e9b71d3c4"}));
    // Each state once, in order; the percentage moves within Writing.
    std::vector<ChipState> states;
    for (const ChipState state : recorder_.states["a"])
        if (states.empty() || states.back() != state) states.push_back(state);
    EXPECT_EQ(states,
              (std::vector<ChipState>{ChipState::Connecting, ChipState::Erasing, ChipState::Writing,
                                      ChipState::Verifying, ChipState::Running,
                                      ChipState::Recording, ChipState::Ok}));
}

TEST_F(StationTest, NumberOfAChipThatFailsIsSpentAndRecordedTheNextGetsTheNext) {
    // Frame 1 asks the identity, 2 erases, 3 is the first block: refused.
    addChip("bad", {{sim::Fault::Kind::Status, 3, 0x01}});
    auto& good = addChip("good");
    const ChipResult bad = run("bad");
    EXPECT_EQ(bad.outcome, ChipOutcome::Failed);
    EXPECT_EQ(bad.failedStep, "write");
    EXPECT_EQ(bad.serialNumber, 1000u);
    EXPECT_TRUE(bad.recorded);
    const ChipResult ok = run("good");
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.serialNumber, 1001u);
    EXPECT_EQ(serialIn(good), 1001u);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].result, "failed");
    EXPECT_EQ(recs[0].failedStep, "write");
    EXPECT_EQ(recs[0].serialNumber, 1000u);
    // The record keeps the reason the user was shown, not a generic one.
    EXPECT_EQ(bad.reason,
              "The chip refused the block write at 0x00000000: reply code 0xD7, status 0x01.");
    EXPECT_EQ(recs[0].reason, bad.reason);
}

// Refused once it answered, before its number is drawn: no number is spent,
// the chip gets no frame after the identity request (nothing erased or
// written), and it is still recorded.
TEST_F(StationTest, ChipRefusedBeforeTheDrawSpendsNoNumberErasesNothingButIsRecorded) {
    struct Case {
        const char* port;
        const char* type;
        uint8_t flashSizeCode;
        const char* failedStep;
        const char* identity;
        const char* reason;  // nullptr: not compared
    };
    const Case cases[] = {
        {"other", "KT490x", sim::kFlashSizeCodeDefault, "connect", "KT490x_Boot_V1.0",
         "found KT490x_Boot_V1.0, the job wants KT470xP"},
        // 8 KiB of flash: the 4 KiB image fits, this chip's copy with its
        // number at 0x2000 does not.
        {"small", "KT470xP", 0, "write", "KT470xP_Boot_V1.0",
         "/jobs/fw.bin: the image holds 8196 bytes, more than the chip's 8192-byte flash; "
         "nothing was erased or written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const auto& chip = addChip(c.port, {}, c.type, c.flashSizeCode);
        const ChipResult r = run(c.port);
        EXPECT_EQ(r.outcome, ChipOutcome::Failed);
        EXPECT_EQ(r.failedStep, c.failedStep);
        if (c.reason) {
            EXPECT_EQ(r.reason, c.reason);
        }
        EXPECT_FALSE(r.serialNumber);
        EXPECT_TRUE(r.recorded);
        const auto frames = chip.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].command, boot::CMD_GET_INFO);
    }
    const auto recs = records();
    ASSERT_EQ(recs.size(), std::size(cases));
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_FALSE(recs[i].serialNumber);
        EXPECT_EQ(recs[i].identity, cases[i].identity);
        EXPECT_EQ(recs[i].failedStep, cases[i].failedStep);
    }
    EXPECT_EQ(store_->draw("line3", 1000).number, 1000u);  // nothing was drawn
}

TEST_F(StationTest, ChipWhoseRecordCannotBeStoredIsNotOk) {
    auto& chip = addChip("a");
    store_->refuseCommits = true;
    const ChipResult r = run("a");
    EXPECT_EQ(chip.verifyStatus(), 0);  // programmed well, and still
    EXPECT_EQ(r.outcome, ChipOutcome::Failed);
    EXPECT_EQ(r.failedStep, "record");
    EXPECT_EQ(r.reason, "record not stored: disk full");
    EXPECT_FALSE(r.recorded);
    EXPECT_EQ(recorder_.states["a"].back(), ChipState::Failed);
}

TEST_F(StationTest, StopEndsTheWriteAtTheNextBlockAndIsRecorded) {
    auto& chip = addChip("a");
    std::atomic<bool> stop{false};
    recorder_.onWriting = [&](const ChipProgress& p) {
        if (p.percent >= 20) stop = true;
    };
    const ChipResult r = RunChip(setup_, "a", stop, recorder_);
    EXPECT_EQ(r.outcome, ChipOutcome::Stopped);
    EXPECT_EQ(r.failedStep, "write");
    EXPECT_EQ(r.reason, "stopped");
    EXPECT_LT(chip.counters().writeBlocks, 17u);  // 4 KiB is 18 blocks
    EXPECT_FALSE(chip.infoBlock());
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].result, "stopped");
    EXPECT_EQ(recs[0].serialNumber, 1000u);
}

TEST_F(StationTest, PortsAreProgrammedWhenTheyAppearAndAgainOnlyAfterTheyWentAway) {
    for (const char* port : {"old", "a", "b"}) addChip(port);
    {
        Station station(setup_, recorder_);
        station.portsPresent({"old"}, false);  // there before watching began
        station.portsPresent({"old", "a", "b"});
        station.wait();
        station.portsPresent({"old", "a", "b"});  // still there: nothing new
        station.wait();
        station.portsPresent({"old", "b"});       // a went away
        chips_.at("a")->reset();                  // and is plugged in again
        station.portsPresent({"old", "a", "b"});  // and came back
        station.wait();
        EXPECT_EQ(station.totals(), (StationTotals{3, 0, 3}));
    }
    std::multiset<std::string> ports;
    for (const auto& r : recorder_.results) ports.insert(r.port);
    EXPECT_EQ(ports, (std::multiset<std::string>{"a", "a", "b"}));
    EXPECT_EQ(records().size(), 3u);
}

// A shared store on a server: numbers come from the station's lease and
// records through its journal, so the line runs on while the server is away.
class StationOnServerTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        auto opened = OpenStore(testing::PgServer::Shared().freshDatabase());
        ASSERT_TRUE(opened.store) << opened.error;
        server_ = std::move(opened.store);
        setup_.store = server_;
        setup_.leaseSize = 8;
        ASSERT_EQ(ChooseRecordPath(setup_, (dir_ / "journal.db").string()), "");
    }
    // Programs the ports side by side and waits for them.
    void programAll(Station& station, const std::vector<std::string>& ports) {
        for (const auto& port : ports) addChip(port);
        for (const auto& port : ports) station.program(port);
        station.wait();
    }
    std::shared_ptr<ProductionStore> server_;
};

TEST_F(StationOnServerTest, OutageLosesNoRecordAndRepeatsNoNumberAndTheJournalDrains) {
    auto& server = testing::PgServer::Shared();
    std::vector<std::string> ports;
    {
        Station station(setup_, recorder_);
        programAll(station, {"a1", "a2", "a3"});
        EXPECT_TRUE(station.forward());
        server.stop();
        programAll(station, {"b1", "b2", "b3", "b4"});  // the server is away
        EXPECT_FALSE(station.forward());
        EXPECT_EQ(station.waiting(), 4u);
        ASSERT_TRUE(server.start());
        // Back while the station was idle: the next chip is not the worse for it.
        programAll(station, {"c1"});
        EXPECT_TRUE(station.forward());
        EXPECT_EQ(station.waiting(), 0u);
    }
    ASSERT_EQ(recorder_.results.size(), 8u);
    std::set<uint64_t> numbers;
    for (const auto& r : recorder_.results) {
        EXPECT_TRUE(r.ok()) << r.port << ": " << r.failedStep << ": " << r.reason;
        EXPECT_EQ(serialIn(*chips_.at(r.port)), r.serialNumber);
        numbers.insert(*r.serialNumber);
    }
    EXPECT_EQ(numbers.size(), 8u);
    const ListResult stored = server_->list("");
    ASSERT_EQ(stored.error, "");
    ASSERT_EQ(stored.records.size(), 8u);
    std::set<uint64_t> recorded;
    for (const auto& r : stored.records) recorded.insert(*r.serialNumber);
    EXPECT_EQ(recorded, numbers);
    // Numbers leased to this station are no one else's.
    const DrawResult other = server_->draw("line3", 1000);
    ASSERT_TRUE(other.number) << other.error;
    EXPECT_FALSE(numbers.count(*other.number));
}

// The server, with each lease taking a while, as over a slow network.
class SlowLeaseStore : public ProductionStore {
public:
    explicit SlowLeaseStore(std::shared_ptr<ProductionStore> inner) : inner_(std::move(inner)) {}
    std::string location() const override { return inner_->location(); }
    bool local() const override { return inner_->local(); }
    DrawResult draw(const std::string& pool, uint64_t start) override {
        return inner_->draw(pool, start);
    }
    LeaseResult lease(const std::string& pool, uint64_t start, unsigned count) override {
        ++leases;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return inner_->lease(pool, start, count);
    }
    CommitResult commit(const ChipRecord& r) override { return inner_->commit(r); }
    ListResult list(const std::string& since) override { return inner_->list(since); }
    std::atomic<int> leases{0};

private:
    std::shared_ptr<ProductionStore> inner_;
};

// Chips that arrive together before the station holds a number share the
// lease the first of them draws: one lease, consecutive numbers.
TEST_F(StationOnServerTest, ChipsArrivingTogetherShareOneLease) {
    auto slow = std::make_shared<SlowLeaseStore>(server_);
    setup_.store = slow;
    ASSERT_EQ(ChooseRecordPath(setup_, (dir_ / "journal.db").string()), "");
    {
        Station station(setup_, recorder_);
        programAll(station, {"a1", "a2", "a3"});  // 5 of the 8 left: no second lease yet
    }
    std::set<uint64_t> numbers;
    for (const auto& r : recorder_.results) {
        EXPECT_TRUE(r.ok()) << r.port << ": " << r.failedStep << ": " << r.reason;
        numbers.insert(*r.serialNumber);
    }
    EXPECT_EQ(numbers, (std::set<uint64_t>{1000, 1001, 1002}));
    EXPECT_EQ(slow->leases, 1);
}

TEST_F(StationOnServerTest, IdentityThatIsNotUtf8IsStoredEscaped) {
    addChip("odd", {}, "KT470xP", sim::kFlashSizeCodeDefault, "KT470xP_Boot_\xFF\xFEV1");
    {
        Station station(setup_, recorder_);
        station.program("odd");
        station.wait();
        EXPECT_TRUE(station.forward());
    }
    ASSERT_EQ(recorder_.results.size(), 1u);
    EXPECT_TRUE(recorder_.results[0].ok()) << recorder_.results[0].reason;
    const ListResult stored = server_->list("");
    ASSERT_EQ(stored.records.size(), 1u) << stored.error;
    EXPECT_EQ(stored.records[0].identity, "KT470xP_Boot_\\xFF\\xFEV1");
}

}  // namespace
}  // namespace vesk::production
