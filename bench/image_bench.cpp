// Loads a 1 MiB image from an Intel HEX, an ELF and an S-record file with
// our readers, side by side with srec_cat and objcopy converting the same
// files to binary, and runs the image CRC over 1 MiB. Prints the load-time
// ratios and the CRC throughput at the end.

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
#include "image/elf_reader.h"
#include "image/image_loader.h"
#include "image/image_writers.h"
#include "image/srec_reader.h"
#include "tests/image/elf_builder.h"
#include "tests/image/hex_text.h"

namespace {

using vesk::image::FirmwareImage;

// Drops the text a loader reports, so the benchmarks see a failure only through the loader's
// return value.
struct SilentReport : vesk::image::ImageReport {
    void messageBox(std::string_view) override {}
};

constexpr uint16_t kUpperBase = 0x0800;  // a typical flash base, 0x08000000

// 1 MiB of 16-byte records from 0x08000000, an extended address every 64 KiB.
const std::string& HexText() {
    // The lambda runs on the first call only. Later calls return the same string, so a reference
    // to it stays valid for the whole run.
    static const std::string text = [] {
        std::string t;
        std::vector<uint8_t> data(16);
        for (uint32_t offset = 0; offset < FirmwareImage::kCapacity; offset += 16) {
            // A data record holds just the low 16 address bits, so each 64 KiB needs its upper
            // half set first: offset 0x10000 gives 0x0801.
            if (offset % 0x10000 == 0)
                t += vesk::image::testing::ExtendedLinear(
                         static_cast<uint16_t>(kUpperBase + (offset >> 16))) +
                     "\r\n";
            // The product is taken before the shift, so the byte is bits 13 to 20 of it; position
            // 1 gives 0xBB. The data is the same on every run.
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>((offset + i) * 2654435761u >> 13);
            // The cast keeps the low 16 bits: offset 0x12340 becomes 0x2340, which under the upper
            // half 0x0801 means address 0x08012340.
            t +=
                vesk::image::testing::HexRecord(0x00, static_cast<uint16_t>(offset), data) + "\r\n";
        }
        return t + vesk::image::testing::EndOfFile() + "\r\n";
    }();
    return text;
}

// The same 1 MiB image as an ELF file (one segment, a section over it) and
// as S3 records of 32 bytes.
const std::string& ElfFile() {
    static const std::string file = [] {
        FirmwareImage image;
        SilentReport report;
        vesk::image::LoadHexText(image, HexText(), vesk::image::ImageKind::Code, "fw.hex", report);
        vesk::image::testing::ElfPlan plan;
        plan.entry = uint32_t{kUpperBase} << 16;
        // The segment starts at the entry address, 0x08000000, and takes the whole of image.bytes.
        plan.segments = {{plan.entry, {image.bytes.begin(), image.bytes.end()}}};
        return vesk::image::testing::BuildElf(plan);
    }();
    return file;
}

const std::string& SrecText() {
    static const std::string text = [] {
        FirmwareImage image;
        SilentReport report;
        vesk::image::LoadHexText(image, HexText(), vesk::image::ImageKind::Code, "fw.hex", report);
        std::string error;
        return *vesk::image::ImageFileText(image, {vesk::image::ImageFormat::Srec, 4}, true,
                                           "fw.s37", error);
    }();
    return text;
}

// The first call writes the three input files and later calls only return the path. The process id
// in the name keeps two runs at once out of each other's files.
const std::filesystem::path& WorkDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("vesk_image_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before a reader or a tool opens them. Binary mode leaves the line ends as they
        // were built.
        std::ofstream(d / "fw.hex", std::ios::binary) << HexText();
        std::ofstream(d / "fw.elf", std::ios::binary) << ElfFile();
        std::ofstream(d / "fw.s37", std::ios::binary) << SrecText();
        return d;
    }();
    return dir;
}

void BM_LoadCodeHexFile(benchmark::State& state) {
    // Calling WorkDir() ahead of the loop keeps building and writing the files out of the measured
    // time.
    const std::string path = (WorkDir() / "fw.hex").string();
    FirmwareImage image;
    SilentReport report;
    for (auto _ : state) {
        if (!vesk::image::LoadCodeHex(image, path, report)) state.SkipWithError("load failed");
        // Uses the result, so that the compiler can't drop the load as dead work.
        benchmark::DoNotOptimize(image.crc);
    }
    // Counts the bytes of HEX text, not of the image. A 16-byte record takes 45 bytes with its
    // line end, so this rate is about 2.8 times the image rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * HexText().size()));
}
// UseRealTime also adds "/real_time" to the benchmark's name. SummaryReporter looks the result up
// by that full name, so a change here must be made there too.
BENCHMARK(BM_LoadCodeHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parses from memory, so unlike the benchmark above it has no file to read.
void BM_LoadHexText(benchmark::State& state) {
    FirmwareImage image;
    SilentReport report;
    for (auto _ : state) {
        if (!vesk::image::LoadHexText(image, HexText(), vesk::image::ImageKind::Code, "fw.hex",
                                      report))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.crc);
    }
}
BENCHMARK(BM_LoadHexText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadElfFile(benchmark::State& state) {
    const std::string path = (WorkDir() / "fw.elf").string();
    FirmwareImage image;
    SilentReport report;
    for (auto _ : state) {
        if (!vesk::image::LoadElf(image, path, vesk::image::ImageKind::Code, report))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.crc);
    }
}
BENCHMARK(BM_LoadElfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSrecFile(benchmark::State& state) {
    const std::string path = (WorkDir() / "fw.s37").string();
    FirmwareImage image;
    SilentReport report;
    for (auto _ : state) {
        if (!vesk::image::LoadSrec(image, path, vesk::image::ImageKind::Code, report))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.crc);
    }
}
BENCHMARK(BM_LoadSrecFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs another tool's conversion of the same file for the benchmark.
void BenchmarkTool(benchmark::State& state, const char* tool, const std::string& command) {
    // The shell's own lookup fails for a missing tool. The run then counts as an error, and the
    // summary leaves out that comparison.
    if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("the tool is not installed");
        return;
    }
    // Its CPU time is the child's, invisible to the benchmark's own clock.
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    // std::system waits for its child, which is what adds the child's time to RUSAGE_CHILDREN. The
    // lookup above ran before the first reading and is not counted; the shell that starts the tool
    // is.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("the tool failed");
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    // User plus system time per iteration, in milliseconds: 0.5 s over 10 iterations gives 50.
    // SummaryReporter finds the counter by this name.
    state.counters["child_cpu_ms"] =
        benchmark::Counter((Seconds(after.ru_utime) + Seconds(after.ru_stime) -
                            Seconds(before.ru_utime) - Seconds(before.ru_stime)) *
                           1e3 / static_cast<double>(state.iterations()));
}

// The quotes keep a path with spaces as one word for the shell.
std::string InWorkDir(const char* name) { return "'" + (WorkDir() / name).string() + "'"; }

void BM_SrecCatHexToBin(benchmark::State& state) {
    // The negative offset moves the data down to address 0 and must match kUpperBase. Without it
    // the binary would have 128 MiB of empty space ahead of the image.
    BenchmarkTool(state, "srec_cat",
                  "srec_cat " + InWorkDir("fw.hex") + " -Intel -offset -0x08000000 -o " +
                      InWorkDir("fw.bin") + " -Binary");
}
BENCHMARK(BM_SrecCatHexToBin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatSrecToBin(benchmark::State& state) {
    BenchmarkTool(state, "srec_cat",
                  "srec_cat " + InWorkDir("fw.s37") + " -Motorola -offset -0x08000000 -o " +
                      InWorkDir("fw.bin") + " -Binary");
}
BENCHMARK(BM_SrecCatSrecToBin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjcopyElfToBin(benchmark::State& state) {
    // Needs no offset, because objcopy starts a raw binary at the lowest section's load address.
    BenchmarkTool(
        state, "objcopy",
        "objcopy -O binary --gap-fill 0xFF " + InWorkDir("fw.elf") + " " + InWorkDir("fw.bin"));
}
BENCHMARK(BM_ObjcopyElfToBin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageCrc16_1MiB(benchmark::State& state) {
    std::vector<uint8_t> buf(FirmwareImage::kCapacity);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
    for (auto _ : state) benchmark::DoNotOptimize(vesk::image::ImageCrc16(buf));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
// Has no UseRealTime, so the name stays without a suffix, as Finalize looks it up.
BENCHMARK(BM_ImageCrc16_1MiB)->Unit(benchmark::kMicrosecond);

// Remembers each run's real time per iteration so the summary can compare.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Failed runs and aggregates such as the mean are passed over. With repetitions, the last
        // one replaces those before it.
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                // The library's times are totals in seconds over all iterations.
                const double n = static_cast<double>(run.iterations);
                real_[run.benchmark_name()] = run.real_accumulated_time / n;
                cpu_[run.benchmark_name()] = run.cpu_accumulated_time / n;
                // For a tool, the benchmark's own CPU time covers little more than starting it, so
                // the child's time replaces it, turned from milliseconds to seconds.
                if (auto it = run.counters.find("child_cpu_ms"); it != run.counters.end())
                    cpu_[run.benchmark_name()] = it->second.value / 1e3;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Both clocks: on a shared machine the wall clock carries other
        // people's load, the CPU clock only our own work.
        const struct {
            const char* format;
            size_t bytes;
            const char* ours;
            const char* tool;
            const char* theirs;
        } pairs[] = {
            {"HEX", HexText().size(), "BM_LoadCodeHexFile/real_time", "srec_cat",
             "BM_SrecCatHexToBin/real_time"},
            {"ELF", ElfFile().size(), "BM_LoadElfFile/real_time", "objcopy",
             "BM_ObjcopyElfToBin/real_time"},
            {"S-record", SrecText().size(), "BM_LoadSrecFile/real_time", "srec_cat",
             "BM_SrecCatSrecToBin/real_time"},
        };
        for (const auto& p : pairs)
            for (const auto* times : {&real_, &cpu_}) {
                const double a = Get(*times, p.ours), b = Get(*times, p.theirs);
                // A zero means that one side was filtered out or failed. Skipping the pair also
                // avoids dividing by zero.
                if (a > 0 && b > 0)
                    std::printf(
                        "%s load of %zu bytes (1 MiB image), %s: ours %.2f ms, %s %.2f ms, "
                        "%s/ours = %.1fx\n",
                        p.format, p.bytes, times == &real_ ? "wall clock" : "CPU time", a * 1e3,
                        p.tool, b * 1e3, p.tool, b / a);
            }
        const double crcReal = Get(real_, "BM_ImageCrc16_1MiB"),
                     crcCpu = Get(cpu_, "BM_ImageCrc16_1MiB");
        // GB here is 10^9 bytes: 1 MiB in 1 ms prints as 1.05 GB/s.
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
    // Seconds per iteration, by full benchmark name.
    std::map<std::string, double> real_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    // Runs after the benchmarks, which need the files. The error_code overload doesn't throw on a
    // file system error, so a failed cleanup leaves the exit code at 0.
    std::filesystem::remove_all(WorkDir(), ignored);
    return 0;
}
