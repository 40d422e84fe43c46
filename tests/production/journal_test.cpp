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
    std::unique_ptr<Journal> open() {
        std::string error;
        auto journal = Journal::Open(path_, error);
        EXPECT_TRUE(journal) << error;
        return journal;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(JournalTest, LeasedNumbersAreTakenOnceEvenAfterReopeningAndPerStore) {
    const std::string db = "postgresql://vesk@db.line/production";
    std::string error;
    {
        auto journal = open();
        ASSERT_TRUE(journal->addLease(db, "line3", {12, 10, 11, 13}, error)) << error;
        EXPECT_EQ(journal->take(db, "line3", 1, error), 10u);
        EXPECT_EQ(journal->left(db, "line3", 1), 3u);
        // Another store's pool of the same name has none.
        EXPECT_FALSE(journal->take("postgresql://other/db", "line3", 1, error));
        EXPECT_EQ(error, "");
    }
    auto journal = open();  // as after a crash: what was taken stays taken
    EXPECT_EQ(journal->take(db, "line3", 1, error), 11u);
    // A pool moved up past a number drops it: spent, never given.
    EXPECT_EQ(journal->take(db, "line3", 13, error), 13u);
    EXPECT_FALSE(journal->take(db, "line3", 1, error));
    EXPECT_EQ(error, "");

    // Workers taking at once never share one: two on the station's own
    // journal, two of other processes on the same file.
    std::vector<uint64_t> many(200);
    for (uint64_t i = 0; i < many.size(); ++i) many[i] = 1000 + i;
    ASSERT_TRUE(journal->addLease(db, "line3", many, error)) << error;
    std::vector<std::set<uint64_t>> taken(4);
    std::vector<std::unique_ptr<Journal>> others;
    others.push_back(open());
    others.push_back(open());
    std::vector<std::thread> workers;
    for (size_t w = 0; w < taken.size(); ++w)
        workers.emplace_back([&, w] {
            Journal& mine = w < 2 ? *journal : *others[w - 2];
            std::string e;
            while (auto n = mine.take(db, "line3", 1, e)) taken[w].insert(*n);
            EXPECT_EQ(e, "");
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
    const std::string db = "postgresql://vesk@db.line/production";
    auto journal = open();
    std::string error;
    ChipRecord first;
    first.timeUtc = "2026-05-04T08:00:00.000Z";
    first.station = "line3-a";
    first.port = "/dev/ttyUSB0";
    first.identity = "KT470xP_Boot_V1.0";
    first.images = {{"code", "/jobs/fw.hex", 4096, 0xBEEF, std::string(64, 'b')}};
    first.serialPool = "line3";
    first.serialNumber = 10;
    first.result = "ok";
    first.seconds = 0.5;
    ChipRecord second = first;
    second.serialNumber = 11;
    second.result = "failed";
    second.failedStep = "verify";
    second.reason = "verify failed";
    ASSERT_TRUE(journal->keep(db, first, error)) << error;
    ASSERT_TRUE(journal->keep(db, second, error)) << error;
    EXPECT_FALSE(journal->keep("postgresql://other/db", second, error));  // a key is kept once
    EXPECT_NE(first.key, "");
    EXPECT_NE(first.key, second.key);

    const auto waiting = open()->waiting(db, error);
    ASSERT_EQ(waiting.size(), 2u) << error;
    EXPECT_EQ(waiting[0], first);
    EXPECT_EQ(waiting[1], second);
    ASSERT_TRUE(journal->delivered(first.key, error));
    const auto left = journal->waiting(db, error);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].key, second.key);

    // A journal removed under the station keeps nothing more.
    fs::remove(path_);
    ChipRecord third = first;
    third.key.clear();
    EXPECT_FALSE(journal->keep(db, third, error));
    EXPECT_TRUE(error.starts_with("journal " + path_ + ": the file was removed")) << error;
}

}  // namespace
}  // namespace vesk::production
