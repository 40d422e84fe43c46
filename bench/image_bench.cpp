// Loads a 1 MiB Intel HEX file with our reader and with srec_cat converting
// the same file to binary, and runs the image CRC over 1 MiB. Prints the
// load-time ratio and the CRC throughput at the end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/crc16.h"
#include "image/image_loader.h"
#include "tests/image/hex_text.h"

namespace {

using vesk::image::FirmwareImage;

struct SilentReport : vesk::image::ImageReport {
    void messageBox(std::string_view) override {}
};

constexpr uint16_t kUpperBase = 0x0800;  // a typical flash base, 0x08000000

// 1 MiB of 16-byte records from 0x08000000, an extended address every 64 KiB.
const std::string& HexText() {
    static const std::string text = [] {
        std::string t;
        std::vector<uint8_t> data(16);
        for (uint32_t offset = 0; offset < FirmwareImage::kCapacity; offset += 16) {
            if (offset % 0x10000 == 0)
                t += vesk::image::testing::ExtendedLinear(
                         static_cast<uint16_t>(kUpperBase + (offset >> 16))) +
                     "\r\n";
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>((offset + i) * 2654435761u >> 13);
            t +=
                vesk::image::testing::HexRecord(0x00, static_cast<uint16_t>(offset), data) + "\r\n";
        }
        return t + vesk::image::testing::EndOfFile() + "\r\n";
    }();
    return text;
}

const std::filesystem::path& WorkDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("vesk_image_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::ofstream(d / "fw.hex", std::ios::binary) << HexText();
        return d;
    }();
    return dir;
}

void BM_LoadCodeHexFile(benchmark::State& state) {
    const std::string path = (WorkDir() / "fw.hex").string();
    FirmwareImage image;
    SilentReport report;
    for (auto _ : state) {
        if (!vesk::image::LoadCodeHex(image, path, report)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HexText().size()));
}
BENCHMARK(BM_LoadCodeHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadHexText(benchmark::State& state) {
    FirmwareImage image;
    SilentReport report;
    for (auto _ : state) {
        if (!vesk::image::LoadHexText(image, HexText(), vesk::image::HexKind::Code, "fw.hex",
                                      report))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.crc);
    }
}
BENCHMARK(BM_LoadHexText)->Unit(benchmark::kMillisecond)->UseRealTime();

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

void BM_SrecCatHexToBin(benchmark::State& state) {
    const std::string command = "srec_cat '" + (WorkDir() / "fw.hex").string() +
                                "' -Intel -offset -0x08000000 -o '" +
                                (WorkDir() / "fw.bin").string() + "' -Binary";
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
        state.SkipWithError("srec_cat is not installed");
        return;
    }
    // Its CPU time is the child's, invisible to the benchmark's own clock.
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("srec_cat failed");
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    state.counters["child_cpu_ms"] =
        benchmark::Counter((Seconds(after.ru_utime) + Seconds(after.ru_stime) -
                            Seconds(before.ru_utime) - Seconds(before.ru_stime)) *
                           1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SrecCatHexToBin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageCrc16_1MiB(benchmark::State& state) {
    std::vector<uint8_t> buf(FirmwareImage::kCapacity);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::image::ImageCrc16(buf));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_ImageCrc16_1MiB)->Unit(benchmark::kMicrosecond);

// Remembers each run's real time per iteration so the summary can compare.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const double n = static_cast<double>(run.iterations);
                real_[run.benchmark_name()] = run.real_accumulated_time / n;
                cpu_[run.benchmark_name()] = run.cpu_accumulated_time / n;
                if (auto it = run.counters.find("child_cpu_ms"); it != run.counters.end())
                    cpu_[run.benchmark_name()] = it->second.value / 1e3;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Both clocks: on a shared machine the wall clock carries other
        // people's load, the CPU clock only our own work.
        const char* ours = "BM_LoadCodeHexFile/real_time";
        const char* theirs = "BM_SrecCatHexToBin/real_time";
        for (const auto* times : {&real_, &cpu_}) {
            const double a = Get(*times, ours), b = Get(*times, theirs);
            if (a > 0 && b > 0)
                std::printf(
                    "HEX load of %zu bytes (1 MiB image), %s: ours %.2f ms, srec_cat %.2f ms, "
                    "srec_cat/ours = %.1fx\n",
                    HexText().size(), times == &real_ ? "wall clock" : "CPU time", a * 1e3, b * 1e3,
                    b / a);
        }
        const double crcReal = Get(real_, "BM_ImageCrc16_1MiB"),
                     crcCpu = Get(cpu_, "BM_ImageCrc16_1MiB");
        if (crcReal > 0 && crcCpu > 0)
            std::printf("ImageCrc16 over 1 MiB: %.2f GB/s (CPU time), %.2f GB/s (wall clock)\n",
                        FirmwareImage::kCapacity / crcCpu / 1e9,
                        FirmwareImage::kCapacity / crcReal / 1e9);
    }

private:
    static double Get(const std::map<std::string, double>& times, const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? 0 : it->second;
    }
    std::map<std::string, double> real_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(WorkDir(), ignored);
    return 0;
}
