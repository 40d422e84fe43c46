// What a station's store costs per chip: drawing a serial number and
// committing the chip's record, ROUNDS times, against one store.
//
//   store_cost LOCATION [ROUNDS]
//
// LOCATION is a SQLite file or a postgresql:// URL, as a job's `records`.
// Built for Linux and for Windows from this one file, so
// bench/wine_store_bench.sh can run both against the same stores in one run.
// Prints the median of five batches in milliseconds per chip.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "production/chip_record.h"
#include "production/store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatches = 5;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: store_cost LOCATION [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    auto opened = vesk::production::OpenStore(argv[1]);
    if (!opened.store) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        return 1;
    }
    vesk::production::ChipRecord record;
    record.station = "bench";
    record.port = "COM5";
    record.identity = "KT470xP_Boot_V1.0";
    record.flashSizeCode = 7;
    record.images = {{"code", "bench.bin", 65280, 0x1234, {}, {}}};
    record.serialPool = "bench";
    record.result = "ok";
    record.seconds = 0.5;
    std::vector<double> batches;
    for (int b = 0; b < kBatches; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            const auto drawn = opened.store->draw("bench", 1);
            record.serialNumber = drawn.number;
            record.timeUtc = vesk::production::UtcNow();
            if (!drawn.number || !opened.store->commit(record).stored()) {
                std::fprintf(stderr, "store %s failed\n", argv[1]);
                return 1;
            }
        }
        batches.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / rounds);
    }
    std::sort(batches.begin(), batches.end());
    std::printf("%.2f\n", batches[kBatches / 2] * 1e3);
    return 0;
}
