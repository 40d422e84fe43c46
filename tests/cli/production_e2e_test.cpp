// vesk-flash as a production station, end to end: the real program against
// vesk-chipsim processes, with real SQLite files and a private PostgreSQL
// server. Serial numbers are checked in the simulated chips' flash dumps.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flash_process.h"
#include "tests/production/pg_server.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::Chip;
using testing::ReadFile;

constexpr uint32_t kSerialAt = 0x800;  // inside the 4 KiB image
constexpr int kSerialBytes = 4;
// At 2000000 baud frame 1 asks the identity, 2 switches the rate, 3 erases
// and 4 is the first block: this fault fails a chip after its number was drawn.
const std::vector<std::string> kFailsAtFirstBlock = {"--fault", "status:4:01"};

// A vesk-flash process whose output goes to files of its own.
class FlashProcess {
public:
    FlashProcess(const fs::path& dir, const std::string& tag, std::vector<std::string> args)
        : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
        args.insert(args.begin(), testing::BinDir() + "/vesk-flash");
        args.insert(args.end(), {"--log-dir", (dir / "log").string()});
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = testing::Spawn(args, out, err);
        close(out);
        close(err);
    }
    ~FlashProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void interrupt(int signal = SIGINT) const { kill(pid_, signal); }
    std::string out() const { return ReadFile(out_); }
    std::string err() const { return ReadFile(err_); }
    // Waits (bounded, as waitFor) for the process to end: its exit code, or
    // -2 when it is still running.
    int waitBounded() {
        int code = -2;
        waitFor([&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            pid_ = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        });
        return code;
    }
    // Waits (bounded) until `done` holds for what the process printed.
    bool waitFor(const std::function<bool()>& done) const {
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
    return objects;
}

size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

uint64_t SerialAt(const std::string& flash, uint32_t at) {
    uint64_t n = 0;
    for (int i = 0; i < kSerialBytes; ++i)
        n |= uint64_t{static_cast<uint8_t>(flash.at(at + i))} << (8 * i);
    return n;
}

class ProductionE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_production_e2e_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Station journals of this test's own, as every spawned station inherits it.
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        // A port folder of its own too: a watching station of a test run
        // beside this one would otherwise take this test's chips.
        const fs::path run = dir_ / "run";
        fs::create_directories(run);
        chmod(run.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        std::mt19937 random(11);
        image_.resize(4096);
        for (auto& b : image_) b = static_cast<char>(random());
        std::ofstream(dir_ / "fw.bin", std::ios::binary) << image_;
    }
    void TearDown() override {
        if (admin_) PQfinish(admin_);
        fs::remove_all(dir_);
    }

    // A job beside the image; `records` "" keeps the default beside the job.
    std::string writeJob(const std::string& baud, const std::string& records = "",
                         uint64_t start = 41) {
        const auto path = dir_ / "line3.toml";
        std::ofstream job(path);
        job << "station = \"line3-a\"\nchip = \"KT470xP\"\nbaud = " << baud
            << "\ncode = \"fw.bin\"\ntimeout = 20\n";
        if (!records.empty()) job << "records = \"" << records << "\"\n";
        job << "[serial]\nat = " << kSerialAt << "\nbytes = " << kSerialBytes
            << "\npool = \"line3\"\nstart = " << start << "\n";
        return path.string();
    }
    std::unique_ptr<Chip> startChip(const std::string& name, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--chip", "KT470xP"});
        auto chip = std::make_unique<Chip>(dir_, name, std::move(extra));
        EXPECT_FALSE(chip->port().empty()) << "vesk-chipsim did not start";
        return chip;
    }
    std::vector<json> records(const std::string& job, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"records", "--job", job, "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        FlashProcess list(dir_, "records", args);
        EXPECT_EQ(list.wait(), 0) << list.err();
        return JsonLines(list.out());
    }

    // A job on a fresh database of the shared server with its schema made,
    // and `sql` run there by the server's own user on a connection that
    // stays open to the test's end, so a lock it takes holds.
    std::string jobOnServer(const std::string& sql) {
        const std::string location = production::testing::PgServer::Shared().freshDatabase();
        const std::string job = writeJob("2000000", location);
        records(job);
        admin_ = PQconnectdb(location.c_str());
        PQclear(PQexec(admin_, sql.c_str()));
        return job;
    }

    fs::path dir_;
    std::string image_;
    PGconn* admin_ = nullptr;
};

TEST_F(ProductionE2eTest, TwoChipsGetConsecutiveNumbersInFlashWithTheirOwnCrc) {
    auto a = startChip("a");
    auto b = startChip("b");
    // The job says 115200; the command line overrides it.
    const std::string job = writeJob("115200");
    FlashProcess run(dir_, "run",
                     {"--job", job, "auto", "--json", "--baud", "2000000", "--port", a->port(),
                      "--port", b->port()});
    ASSERT_EQ(run.wait(), 0) << run.err();
    const auto chips = JsonLines(run.out());
    ASSERT_EQ(chips.size(), 2u);
    std::map<std::string, uint64_t> serialOf;
    for (const auto& c : chips) {
        EXPECT_EQ(c["result"], "ok");
        EXPECT_EQ(c["baud"], "2000000");
        EXPECT_TRUE(c["recorded"].get<bool>());
        serialOf[c["port"]] = c["serialNumber"];
    }
    EXPECT_EQ((std::set<uint64_t>{serialOf[a->port()], serialOf[b->port()]}),
              (std::set<uint64_t>{41, 42}));
    const std::string flashA = a->flash(), flashB = b->flash();
    EXPECT_EQ(SerialAt(flashA, kSerialAt), serialOf[a->port()]);
    EXPECT_EQ(SerialAt(flashB, kSerialAt), serialOf[b->port()]);
    // Apart from the number the chips hold the image.
    for (auto flash : {flashA, flashB}) {
        flash.replace(kSerialAt, kSerialBytes, image_.substr(kSerialAt, kSerialBytes));
        EXPECT_EQ(flash, image_);
    }

    const auto recs = records(job);
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& r : recs) {
        EXPECT_EQ(r["result"], "ok");
        EXPECT_EQ(r["station"], "line3-a");
        EXPECT_EQ(r["identity"], "KT470xP_Boot_V1.0");
        EXPECT_EQ(r["images"]["code"]["size"], 4096);
    }
    // Each chip's verify passed against its own CRC, and the records keep it.
    EXPECT_NE(recs[0]["images"]["code"]["crc"], recs[1]["images"]["code"]["crc"]);
    EXPECT_EQ(records(job, {"--since", "2999-01-01"}).size(), 0u);
}

enum class Backend { Sqlite, Postgres };

class SharedPoolTest : public ProductionE2eTest, public ::testing::WithParamInterface<Backend> {};

TEST_P(SharedPoolTest, TwoProcessesAtOnceNeverShareOrSkipANumber) {
    const std::string location = GetParam() == Backend::Sqlite
                                     ? ""
                                     : production::testing::PgServer::Shared().freshDatabase();
    const std::string job = writeJob("2000000", location, 1);
    std::vector<std::unique_ptr<Chip>> chips;
    std::vector<std::string> ports[2];
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 3; ++i) {
            const std::string name = "p" + std::to_string(p) + "c" + std::to_string(i);
            chips.push_back(
                startChip(name, i == 1 ? kFailsAtFirstBlock : std::vector<std::string>{}));
            ports[p].push_back(chips.back()->port());
        }
    auto station = [&](int p) {
        std::vector<std::string> args{"--job", job,         "auto",
                                      "-q",    "--station", "s" + std::to_string(p)};
        for (const auto& port : ports[p]) args.insert(args.end(), {"--port", port});
        return std::make_unique<FlashProcess>(dir_, "s" + std::to_string(p), args);
    };
    auto first = station(0);
    auto second = station(1);
    EXPECT_EQ(first->wait(), 1) << first->err();
    EXPECT_EQ(second->wait(), 1) << second->err();

    const auto recs = records(job);
    ASSERT_EQ(recs.size(), 6u);
    std::set<uint64_t> numbers;
    int failed = 0;
    for (const auto& r : recs) {
        ASSERT_FALSE(r["serialNumber"].is_null()) << r.dump();
        numbers.insert(r["serialNumber"].get<uint64_t>());
        if (r["result"] == "failed") {
            ++failed;
            EXPECT_EQ(r["failedStep"], "write");
        }
    }
    EXPECT_EQ(failed, 2);
    // Six distinct numbers: the spent ones are the failed chips'. A shared
    // file hands them out one by one, 1 to 6; a server leases each station
    // a block of its own.
    if (GetParam() == Backend::Sqlite)
        EXPECT_EQ(numbers, (std::set<uint64_t>{1, 2, 3, 4, 5, 6}));
    else
        EXPECT_EQ(numbers.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedPoolTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_F(ProductionE2eTest, ServerGoneMidRunChipIsOkItsRecordWaitsAndIsDeliveredLater) {
    auto& server = production::testing::PgServer::Shared();
    // The password goes nowhere: the server trusts the socket and ignores it.
    std::string location = server.freshDatabase();
    location.replace(location.find("postgres@"), 9, "postgres:s3cr3t-pw@");
    const std::string job = writeJob("115200", location);
    // Nearly 64 KiB at 115200 takes seconds: the server goes away during the
    // write (the erase line is printed once the erase is over). The image ends
    // right below the chip's information block, the most that fits.
    image_.resize(0xFFEC, '\x5A');
    std::ofstream(dir_ / "fw.bin", std::ios::binary) << image_;
    auto chip = startChip("gone");
    FlashProcess run(dir_, "run", {"--job", job, "auto", "--json", "--port", chip->port()});
    ASSERT_TRUE(run.waitFor([&] { return run.err().find("Erasing") != std::string::npos; }))
        << run.err();
    server.stop();
    const int code = run.wait();
    ASSERT_TRUE(server.start());
    EXPECT_EQ(code, 0) << run.err();
    const auto chips = JsonLines(run.out());
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]["result"], "ok");
    EXPECT_TRUE(chips[0]["recorded"].get<bool>());
    EXPECT_EQ(chips[0]["serialNumber"], 41);  // from the station's lease
    EXPECT_EQ(SerialAt(chip->flash(), kSerialAt), 41u);
    EXPECT_NE(run.err().find("1 records wait in "), std::string::npos) << run.err();

    // records shows it waiting in this station's journal.
    auto listed = records(job);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]["waiting"].get<bool>());
    EXPECT_EQ(listed[0]["serialNumber"], 41);

    // A run for another store names what waits and leaves it; its records list it.
    const std::string elsewhere = writeJob("2000000", server.freshDatabase());
    auto other = startChip("other");
    FlashProcess moved(dir_, "moved", {"--job", elsewhere, "auto", "--port", other->port()});
    EXPECT_EQ(moved.wait(), 0) << moved.err();
    EXPECT_NE(moved.err().find("1 records in "), std::string::npos) << moved.err();
    listed = records(elsewhere);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[1]["waiting"].get<bool>());
    EXPECT_EQ(listed[1]["serialNumber"], 41);

    // The station's next run delivers it, once, beside its new chip, though
    // the job now writes the same store's location another way.
    const std::string respelled = writeJob("115200", location + "&sslmode=prefer");
    auto next = startChip("next");
    FlashProcess again(dir_, "again",
                       {"--job", respelled, "auto", "--json", "--port", next->port()});
    EXPECT_EQ(again.wait(), 0) << again.err();
    listed = records(job);
    ASSERT_EQ(listed.size(), 2u);
    std::set<uint64_t> numbers;
    for (const auto& r : listed) {
        EXPECT_FALSE(r["waiting"].get<bool>());
        numbers.insert(r["serialNumber"].get<uint64_t>());
    }
    EXPECT_EQ(numbers, (std::set<uint64_t>{41, 42}));
    for (const std::string& text : {run.out(), run.err(), moved.err(), again.out(), again.err(),
                                    ReadFile(dir_ / "records.out"), ReadFile(dir_ / "records.err")})
        EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos) << text;
}

// A table locked by hand on the server: the chip that needs a number fails
// with the server's reason instead of waiting for the lock, and its record
// waits in the journal.
TEST_F(ProductionE2eTest, LockedTablesFailTheChipWithTheServersReasonInsteadOfWaiting) {
    const std::string job = jobOnServer(
        "BEGIN; LOCK vesk_serial_pools IN EXCLUSIVE MODE; LOCK vesk_chip_records IN SHARE MODE");
    auto chip = startChip("locked");
    FlashProcess run(dir_, "run", {"--job", job, "auto", "--json", "--port", chip->port()});
    const int code = run.waitBounded();
    PQclear(PQexec(admin_, "ROLLBACK"));
    ASSERT_EQ(code, 1) << run.err();
    const auto chips = JsonLines(run.out());
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]["failedStep"], "serial");
    EXPECT_NE(chips[0]["reason"].get<std::string>().find("lock timeout"), std::string::npos)
        << chips[0]["reason"];
    EXPECT_TRUE(chips[0]["recorded"].get<bool>());
    EXPECT_NE(run.err().find("1 records wait in "), std::string::npos) << run.err();
}

// Ctrl-C or SIGTERM while the server takes the connection and never answers
// (its connect_timeout is ten minutes) ends the station at once.
TEST_F(ProductionE2eTest, SignalEndsTheStationWhileTheServerHangs) {
    for (const int signal : {SIGINT, SIGTERM}) {
        production::testing::SilentServer server;
        const std::string job = writeJob("2000000", server.uri());
        FlashProcess run(dir_, "run", {"--job", job, "auto", "--watch"});
        ASSERT_TRUE(server.called());
        run.interrupt(signal);
        EXPECT_EQ(run.waitBounded(), 130) << signal;
        EXPECT_NE(run.err().find("cannot be opened (stopped)"), std::string::npos) << run.err();
    }
}

// However the password is written, and whatever goes wrong, it shows in no
// output of a run or a listing and is kept in no journal.
TEST_F(ProductionE2eTest, PasswordShowsNowhereWhateverTheUrlFormOrError) {
    const std::string raw = "pw/@#?%x";  // the server trusts the socket and ignores it
    const std::string encoded = "pw%2F%40%23%3F%25x";
    std::string location = production::testing::PgServer::Shared().freshDatabase();
    // postgresql://postgres@/tN?host=DIR
    const std::string database = location.substr(location.find("@/") + 2);
    const std::string user = "postgresql://postgres";
    const struct {
        std::string url;
        int exitCode;
    } cases[] = {
        {user + ":" + encoded + "@/" + database, 0},
        {user + "@/" + database + "&%70assword=" + encoded, 0},
        {user + ":" + raw + "@/" + database, 2},  // read by libpq as another host
        {user + ":pw%zz@/" + database, 2},        // a % that is not %XX
        {user + ":" + encoded + "@/nowhere?host=" + location.substr(location.find("host=") + 5),
         2},  // the server refuses: no such database
    };
    std::vector<std::string> texts;
    int run = 0;
    for (const auto& c : cases) {
        const std::string tag = "pw" + std::to_string(++run);
        const std::string job = writeJob("2000000", c.url);
        auto chip = startChip(tag);
        FlashProcess station(dir_, tag, {"--job", job, "auto", "--json", "--port", chip->port()});
        EXPECT_EQ(station.wait(), c.exitCode) << c.url << "\n" << station.err();
        FlashProcess list(dir_, tag + "-records", {"records", "--job", job});
        list.wait();
        for (const auto& text : {station.out(), station.err(), list.out(), list.err()})
            texts.push_back(text);
    }
    const fs::path journal = dir_ / "state" / "vesk-boottool" / "journal-line3-a.db";
    ASSERT_TRUE(fs::exists(journal));
    for (const auto& file : fs::directory_iterator(journal.parent_path()))
        texts.push_back(ReadFile(file.path()));  // with its -wal file
    for (const std::string& text : texts)
        for (const std::string& secret : {raw, encoded, std::string("pw%zz")})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

// A server that refuses the records (a trigger here, a grant taken away
// alike): the operator sees its reason, not a wait for it to answer.
TEST_F(ProductionE2eTest, ServerThatRefusesTheRecordsIsShownWithItsReason) {
    const std::string job = jobOnServer(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'no records from this line'; END$$;"
        "CREATE TRIGGER refuse BEFORE INSERT ON vesk_chip_records "
        "FOR EACH ROW EXECUTE FUNCTION refuse()");
    auto chip = startChip("refused");
    FlashProcess run(dir_, "run", {"--job", job, "auto", "--port", chip->port()});
    EXPECT_EQ(run.wait(), 0) << run.err();  // its record is kept in the journal
    const std::string err = run.err();
    EXPECT_NE(err.find("refuses this station's records: ERROR:  no records from this line"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("which refuses them: ERROR:  no records from this line"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("once it answers"), std::string::npos) << err;
}

TEST_F(ProductionE2eTest, ChipBeingWrittenWhenTheStationIsKilledIsRecordedInterruptedNextRun) {
    const std::string job =
        writeJob("115200", production::testing::PgServer::Shared().freshDatabase());
    image_.resize(0xFFEC, '\x5A');  // seconds of writing at 115200
    std::ofstream(dir_ / "fw.bin", std::ios::binary) << image_;
    auto chip = startChip("killed");
    FlashProcess run(dir_, "run", {"--job", job, "auto", "--json", "--port", chip->port()});
    // Twice the number's place is sent (its block was answered before the
    // next one came), and the write goes on for seconds more.
    ASSERT_TRUE(run.waitFor([&] { return chip->bytesTaken() >= 2 * kSerialAt; })) << run.err();
    run.interrupt(SIGKILL);
    EXPECT_EQ(run.wait(), -1);
    EXPECT_EQ(SerialAt(chip->flash(), kSerialAt), 41u);

    auto next = startChip("next");
    FlashProcess again(dir_, "again", {"--job", job, "auto", "--json", "--port", next->port()});
    EXPECT_EQ(again.wait(), 0) << again.err();
    EXPECT_NE(again.err().find("1 chips were being programmed when this station last ended"),
              std::string::npos)
        << again.err();
    std::map<uint64_t, json> bySerial;
    for (const auto& r : records(job)) bySerial[r["serialNumber"].get<uint64_t>()] = r;
    ASSERT_EQ(bySerial.size(), 2u);
    EXPECT_EQ(bySerial[41]["result"], "interrupted");
    EXPECT_EQ(bySerial[41]["failedStep"], "write");
    EXPECT_EQ(bySerial[41]["port"], chip->port());
    EXPECT_FALSE(bySerial[41]["waiting"].get<bool>());  // delivered by the second run
    EXPECT_EQ(bySerial[42]["result"], "ok");
}

TEST_F(ProductionE2eTest, JournalRemovedMidRunStopsTheStationAtTheNextChipWithTheReason) {
    const std::string job =
        writeJob("2000000", production::testing::PgServer::Shared().freshDatabase());
    FlashProcess watch(dir_, "watch", {"--job", job, "auto", "--watch", "--json"});
    ASSERT_TRUE(watch.waitFor([&] {
        return watch.err().find("watching for ports") != std::string::npos;
    })) << watch.err();
    auto first = startChip("j1");
    ASSERT_TRUE(watch.waitFor([&] { return LineCount(watch.out()) == 1; })) << watch.err();
    fs::remove_all(dir_ / "state");
    auto second = startChip("j2");
    // It ends by itself, the second chip not ok, nothing said to wait.
    EXPECT_EQ(watch.waitBounded(), 1) << watch.err();
    const auto chips = JsonLines(watch.out());
    ASSERT_GE(chips.size(), 2u) << watch.out();  // then the totals
    EXPECT_EQ(chips[0]["result"], "ok");
    EXPECT_NE(chips[1]["result"], "ok");
    EXPECT_NE(watch.err().find("the file was removed or replaced while this station ran"),
              std::string::npos)
        << watch.err();
    EXPECT_EQ(watch.err().find("records wait in"), std::string::npos) << watch.err();
}

TEST_F(ProductionE2eTest, JournalAtTheFileSizeLimitFailsTheChipWithAReasonNotASignal) {
    const std::string job =
        writeJob("2000000", production::testing::PgServer::Shared().freshDatabase());
    auto chip = startChip("full");
    // The journal's writes go beyond 16 blocks of 512 bytes.
    const int out = open((dir_ / "full.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir_ / "full.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = testing::Spawn(
        {"/bin/sh", "-c", "ulimit -f 16 && exec \"$0\" \"$@\"", testing::BinDir() + "/vesk-flash",
         "--job", job, "auto", "--json", "--port", chip->port()},
        out, err);
    close(out);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string printed = ReadFile(dir_ / "full.out") + ReadFile(dir_ / "full.err");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << printed;
    EXPECT_NE(WEXITSTATUS(status), 0) << printed;
    EXPECT_EQ(printed.find("\"result\":\"ok\""), std::string::npos) << printed;
    EXPECT_NE(printed.find("journal " + (dir_ / "state").string()), std::string::npos) << printed;
}

TEST_F(ProductionE2eTest, PortAnotherStationHoldsIsNotAChipTriedAndGetsNoRecord) {
    const std::string job = writeJob("2000000");
    auto chip = startChip("held");
    const int held = open(chip->port().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    FlashProcess run(dir_, "run", {"--job", job, "auto", "--json", "--port", chip->port()});
    EXPECT_EQ(run.wait(), 3) << run.err();
    close(held);
    const auto chips = JsonLines(run.out());
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_FALSE(chips[0]["recorded"].get<bool>());
    EXPECT_NE(chips[0]["reason"].get<std::string>().find("in use"), std::string::npos) << chips[0];
    EXPECT_TRUE(records(job).empty());
}

TEST_F(ProductionE2eTest, ServerDownAtStartStationProgramsFromItsLeaseOrFailsAtTheSerialStep) {
    auto& server = production::testing::PgServer::Shared();
    const std::string leased = server.freshDatabase(), never = server.freshDatabase();
    const std::string job = writeJob("2000000", leased);
    auto first = startChip("first");
    FlashProcess warm(dir_, "warm", {"--job", job, "auto", "--port", first->port()});
    ASSERT_EQ(warm.wait(), 0) << warm.err();  // 41 and a lease of the next ones
    server.stop();

    auto second = startChip("second");
    FlashProcess down(dir_, "down", {"--job", job, "auto", "--json", "--port", second->port()});
    EXPECT_EQ(down.wait(), 0) << down.err();
    EXPECT_NE(down.err().find("store unreachable"), std::string::npos) << down.err();
    auto chips = JsonLines(down.out());
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]["result"], "ok");
    EXPECT_EQ(chips[0]["serialNumber"], 42);
    EXPECT_EQ(SerialAt(second->flash(), kSerialAt), 42u);

    // records shows what waits, and says why the rest is missing.
    FlashProcess list(dir_, "list", {"records", "--job", job, "--json"});
    EXPECT_EQ(list.wait(), 1) << list.err();
    EXPECT_NE(list.err().find("store unreachable"), std::string::npos) << list.err();
    const auto waiting = JsonLines(list.out());
    ASSERT_EQ(waiting.size(), 1u) << list.out();
    EXPECT_TRUE(waiting[0]["waiting"].get<bool>());
    EXPECT_EQ(waiting[0]["serialNumber"], 42);

    // A store this station never reached has no lease: the chip fails at the
    // serial step with the server's reason, and its record waits all the same.
    const std::string unleased = writeJob("2000000", never);
    auto third = startChip("third");
    FlashProcess none(dir_, "none", {"--job", unleased, "auto", "--json", "--port", third->port()});
    EXPECT_EQ(none.wait(), 1) << none.err();
    chips = JsonLines(none.out());
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0]["failedStep"], "serial");
    EXPECT_NE(chips[0]["reason"].get<std::string>().find("no serial number drawn: "),
              std::string::npos);
    EXPECT_TRUE(chips[0]["recorded"].get<bool>());

    // Once the server is back, each store gets its own.
    ASSERT_TRUE(server.start());
    auto fourth = startChip("fourth");
    FlashProcess back(dir_, "back", {"--job", unleased, "auto", "--port", fourth->port()});
    EXPECT_EQ(back.wait(), 0) << back.err();
    const auto stored = records(unleased);
    ASSERT_EQ(stored.size(), 3u);  // the failed chip's and the fourth's; 42 waits for the other
    EXPECT_EQ(stored[0]["failedStep"], "serial");
    EXPECT_FALSE(stored[0]["waiting"].get<bool>());
    EXPECT_EQ(stored[1]["result"], "ok");
    EXPECT_TRUE(stored[2]["waiting"].get<bool>());
    EXPECT_EQ(stored[2]["serialNumber"], 42);
}

TEST_F(ProductionE2eTest, IdentityThatIsNotUtf8IsEscapedInJsonAndRecords) {
    const std::string job = writeJob("2000000");
    auto odd = startChip("odd", {"--identity", "KT470xP_B_\xFF\xC0\x1B[2J"});
    auto plain = startChip("plain");
    FlashProcess run(
        dir_, "run",
        {"--job", job, "auto", "--json", "--port", odd->port(), "--port", plain->port()});
    EXPECT_EQ(run.wait(), 0) << run.err();
    const auto chips = JsonLines(run.out());
    ASSERT_EQ(chips.size(), 2u);
    for (const auto& c : chips) {
        EXPECT_EQ(c["result"], "ok");
        if (c["port"] == odd->port()) {
            EXPECT_EQ(c["record"]["identity"], "KT470xP_B_\\xFF\\xC0\\x1B[2J");
        }
    }
    const auto recs = records(job);
    ASSERT_EQ(recs.size(), 2u);
    std::set<std::string> identities;
    for (const auto& r : recs) identities.insert(r["identity"]);
    EXPECT_EQ(identities,
              (std::set<std::string>{"KT470xP_Boot_V1.0", "KT470xP_B_\\xFF\\xC0\\x1B[2J"}));
}

TEST_F(ProductionE2eTest, WatchProgramsEachArrivingPortOnceAndCountsAfterCtrlC) {
    const std::string job = writeJob("2000000");
    FlashProcess watch(dir_, "watch", {"--job", job, "auto", "--watch"});
    ASSERT_TRUE(watch.waitFor([&] {
        return watch.err().find("watching for ports") != std::string::npos;
    })) << watch.err();

    auto first = startChip("w1");
    ASSERT_TRUE(watch.waitFor([&] { return LineCount(watch.out()) == 1; })) << watch.err();
    std::vector<std::unique_ptr<Chip>> together;
    for (const char* name : {"w2", "w3", "w4"}) together.push_back(startChip(name));
    ASSERT_TRUE(watch.waitFor([&] { return LineCount(watch.out()) == 4; })) << watch.err();
    // Programmed chips stay plugged in: nothing more happens.
    std::this_thread::sleep_for(1500ms);
    watch.interrupt();
    EXPECT_EQ(watch.wait(), 0) << watch.err();

    const std::string out = watch.out();
    std::istringstream lines(out);
    std::multiset<std::string> ports;
    std::string line, last;
    for (int i = 0; i < 4 && std::getline(lines, line); ++i) {
        EXPECT_NE(line.find("  ok  "), std::string::npos) << line;
        ports.insert(line.substr(0, line.find(' ')));
    }
    std::getline(lines, last);
    EXPECT_EQ(last, "total: 4 ok, 0 failed, 4 serial numbers used");
    EXPECT_EQ(ports, (std::multiset<std::string>{first->port(), together[0]->port(),
                                                 together[1]->port(), together[2]->port()}));
    EXPECT_EQ(SerialAt(first->flash(), kSerialAt), 41u);
}

}  // namespace
}  // namespace vesk::cli
