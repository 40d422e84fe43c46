// A station's journal: leased numbers are taken once, even across a
// reopening (as after a crash), and records wait until delivered.

#include "production/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

namespace vesk::production {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_journal_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        path_ = (dir_ / "state" / "journal-line3-a.db").string();  // its folder is made
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::unique_ptr<Journal> open(const std::string& store = kStore) {
        auto opened = Journal::Open(path_, store, "");
        EXPECT_TRUE(opened.journal) << opened.error;
        return std::move(opened.journal);
    }
    static constexpr char kStore[] = "postgresql://vesk@db.line/production";

    fs::path dir_;
    std::string path_;
};

TEST_F(JournalTest, LeasedNumbersAreTakenOnceEvenAfterReopeningAndPerStore) {
    {
        auto journal = open();
        ASSERT_EQ(journal->addLease("line3", {12, 10, 11, 13}), "");
        EXPECT_EQ(journal->take("line3", 1).number, 10u);
        EXPECT_EQ(journal->left("line3", 1), 3u);
        // Another store's pool of the same name has none.
        const DrawResult other = open("postgresql://other/db")->take("line3", 1);
        EXPECT_FALSE(other.number);
        EXPECT_EQ(other.error, "");
    }
    auto journal = open();  // as after a crash: what was taken stays taken
    EXPECT_EQ(journal->take("line3", 1).number, 11u);
    // A pool moved up past a number drops it: spent, never given.
    EXPECT_EQ(journal->take("line3", 13).number, 13u);
    const DrawResult none = journal->take("line3", 1);
    EXPECT_FALSE(none.number);
    EXPECT_EQ(none.error, "");

    // Workers taking at once never share one: two on the station's own
    // journal, two of other processes on the same file.
    std::vector<uint64_t> many(200);
    for (uint64_t i = 0; i < many.size(); ++i) many[i] = 1000 + i;
    ASSERT_EQ(journal->addLease("line3", many), "");
    std::vector<std::set<uint64_t>> taken(4);
    std::vector<std::unique_ptr<Journal>> others;
    others.push_back(open());
    others.push_back(open());
    std::vector<std::thread> workers;
    for (size_t w = 0; w < taken.size(); ++w)
        workers.emplace_back([&, w] {
            Journal& mine = w < 2 ? *journal : *others[w - 2];
            DrawResult drawn;
            while ((drawn = mine.take("line3", 1)).number) taken[w].insert(*drawn.number);
            EXPECT_EQ(drawn.error, "");
        });
    for (auto& w : workers) w.join();
    std::set<uint64_t> all;
    size_t count = 0;
    for (const auto& mine : taken) {
        all.insert(mine.begin(), mine.end());
        count += mine.size();
    }
    EXPECT_EQ(all.size(), many.size());
    EXPECT_EQ(count, many.size());
}

TEST_F(JournalTest, RecordsWaitWithAKeyUntilDelivered) {
    auto journal = open();
    ChipRecord first;
    first.timeUtc = "2026-05-04T08:00:00.000Z";
    first.station = "line3-a";
    first.port = "/dev/ttyUSB0";
    first.identity = "KT470xP_Boot_V1.0";
    first.images = {{"code", "/jobs/fw.elf", 4096, 0xBEEF, std::string(64, 'b'), "9e41d07c"}};
    first.serialPool = "line3";
    first.serialNumber = 10;
    first.result = "ok";
    first.seconds = 0.5;
    ChipRecord second = first;
    second.serialNumber = 11;
    second.result = "failed";
    second.failedStep = "verify";
    second.reason = "verify failed";
    ASSERT_EQ(journal->keep(first), "");
    ASSERT_EQ(journal->keep(second), "");
    EXPECT_NE(open("postgresql://other/db")->keep(second), "");  // a key is kept once
    EXPECT_NE(first.key, "");
    EXPECT_NE(first.key, second.key);

    const ListResult waiting = open()->waiting();
    ASSERT_EQ(waiting.records.size(), 2u) << waiting.error;
    EXPECT_EQ(waiting.records[0], first);
    EXPECT_EQ(waiting.records[1], second);
    ASSERT_EQ(journal->delivered(first.key), "");
    const ListResult left = journal->waiting();
    ASSERT_EQ(left.records.size(), 1u);
    EXPECT_EQ(left.records[0].key, second.key);

    // A journal removed under the station keeps nothing more.
    fs::remove(path_);
    ChipRecord third = first;
    third.key.clear();
    const std::string error = journal->keep(third);
    EXPECT_TRUE(error.starts_with("journal " + path_ + ": the file was removed")) << error;
}

}  // namespace
}  // namespace vesk::production
