// fault_soak: many `auto` downloads through the command line's own code
// (RunCli, as vesk-flash runs it) against simulated chips on pseudo-terminals,
// each with a random, seeded mix of the simulator's faults and a random chip
// type, baud rate and image. After each run it checks what must hold whatever
// the line does:
//   1. exit 0 => the chip's flash holds exactly the image and the chip's own
//      CRC check passes;
//   2. exit != 0 => the JSON names the failed step and a reason, the output
//      never shows the success text of a step that failed, and no step shows
//      success that the chip did not give (a refused or lost reply in it);
//      a run without a fault that could fail it must succeed;
//   3. the run ends within its read waits plus a stated margin, and closes
//      every descriptor it opened (the port above all);
//   4. files the run touched (the image, earlier logs) only grow by appending.
// Each run is a forked child, so a crash or a hang is caught and reported with
// the run's seed; `--seed S --runs 1` replays run S alone.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boot/boot_frame.h"
#include "boot/boot_messages.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "boot/download.h"
#include "cli/cli_app.h"
#include "image/image_logs.h"
#include "sim/chip_config.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"
#include "tests/image/hex_text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vesk::sim::Fault;
using Clock = std::chrono::steady_clock;

// Indexed by the numeric value of Fault::Kind: MakePlan casts a random index below kKinds to a
// kind, and the totals use the kind as an array index. The names must therefore stay in the enum's
// order and match it in number, or faults are counted under the wrong label or never drawn.
constexpr const char* kKindNames[] = {"drop",   "corrupt", "short", "delay",
                                      "status", "noise",   "deaf",  "unplug"};
constexpr size_t kKinds = std::size(kKindNames);
// Passed to the command line as --timeout and also added into the run's bound, so changing it here
// moves both together.
constexpr double kConnectTimeoutS = 5.0;
// Allowance per exchange for the pty, the scheduler and the chip's latency.
constexpr double kPerFrameAllowanceS = 0.02;
// The margin has a fixed part and a proportional part: waits that add up to 10 s give a bound of
// 10 * 1.25 + 2 = 14.5 s.
constexpr double kMarginS = 2.0;
constexpr double kMarginShare = 0.25;
// A child still running this long after its bound is a hang.
constexpr double kHangGraceS = 30.0;
// Delays below this reach the host inside every read wait; long ones exceed them all.
constexpr uint32_t kShortDelayMaxMs = 800;
// No delay is drawn between kShortDelayMaxMs and this value, because there the outcome would
// depend on which step's read wait the reply falls into. One second beyond the verify wait makes a
// long delay a certain failure for FailsReply.
constexpr uint32_t kLongDelayMinMs = vesk::boot::kVerifyReadTimeoutMs + 1000;

// ---- the plan of one run, from its seed alone -------------------------------

struct DevicePlan {
    std::string chipType;
    std::vector<Fault> faults;
    uint32_t latencyMs = 0;
};

// Everything random about a run is settled here before it starts. The parent and the forked child
// hold the same plan, so the parent knows the bound and the planned faults even when the child
// returns nothing.
struct Plan {
    uint64_t seed = 0;
    std::string chipType;
    uint32_t baud = 0;
    uint32_t openingBaud = 0;
    bool hexFile = true;
    // Also the address of the first piece. ExpectedImage subtracts it from the piece addresses
    // without a check, so no piece may begin below it.
    uint32_t start = 0;
    // Pieces of the image: (address, bytes); a HEX file may leave a gap.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pieces;
    // The position in this vector ties together the plan, the simulated chip, the --port argument
    // and the JSON object of one device.
    std::vector<DevicePlan> devices;
    bool quiet = false;
    bool verbose = false;
    bool dtrReset = false;
    // Frames one device receives when nothing goes wrong. Fault positions, the unplug range and
    // the time bound are derived from it.
    uint32_t expectedFrames = 0;
    // Longest time the whole command may take, in seconds, whatever the number of devices.
    double boundS = 0;
};

// The image as the chip must end up holding it: from the lowest to the highest
// address, gaps 0xFF, padded with 0xFF to a multiple of 4.
std::vector<uint8_t> ExpectedImage(const Plan& p) {
    // The end is one past the highest byte of the pieces, so a gap between two pieces counts
    // towards the length.
    uint32_t end = p.start;
    for (const auto& [address, bytes] : p.pieces)
        end = std::max<uint32_t>(end, address + static_cast<uint32_t>(bytes.size()));
    // Rounds the length up to a multiple of 4. Pieces of 10 and 20 bytes with a gap of 5 span 35
    // bytes, which gives (35 + 3) / 4 * 4 = 36. Filling with 0xFF first means that the gap and the
    // padding need no further step once the pieces are copied in.
    std::vector<uint8_t> image((end - p.start + 3) / 4 * 4, 0xFF);
    for (const auto& [address, bytes] : p.pieces)
        std::copy(bytes.begin(), bytes.end(), image.begin() + (address - p.start));
    return image;
}

uint32_t ParseBaud(std::string_view text) { return vesk::boot::ParseBaudText(text).value_or(0); }

// Draws every choice from one generator in a fixed order, which is what makes a seed replayable.
// Adding, removing or reordering a draw shifts the later ones, so seeds noted earlier then stand
// for different runs. The lists of chip types and baud rates feed the draws too, and changing them
// has the same effect.
Plan MakePlan(uint64_t seed) {
    std::mt19937_64 rng(seed);
    // Uniform over 0 to n - 1. For n = 0 it returns 0 without consuming a draw.
    auto below = [&](uint64_t n) {
        return n ? std::uniform_int_distribution<uint64_t>(0, n - 1)(rng) : 0;
    };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    // Inclusive at both ends, unlike below: range(2, 3) gives 2 or 3.
    auto range = [&](uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); };

    Plan p;
    p.seed = seed;
    // Types the command line offers and the simulator serves.
    std::vector<std::string> types;
    // Takes the intersection of the two lists, because a type missing from either could not
    // complete a run: RunCli would be given a type it does not offer, or the simulator one it does
    // not serve.
    for (const auto& type : vesk::sim::KnownChipTypes()) {
        const auto list = vesk::boot::McuTypeList();
        if (std::find(list.begin(), list.end(), type) != list.end()) types.push_back(type);
    }
    p.chipType = types[below(types.size())];
    const auto& row = vesk::boot::ChipFor(p.chipType);
    p.openingBaud = vesk::sim::OpeningBaud(p.chipType);
    std::vector<uint32_t> fast, all;
    // `fast` is a subset of `all`, so the one draw in five that goes to `all` can still land on a
    // fast rate. A chip without a fast rate skips the 0.8 draw altogether, since the test for an
    // empty list comes first.
    for (auto text : row.baudList) {
        const uint32_t baud = ParseBaud(text);
        all.push_back(baud);
        if (baud >= 460800) fast.push_back(baud);
    }
    // Mostly fast rates, so many runs fit in little time; the slow ones too.
    p.baud = (!fast.empty() && chance(0.8)) ? fast[below(fast.size())] : all[below(all.size())];

    // Image: log-uniform size, small at slow rates, inside the flash.
    const uint64_t flash = vesk::sim::FlashSizeBytes(vesk::sim::DefaultFlashSizeCode(p.chipType));
    // The cap keeps wire time short: 48 KiB at 460800 baud takes 49152 * 10 / 460800, about 1.07
    // s, and 6 KiB at 115200 baud about 0.53 s.
    const uint32_t maxSize = static_cast<uint32_t>(
        std::min<uint64_t>(flash / 2, p.baud >= 460800 ? 48 * 1024 : 6 * 1024));
    // Half the images log-uniform (the tiny ones too), half large.
    uint32_t size = 0;
    // Drawing the logarithm makes each doubling of the size equally likely. Between 4 bytes and 48
    // KiB, half of these draws fall below about 443 bytes, where a plain uniform draw would almost
    // never go.
    if (chance(0.5)) {
        const double logSize =
            std::uniform_real_distribution<double>(std::log(4.0), std::log(double(maxSize)))(rng);
        size = static_cast<uint32_t>(std::exp(logSize));
    } else {
        // The lower limit of a quarter of the maximum keeps this half of the runs on images of
        // many blocks when the maximum is 48 KiB.
        size = static_cast<uint32_t>(range(maxSize / 4, maxSize));
    }
    p.hexFile = chance(0.7);
    // A HEX file carries addresses, so its image may start at 0, 0x400, 0x800 or 0xC00. A raw
    // binary has none and is expected at 0.
    p.start = p.hexFile ? static_cast<uint32_t>(below(4) * 0x400) : 0;
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(below(256));
    if (p.hexFile && size > 64 && chance(0.2)) {
        // Two pieces with a gap the reader fills with 0xFF.
        const uint32_t cut = static_cast<uint32_t>(range(1, size - 1));
        // The cut lies between 1 and size - 1, so neither piece is empty, and the gap is at least
        // one byte, so the pieces never touch. The image grows by the gap: 1000 bytes with a gap
        // of 100 become 1100.
        const uint32_t gap = static_cast<uint32_t>(range(1, 300));
        p.pieces.push_back({p.start, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)});
        p.pieces.push_back(
            {p.start + cut + gap, std::vector<uint8_t>(bytes.begin() + cut, bytes.end())});
    } else {
        p.pieces.push_back({p.start, bytes});
    }
    // Measured on the expected image and not on `size`, because the gap and the padding are part
    // of what must reach the flash and so count towards blocks and wire time.
    const auto imageSize = static_cast<uint32_t>(ExpectedImage(p).size());

    p.quiet = chance(0.2);
    // Quiet and verbose are never combined. A quiet run also skips this draw.
    p.verbose = !p.quiet && chance(0.1);
    p.dtrReset = chance(0.3);

    // Frames: identity, maybe a baud switch, erase, blocks, information block,
    // verify, run.
    const bool switches = p.baud != p.openingBaud;
    // Rounds up so that a partly filled last block counts. With 240-byte blocks, a 1000-byte image
    // needs (1000 + 239) / 240 = 5 blocks, and with a baud switch the run has 1 + 1 + 1 + 5 + 1 +
    // 1 + 1 = 11 frames.
    const uint32_t blocks = (imageSize + vesk::boot::kBlockBytes - 1) / vesk::boot::kBlockBytes;
    p.expectedFrames = 1 + (switches ? 1 : 0) + 1 + blocks + 1 + 1 + 1;
    // An estimate of the bytes the host sends, used only as the range of the unplug point. For the
    // 11 frames and 1000 bytes above it is 16 + 110 + 1000 = 1126.
    const uint64_t hostBytes = 16 + uint64_t{p.expectedFrames} * 10 + imageSize;

    // One run in ten drives two or three devices at once, all with the same chip type and image
    // but each with its own latency and faults.
    const size_t deviceCount = chance(0.1) ? range(2, 3) : 1;
    double delaysS = 0;
    for (size_t d = 0; d < deviceCount; ++d) {
        DevicePlan device;
        device.chipType = p.chipType;
        device.latencyMs = static_cast<uint32_t>(below(4));
        const uint64_t roll = below(100);
        // Out of 100 devices about 20 get no fault, 40 get one, 25 get two and 15 get three. The
        // fault-free ones matter: they must succeed, which RunChild checks.
        const size_t faults = roll < 20 ? 0 : roll < 60 ? 1 : roll < 85 ? 2 : 3;
        double deviceDelays = 0;
        for (size_t k = 0; k < faults; ++k) {
            Fault f;
            f.kind = static_cast<Fault::Kind>(below(kKinds));
            // Reaches two frames past the expected last one, so a fault may be aimed at a frame
            // that is never sent. RunChild then leaves it out of the faults that fired.
            f.frame = static_cast<uint32_t>(range(1, p.expectedFrames + 2));
            switch (f.kind) {
                case Fault::Kind::Delay:
                    // Seven in ten are short delays that the host must ride out. The rest outlast
                    // the longest read wait and must fail the step they hit.
                    f.value =
                        chance(0.7)
                            ? static_cast<uint32_t>(range(10, kShortDelayMaxMs))
                            : static_cast<uint32_t>(range(kLongDelayMinMs, kLongDelayMinMs + 500));
                    // Counted whether or not the delayed frame is ever reached, so the bound can
                    // only be too generous here, not too tight.
                    deviceDelays += f.value / 1000.0;
                    break;
                case Fault::Kind::Status:
                    // One status fault in ten writes zero, the value for success. Whether that is
                    // harmless depends on the frame it hits, which IsBenign decides once the run
                    // is over.
                    f.value = chance(0.1) ? 0 : static_cast<uint32_t>(range(1, 255));
                    break;
                case Fault::Kind::Noise:
                    // Frame 0 marks a fault tied to no frame. RunChild relies on it: such a fault
                    // gets command 0 and is never looked up in the chip's frame list.
                    f.frame = 0;
                    f.value = static_cast<uint32_t>(range(1, 64));
                    break;
                case Fault::Kind::DeafAfterSwitch:
                    f.frame = 0;
                    break;
                case Fault::Kind::Unplug:
                    f.frame = 0;
                    // The range includes 0 and the full estimate, so the device may vanish before
                    // the first byte, in the middle of a frame or about when the download ends.
                    f.value = static_cast<uint32_t>(below(hostBytes + 1));
                    break;
                default:
                    break;
            }
            device.faults.push_back(f);
        }
        // Takes the device with the largest sum of delays instead of adding the devices up. The
        // bound thus assumes that RunCli serves several ports side by side, and it would be too
        // tight if they were handled one after another.
        delaysS = std::max(delaysS, deviceDelays);
        p.devices.push_back(device);
    }

    // The bound: the connection's own limit, the longest read wait of the one
    // exchange that may fail, the delays, the wire both ways and an allowance
    // per exchange; then the stated margin.
    const double wireS =
        (imageSize + p.expectedFrames * 12.0) * 10.0 / p.baud + 32.0 * 10.0 / p.openingBaud;
    // Wire time counts 12 bytes per frame beyond the image and 10 bits per byte, plus 32 bytes at
    // the opening rate. A 49152-byte image at 460800 baud with a baud switch has 205 blocks and
    // 211 frames, so (49152 + 2532) * 10 / 460800 is about 1.12 s. The per-frame allowance adds
    // 211 * 0.02 = 4.22 s.
    const double waitsS = kConnectTimeoutS + vesk::boot::kVerifyReadTimeoutMs / 1000.0 + delaysS +
                          p.expectedFrames * kPerFrameAllowanceS + wireS;
    p.boundS = waitsS * (1 + kMarginShare) + kMarginS;
    return p;
}

// Writes a fault as kind, then frame, then value, leaving out whatever the kind does not use.
// Status values are two hex digits: value 10 on frame 5 reads "status:5:0A".
std::string FaultText(const Fault& f) {
    switch (f.kind) {
        case Fault::Kind::Drop:
            return fmt::format("drop:{}", f.frame);
        case Fault::Kind::Corrupt:
            return fmt::format("corrupt:{}", f.frame);
        case Fault::Kind::Short:
            return fmt::format("short:{}", f.frame);
        case Fault::Kind::Delay:
            return fmt::format("delay:{}:{}", f.frame, f.value);
        case Fault::Kind::Status:
            return fmt::format("status:{}:{:02X}", f.frame, f.value);
        case Fault::Kind::Noise:
            return fmt::format("noise:{}", f.value);
        case Fault::Kind::DeafAfterSwitch:
            return "deaf-after-switch";
        case Fault::Kind::Unplug:
            return fmt::format("unplug:{}", f.value);
    }
    return "?";
}

// ---- one run, in the child ---------------------------------------------------

std::string ReadFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string HexFile(const Plan& p) {
    using namespace vesk::image::testing;
    std::string text;
    // Starts at a value no address can have, so the first record is preceded by an upper-address
    // record even when the upper half is 0. It carries over from piece to piece, so a second piece
    // in the same 64 KiB adds none.
    int upper = -1;
    for (const auto& [address, bytes] : p.pieces) {
        for (size_t i = 0; i < bytes.size();) {
            const uint32_t at = address + static_cast<uint32_t>(i);
            if (static_cast<int>(at >> 16) != upper) {
                upper = static_cast<int>(at >> 16);
                text += ExtendedLinear(static_cast<uint16_t>(upper)) + "\r\n";
            }
            // 16 bytes a record, never across a 64 KiB boundary.
            const size_t n = std::min<size_t>({16, bytes.size() - i, 0x10000 - (at & 0xFFFF)});
            // A data record holds only the low 16 bits of its address, and the upper half comes
            // from the last upper-address record. That is why records stop at the boundary: at
            // 0x1FFF8 only 8 bytes fit, and the next record follows a new upper-address record for
            // 2. The gap between pieces is simply not written, which leaves it to the reader to
            // fill.
            text += HexRecord(0x00, static_cast<uint16_t>(at),
                              std::vector<uint8_t>(bytes.begin() + i, bytes.begin() + i + n)) +
                    "\r\n";
            i += n;
        }
    }
    return text + EndOfFile() + "\r\n";
}

// Descriptors the process holds, by what they point at.
std::multiset<std::string> OpenDescriptors() {
    // A multiset, because several descriptors may point at the same target and an extra one must
    // show in the count. The descriptor that the directory iterator itself holds is listed as
    // well, but it appears in both the before and the after list and cancels out.
    std::multiset<std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec);
        // A link that can no longer be read belongs to a descriptor closed in the meantime, so it
        // is left out.
        if (ec) continue;
        // A pty whose master side hung up reads "/dev/pts/N (deleted)": the same descriptor.
        std::string text = target.string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
        out.insert(text);
    }
    return out;
}

// `command` is that of the frame the fault hits (0 for faults on no frame).
bool IsBenign(const Fault& f, uint8_t command) {
    // A status fault writes the reply's fourth byte: a zero there is "ok" in a
    // status reply, but inside the identity reply it changes the text.
    return f.kind == Fault::Kind::Noise ||
           (f.kind == Fault::Kind::Delay && f.value <= kShortDelayMaxMs) ||
           (f.kind == Fault::Kind::Status && f.value == 0 && command != vesk::boot::CMD_GET_INFO);
}

// A fault on a reply that the host must take as a failure of its step.
bool FailsReply(const Fault& f) {
    // Not the opposite of IsBenign. Deaf and unplug faults are neither benign nor listed here,
    // because they cannot be pinned to one refused reply. Returning true promises that the fault
    // sits on a real frame, since RunChild then indexes the frame list with it.
    switch (f.kind) {
        case Fault::Kind::Drop:
        case Fault::Kind::Corrupt:
        case Fault::Kind::Short:
            return true;
        case Fault::Kind::Status:
            return f.value != 0;
        case Fault::Kind::Delay:
            return f.value >= kLongDelayMinMs;
        default:
            return false;
    }
}

const char* StepOf(uint8_t command) {
    using namespace vesk::boot;
    // The names must equal the step names in the JSON and in SuccessText, because RunChild looks
    // refused steps up by them. Commands without a case, such as the identity request and the baud
    // switch, belong to "connect".
    switch (command) {
        case CMD_ERASE:
        case CMD_ERASE_SECTOR:
            return "erase";
        case CMD_WRITE:
        case CMD_WRITE_WORD:
            return "write";
        case CMD_VERIFY:
            return "verify";
        case CMD_RUN:
            return "run";
        default:
            return "connect";
    }
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ')) text.remove_prefix(1);
    // Line ends are cut only at the back, so a text is still found where the log or the terminal
    // ends its lines differently.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

// What a step shows when it succeeded.
std::string SuccessText(const std::string& step) {
    namespace m = vesk::boot::msg;
    // Erase and verify share the same reply text, so their opening words are put in front to tell
    // them apart. That only matches when the reply follows the opening words directly. A step name
    // not listed gives an empty string, which find() reports as present in any text, so callers
    // must stick to these five names.
    if (step == "connect") return Trimmed(m::kConnectOk);
    if (step == "erase") return std::string(m::kErasing) + Trimmed(m::kReplyOk);
    if (step == "write") return Trimmed(m::kCodeOk);
    if (step == "verify") return std::string(m::kVerifying) + Trimmed(m::kReplyOk);
    if (step == "run") return Trimmed(m::kAppRunning);
    return {};
}

// Failure texts of the status log that count as a reason besides a message.
bool LogGivesReason(const std::string& log) {
    namespace m = vesk::boot::msg;
    // Consulted when the JSON carries no messages: a failed run must then show at least one of
    // these texts in its log.
    for (auto text : {m::kEraseFail, m::kCodeFail, m::kVerifyFail, m::kCodeLengthAllOnes,
                      m::kAppRunError, m::kUnknownCommand, m::kUnknownResponse,
                      m::kConnectStoppedNoIdentity, m::kConnectStoppedBaudSwitch})
        if (log.find(Trimmed(text)) != std::string::npos) return true;
    return false;
}

struct Snapshot {
    std::map<fs::path, std::string> files;
};

// Keeps whole file contents, not hashes or sizes, so that the later check can test whether the old
// text is still the beginning of the new one.
Snapshot TakeSnapshot(const fs::path& dir) {
    Snapshot s;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) s.files[entry.path()] = ReadFile(entry.path());
    return s;
}

// Earlier logs of the seconds this run may write in, so a log that is
// rewritten instead of appended to shows.
void SeedLogs(const fs::path& logDir) {
    fs::create_directories(logDir);
    const std::time_t now = std::time(nullptr);
    // Log names depend on the time, and the run's own start is not known exactly yet, so names
    // from one second ago to three seconds ahead are prepared for both kinds of log. A run that
    // opens its log later than that creates a new file, and the append check has nothing to
    // compare it with.
    for (int s = -1; s <= 3; ++s) {
        const std::time_t t = now + s;
        std::tm local{};
        localtime_r(&t, &local);
        for (auto kind : {vesk::image::LogKind::Code, vesk::image::LogKind::Data})
            WriteFile(logDir / vesk::image::LogFileName(kind, local),
                      "earlier log line\r\nanother earlier line\r\n");
    }
}

// Runs one plan and returns the JSON that Account reads. The order matters: input files and old
// logs are written before the first snapshot, the simulators start before the descriptors are
// listed, and they stop only after the chips' state has been compared. RunCli is called in this
// same process so that its descriptors and the chip objects can be inspected directly.
json RunChild(const Plan& p, const fs::path& workDir) {
    json r{{"seed", p.seed}, {"violations", json::array()}};
    // Collects breaches instead of stopping at the first one, so one replay shows everything that
    // went wrong together.
    auto violation = [&](const std::string& text) { r["violations"].push_back(text); };

    fs::create_directories(workDir);
    const fs::path image = workDir / (p.hexFile ? "fw.hex" : "fw.bin");
    if (p.hexFile) {
        WriteFile(image, HexFile(p));
    } else {
        // A binary image has exactly one piece, because MakePlan splits only HEX images.
        const auto& bytes = p.pieces.front().second;
        WriteFile(image, std::string(bytes.begin(), bytes.end()));
    }
    const fs::path logDir = workDir / "log";
    SeedLogs(logDir);
    const Snapshot before = TakeSnapshot(workDir);
    const std::vector<uint8_t> expected = ExpectedImage(p);

    // Each server is built over a chip object, so the chips are held by pointer: growing the
    // vector then does not move them. Declaring the servers after the chips also destroys them
    // first.
    std::vector<std::unique_ptr<vesk::sim::ChipSim>> chips;
    std::vector<std::unique_ptr<vesk::sim::PtyServer>> servers;
    for (const auto& d : p.devices) {
        vesk::sim::ChipConfig config;
        config.chipType = d.chipType;
        config.latencyMs = d.latencyMs;
        config.faults = d.faults;
        chips.push_back(std::make_unique<vesk::sim::ChipSim>(config));
        servers.push_back(std::make_unique<vesk::sim::PtyServer>(
            *chips.back(), vesk::sim::PtyServer::Options{{}, {}, false}));
        std::string error;
        if (servers.back()->start(error) != 0) {
            // Returns before "exit", "fired" and the other results exist. Account therefore tests
            // for this key before it reads any of them.
            r["setupError"] = error;
            return r;
        }
    }
    // Taken with the simulators already running, and the second list is taken before they stop, so
    // their own descriptors appear in both and only those left by RunCli stand out.
    const auto fdsBefore = OpenDescriptors();

    std::vector<std::string> args{"auto",
                                  "--chip",
                                  p.chipType,
                                  "--baud",
                                  std::to_string(p.baud),
                                  "--code",
                                  image.string(),
                                  "--json",
                                  "--log-dir",
                                  logDir.string(),
                                  "--timeout",
                                  fmt::format("{}", kConnectTimeoutS)};
    // Ports are passed in device order, and the JSON object at position d is later compared with
    // the chip at position d.
    for (const auto& s : servers) {
        args.push_back("--port");
        args.push_back(s->devicePath());
    }
    if (p.quiet) args.push_back("--quiet");
    if (p.verbose) args.push_back("--verbose");
    if (p.dtrReset) args.push_back("--dtr-reset");
    r["args"] = args;

    std::ostringstream out, err;
    const std::atomic<bool> stop{false};
    const auto started = Clock::now();
    const int exitCode = vesk::cli::RunCli(args, out, err, false, stop);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r["exit"] = exitCode;
    r["seconds"] = seconds;
    // Written after the first snapshot, so the append check does not cover them. They stay on disk
    // for a run with violations.
    WriteFile(workDir / "stdout.txt", out.str());
    WriteFile(workDir / "stderr.txt", err.str());

    // Invariant 3: within the bound, every descriptor closed again.
    if (seconds > p.boundS)
        violation(fmt::format("took {:.2f} s, bound {:.2f} s", seconds, p.boundS));
    const auto fdsAfter = OpenDescriptors();
    for (const auto& fd : fdsAfter)
        if (fdsAfter.count(fd) > fdsBefore.count(fd)) violation("left open after the run: " + fd);

    // Faults that fired, by kind, per device.
    std::vector<uint64_t> fired(kKinds, 0);
    // Stays null for a device that produced no JSON object, since the loop below ends at the
    // shorter of the two lists.
    std::vector<json> devices(p.devices.size());
    std::istringstream lines(out.str());
    std::vector<json> objects;
    for (std::string line; std::getline(lines, line);) {
        try {
            objects.push_back(json::parse(line));
        } catch (const std::exception&) {
            violation("stdout line is not JSON: " + line);
        }
    }
    if (objects.size() != p.devices.size())
        violation(fmt::format("{} JSON objects for {} devices", objects.size(), p.devices.size()));

    const std::string errText = err.str();
    int worst = 0;
    for (size_t d = 0; d < p.devices.size() && d < objects.size(); ++d) {
        const auto& chip = *chips[d];
        const auto& plan = p.devices[d];
        const json& j = objects[d];
        const auto frames = chip.frames();
        // The number of the last frame the chip received. A fault aimed at a later frame had no
        // chance to act.
        const uint32_t lastFrame = frames.empty() ? 0 : frames.back().number;
        bool failing = false;  // a fault fired that may fail the run
        // Steps whose chip side failed: a reply the host must not take as success.
        std::map<std::string, std::string> refused;
        for (const auto& f : plan.faults) {
            bool didFire = false;
            switch (f.kind) {
                case Fault::Kind::Noise:
                    // Noise belongs to no frame, so it counts as fired once the chip has received
                    // at least as many bytes as one sync probe.
                    didFire = chip.counters().bytesReceived >= vesk::boot::SYNC_PROBE.size();
                    break;
                case Fault::Kind::DeafAfterSwitch:
                    // This fault only comes into play at a baud switch. A run whose rate equals
                    // the opening rate needs none, so the fault then stays without effect and must
                    // not excuse a failure.
                    didFire = std::any_of(frames.begin(), frames.end(), [](const auto& fr) {
                        return fr.command == vesk::boot::CMD_SET_BAUD ||
                               fr.command == vesk::boot::CMD_SWITCH_115200;
                    });
                    break;
                case Fault::Kind::Unplug:
                    didFire = chip.unplugged();
                    break;
                default:
                    didFire = f.frame <= lastFrame;
                    break;
            }
            if (!didFire) continue;
            ++fired[static_cast<size_t>(f.kind)];
            // Frame numbers start at 1 while the vector starts at 0. The check also keeps faults
            // with frame 0 from reading before the first entry.
            const bool onFrame = f.frame >= 1 && f.frame <= frames.size();
            if (!IsBenign(f, onFrame ? frames[f.frame - 1].command : 0)) failing = true;
            if (FailsReply(f)) {
                const auto& fr = frames[f.frame - 1];
                // emplace keeps the first refusal for a step and ignores later ones. One is enough
                // to contradict a reported success.
                refused.emplace(StepOf(fr.command),
                                fmt::format("frame {} (command {:02X}) got {}", fr.number,
                                            fr.command, FaultText(f)));
            }
        }

        // A missing exit code becomes -1, which ends up in the failure branch and is reported
        // there as an unexpected exit.
        const int code = j.value("exitCode", -1);
        worst = std::max(worst, code);
        const std::string log = j.value("log", "");
        const std::string prefix = fmt::format("device {}: ", d);
        std::map<std::string, std::string> stepResult;
        // If a step is listed more than once, its last result counts.
        for (const auto& s : j.value("steps", json::array()))
            stepResult[s.value("step", "")] = s.value("result", "");

        // Invariant 2 and its chip-side half: success only where the chip gave it.
        for (const std::string step : {"connect", "erase", "write", "verify", "run"}) {
            // The log belongs to one device, but stderr is shared. Its text is therefore used only
            // in runs with a single device, where a success text cannot come from another one.
            const std::string ok = SuccessText(step);
            const bool shown =
                log.find(ok) != std::string::npos ||
                (!p.quiet && errText.find(ok) != std::string::npos && p.devices.size() == 1);
            const bool okInJson = stepResult.count(step) && stepResult[step] == "ok";
            if (stepResult.count(step) && stepResult[step] == "failed" && shown)
                violation(prefix + step + " failed but its success text \"" + ok + "\" was shown");
            // The baud switch's reply is not read, so only later steps are held to it.
            if (step != "connect" && (shown || okInJson) && refused.count(step))
                violation(prefix + step + " shown as done though " + refused[step]);
        }
        if (stepResult.count("connect") && stepResult["connect"] == "ok" && !chip.synced())
            violation(prefix + "connect reported ok but the chip never answered the sync probe");
        // Both the start address and the full contents must match, including gaps and padding.
        // Right bytes at the wrong address, or extra bytes after the image, do not count as
        // holding it.
        const auto flash = chip.flash();
        const bool holdsImage = flash.start == p.start && flash.bytes == expected;
        if (stepResult.count("write") && stepResult["write"] == "ok" && !holdsImage)
            violation(prefix + "write reported ok but the flash does not hold the image");
        if (stepResult.count("verify") && stepResult["verify"] == "ok" && chip.verifyStatus() != 0)
            violation(prefix + "verify reported ok but the chip's CRC check fails");

        if (code == 0) {
            // Invariant 1.
            if (!holdsImage)
                violation(prefix + fmt::format("exit 0 but the flash holds {} bytes at 0x{:X}, "
                                               "the image is {} bytes at 0x{:X}",
                                               flash.bytes.size(), flash.start, expected.size(),
                                               p.start));
            // Asks the chip and the report separately. A verifyPassed that is absent, null or
            // false fails the check just like a chip whose own CRC test fails.
            if (chip.verifyStatus() != 0 || j.value("verifyPassed", json()) != json(true))
                violation(prefix + "exit 0 but verify did not pass");
            if (!j.value("failedStep", json()).is_null())
                violation(prefix + "exit 0 with a failed step");
        } else {
            // Invariant 2.
            if (code != 1 && code != 3)
                violation(prefix + fmt::format("exit {} for a run with good input", code));
            // The named step must be a string, appear in the list of steps and be marked "failed"
            // there. A name alone is not enough.
            const json step = j.value("failedStep", json());
            if (!step.is_string() || !stepResult.count(step.get<std::string>()) ||
                stepResult[step.get<std::string>()] != "failed")
                violation(prefix + "exit " + std::to_string(code) + " without a failed step named");
            const auto messages = j.value("messages", std::vector<std::string>{});
            if (messages.empty() && !LogGivesReason(log))
                violation(prefix + "failed without a reason");
            // Applies to quiet runs as well: --quiet does not excuse leaving a failure message off
            // stderr.
            for (const auto& m : messages)
                if (errText.find(m) == std::string::npos)
                    violation(prefix + "message not shown on stderr: " + m);
            if (!failing) violation(prefix + "failed although no fault that could fail it fired");
        }
        devices[d] = {{"exit", code},
                      {"failedStep", j.value("failedStep", json())},
                      {"faults", [&] {
                           json list = json::array();
                           for (const auto& f : plan.faults) list.push_back(FaultText(f));
                           return list;
                       }()}};
    }
    // The process must exit with the highest code among its devices: with one device at 1 and
    // another at 3, the expected exit is 3.
    if (worst != exitCode)
        violation(fmt::format("exit {} but the worst device exit is {}", exitCode, worst));

    for (auto& s : servers) s->stop();

    // Invariant 4: the image untouched, earlier logs only appended to.
    const Snapshot after = TakeSnapshot(workDir);
    // Compares only the beginning of each earlier file with its old text. A file that was
    // shortened or rewritten fails, one with new text at the end passes, and files created during
    // the run are not looked at.
    for (const auto& [path, text] : before.files) {
        auto it = after.files.find(path);
        if (it == after.files.end())
            violation("removed: " + path.string());
        else if (it->second.compare(0, text.size(), text) != 0)
            violation("changed other than by appending: " + path.string());
    }
    r["fired"] = fired;
    r["devices"] = devices;
    // The failed step of the device that set the exit code.
    r["failedStep"] = nullptr;
    // Takes the first device whose code equals the exit code, so with several equal failures the
    // table counts the step of the earliest one.
    for (const auto& j : objects)
        if (j.value("exitCode", -1) == exitCode && exitCode != 0) {
            r["failedStep"] = j.value("failedStep", json());
            break;
        }
    return r;
}

// ---- the parent: children, the bound, the table ------------------------------

struct Child {
    pid_t pid = -1;
    // The read end of the pipe. Its end of file is the sign that the child has finished writing
    // its result.
    int pipe = -1;
    Plan plan;
    Clock::time_point started;
    std::string output;
    fs::path workDir;
};

struct Totals {
    uint64_t runs = 0;
    // Both vectors are indexed by fault kind. This one is filled from the plans and includes runs
    // that hung or crashed, while `fired` is known only from results that arrived, so it can fall
    // behind.
    std::vector<uint64_t> configured = std::vector<uint64_t>(kKinds, 0);
    std::vector<uint64_t> fired = std::vector<uint64_t>(kKinds, 0);
    std::map<std::string, uint64_t> outcomes;
    std::map<std::string, uint64_t> failedSteps;
    // Below zero means that no run has failed yet, which PrintTable shows as "none".
    double slowestFailure = -1;
    std::string slowestFailureText;
    // The largest share of its bound that a run used: 0.5 means half, and a value above 1 means
    // that a run went over.
    double longestShare = 0;  // seconds / bound
    std::vector<std::string> violations;
    uint64_t devices = 0;
    uint64_t imageBytes = 0;
};

Child StartChild(uint64_t seed, const fs::path& root) {
    Child c;
    c.plan = MakePlan(seed);
    c.workDir = root / fmt::format("run-{}", seed);
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        std::exit(2);
    }
    // The child gets a copy of the unwritten stdio buffers. Emptying them before the fork keeps
    // the parent's output from appearing twice.
    std::fflush(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            text = RunChild(c.plan, c.workDir).dump();
        } catch (const std::exception& e) {
            text = json{{"seed", seed}, {"violations", {std::string("soak child: ") + e.what()}}}
                       .dump();
        }
        // A write may take only part of the text, for instance when the pipe is full, so the loop
        // continues from the offset until the parent has drained enough. It gives up on an error,
        // and the parent then sees a cut-off or empty result.
        for (size_t off = 0; off < text.size();) {
            const ssize_t n = write(fds[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(fds[1]);
        // Leaves without running exit handlers or destructors of static objects that the child
        // copied from the parent.
        _exit(0);
    }
    // The parent must drop its copy of the write end, or read() would never report end of file.
    // Doing it before the next child is forked also keeps that child from inheriting it.
    close(fds[1]);
    c.pipe = fds[0];
    // The loop in main reads until nothing is left. On a blocking pipe that would wait for one
    // child and stall the others along with the hang check.
    fcntl(c.pipe, F_SETFL, O_NONBLOCK);
    c.started = Clock::now();
    return c;
}

// Sorts a finished child into the first case that applies: killed, crashed, unreadable, simulator
// not started, or a real result. The cases before the last return early with a violation and leave
// the work directory in place, and they add nothing to the fired counts or the timings.
void Account(Totals& t, const Child& c, int status, bool killed) {
    ++t.runs;
    t.devices += c.plan.devices.size();
    t.imageBytes += ExpectedImage(c.plan).size();
    for (const auto& d : c.plan.devices)
        for (const auto& f : d.faults) ++t.configured[static_cast<size_t>(f.kind)];
    const std::string replay =
        fmt::format("seed {} (replay: fault_soak --seed {} --runs 1)", c.plan.seed, c.plan.seed);
    if (killed) {
        t.violations.push_back(fmt::format("{}: no end {:.0f} s after its bound of {:.1f} s: hang",
                                           replay, kHangGraceS, c.plan.boundS));
        ++t.outcomes["hang"];
        return;
    }
    // A child that exits normally but sends nothing is treated like a crash and reported as "no
    // result".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || c.output.empty()) {
        t.violations.push_back(
            fmt::format("{}: the run crashed ({})", replay,
                        WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "no result"));
        ++t.outcomes["crash"];
        return;
    }
    json r;
    try {
        r = json::parse(c.output);
    } catch (const std::exception&) {
        t.violations.push_back(replay + ": unreadable result: " + c.output.substr(0, 200));
        WriteFile(c.workDir / "result.txt", c.output);
        return;
    }
    if (r.contains("setupError")) {
        t.violations.push_back(replay +
                               ": simulator did not start: " + r["setupError"].get<std::string>());
        return;
    }
    for (size_t k = 0; k < kKinds; ++k) t.fired[k] += r["fired"][k].get<uint64_t>();
    const int code = r["exit"];
    const std::string outcome = code == 0   ? "ok (exit 0)"
                                : code == 1 ? "failed (exit 1)"
                                : code == 3 ? "link (exit 3)"
                                            : fmt::format("other (exit {})", code);
    ++t.outcomes[outcome];
    const double seconds = r["seconds"];
    t.longestShare = std::max(t.longestShare, seconds / c.plan.boundS);
    if (code != 0) {
        const std::string step =
            r["failedStep"].is_string() ? r["failedStep"].get<std::string>() : "-";
        // Counts the step of the device that set the exit code, or "-" when that device named
        // none.
        ++t.failedSteps[step];
        if (seconds > t.slowestFailure) {
            t.slowestFailure = seconds;
            std::string faults;
            for (const auto& d : r["devices"])
                for (const auto& f : d["faults"])
                    faults += (faults.empty() ? "" : " ") + f.get<std::string>();
            t.slowestFailureText = fmt::format(
                "{:.2f} s (bound {:.1f} s), seed {}, {} at {} baud, "
                "failed step {}, faults {}",
                seconds, c.plan.boundS, c.plan.seed, c.plan.chipType, c.plan.baud, step, faults);
        }
    }
    for (const auto& v : r["violations"])
        t.violations.push_back(replay + ": " + v.get<std::string>());
    // Only a run without violations loses its files. The others keep image, logs and output for
    // study.
    if (r["violations"].empty()) {
        std::error_code ec;
        fs::remove_all(c.workDir, ec);
    }
}

void PrintTable(const Totals& t, double seconds, uint64_t firstSeed) {
    // The last seed is the first plus the runs minus one, so seed 500 with 100 runs gives
    // 500..599. The range has no holes because main waits for every child it started before it
    // prints the table.
    fmt::print(
        "\nfault soak: {} runs ({} devices, {:.1f} MiB of images) in {:.0f} s, seeds {}..{}\n",
        t.runs, t.devices, t.imageBytes / 1048576.0, seconds, firstSeed,
        firstSeed + (t.runs ? t.runs - 1 : 0));
    fmt::print("\n| fault | configured | fired |\n|---|---|---|\n");
    for (size_t k = 0; k < kKinds; ++k)
        fmt::print("| {} | {} | {} |\n", kKindNames[k], t.configured[k], t.fired[k]);
    fmt::print("\n| outcome | runs |\n|---|---|\n");
    for (const auto& [name, n] : t.outcomes) fmt::print("| {} | {} |\n", name, n);
    fmt::print("\n| failed step | runs |\n|---|---|\n");
    for (const auto& [name, n] : t.failedSteps) fmt::print("| {} | {} |\n", name, n);
    fmt::print("\nslowest failure: {}\n", t.slowestFailure < 0 ? "none" : t.slowestFailureText);
    fmt::print(
        "longest run against its bound: {:.0f} % (bound: connect timeout {} s + verify wait "
        "{} s + delays + wire + {} ms per exchange, plus {:.0f} % and {} s)\n",
        t.longestShare * 100, kConnectTimeoutS, vesk::boot::kVerifyReadTimeoutMs / 1000,
        kPerFrameAllowanceS * 1000, kMarginShare * 100, kMarginS);
    fmt::print("violations: {}\n", t.violations.size());
    for (const auto& v : t.violations) fmt::print("  {}\n", v);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"fault_soak: auto downloads against simulated chips with random faults"};
    uint64_t seed = 0;
    uint64_t runs = 0;
    double seconds = 0;
    unsigned jobs = 2;
    bool planOnly = false;
    std::string workRoot;
    app.add_option("--seed", seed, "first run's seed (default: from the clock); run i uses seed+i");
    app.add_option("--runs", runs, "stop after this many runs");
    app.add_option("--seconds", seconds, "start no run after this many seconds");
    app.add_option("--jobs", jobs, "runs side by side")->check(CLI::Range(1, 64));
    app.add_option("--work-dir", workRoot, "where runs keep their files (default: under /tmp)");
    app.add_flag("--plan", planOnly, "print each run's plan instead of running it");
    CLI11_PARSE(app, argc, argv);
    // Without a limit the loop in main would never end, so 100 runs is the default when neither
    // option is given.
    if (runs == 0 && seconds == 0) runs = 100;
    // Tests whether the option was given and not its value, so an explicit seed of 0 is used as it
    // is. Otherwise the clock, shifted up by 20 bits, is mixed with a random value so that two
    // starts in the same second still differ.
    if (!app.count("--seed"))
        seed = std::random_device{}() ^ static_cast<uint64_t>(std::time(nullptr)) << 20;
    // The children inherit this. Writing to a pipe whose reader is gone then returns an error that
    // the code can handle, where the default action would end the process.
    signal(SIGPIPE, SIG_IGN);

    if (planOnly) {
        // The maximum matters when only --seconds is given: runs is then 0, and one plan is still
        // printed.
        for (uint64_t i = 0; i < std::max<uint64_t>(runs, 1); ++i) {
            const Plan p = MakePlan(seed + i);
            fmt::print("seed {}: {} at {} baud, {} image of {} bytes at 0x{:X}, bound {:.1f} s\n",
                       p.seed, p.chipType, p.baud, p.hexFile ? "HEX" : "BIN",
                       ExpectedImage(p).size(), p.start, p.boundS);
            for (const auto& d : p.devices) {
                std::string faults;
                for (const auto& f : d.faults) faults += " " + FaultText(f);
                fmt::print("  device: latency {} ms, faults:{}\n", d.latencyMs,
                           faults.empty() ? " none" : faults);
            }
        }
        return 0;
    }

    const fs::path root = workRoot.empty()
                              ? fs::temp_directory_path() / fmt::format("fault_soak.{}", getpid())
                              : fs::path(workRoot);
    fs::create_directories(root);
    fmt::print("fault soak: first seed {}, {} side by side, work files in {}\n", seed, jobs,
               root.string());
    std::fflush(stdout);

    Totals totals;
    std::vector<Child> children;
    const auto start = Clock::now();
    uint64_t next = 0;
    // Either limit stops new runs, whichever comes first. Runs already started are left to finish,
    // so the total time can exceed --seconds.
    auto more = [&] {
        if (runs && next >= runs) return false;
        if (seconds > 0 && std::chrono::duration<double>(Clock::now() - start).count() >= seconds)
            return false;
        return true;
    };
    while (more() || !children.empty()) {
        while (children.size() < jobs && more())
            children.push_back(StartChild(seed + next++, root));
        std::vector<pollfd> fds;
        for (const auto& c : children) fds.push_back({c.pipe, POLLIN, 0});
        // The time limit of 200 ms makes the loop come round even when no child writes anything,
        // which the age check below and the --seconds limit depend on.
        poll(fds.data(), fds.size(), 200);
        for (size_t i = 0; i < children.size();) {
            Child& c = children[i];
            char buffer[65536];
            ssize_t n;
            bool eof = false;
            // Collects output as it arrives, so a child with a long result is not blocked on a
            // full pipe. Afterwards n is 0 at end of file and negative when there is nothing to
            // read for now.
            while ((n = read(c.pipe, buffer, sizeof buffer)) > 0)
                c.output.append(buffer, static_cast<size_t>(n));
            if (n == 0) eof = true;
            const double age = std::chrono::duration<double>(Clock::now() - c.started).count();
            bool killed = false;
            // A child with a bound of 14.5 s is killed after 44.5 s. Running past the bound alone
            // is no reason to kill, because RunChild measures and reports that itself.
            if (!eof && age > c.plan.boundS + kHangGraceS) {
                kill(c.pid, SIGKILL);
                killed = true;
            }
            if (!eof && !killed) {
                // The index moves on only for a child that stays. When one is erased, its
                // successor slides into the same position and is handled next.
                ++i;
                continue;
            }
            int status = 0;
            // Waits only briefly, since the child has either closed its pipe just before exiting
            // or been killed. Collecting it here also keeps finished children from piling up as
            // zombies.
            waitpid(c.pid, &status, 0);
            close(c.pipe);
            const size_t before = totals.violations.size();
            Account(totals, c, status, killed);
            // Prints just the violations this child added, as soon as they are known, so a long
            // soak need not end before they can be seen.
            for (size_t v = before; v < totals.violations.size(); ++v)
                fmt::print("VIOLATION {} (files kept in {})\n", totals.violations[v],
                           c.workDir.string());
            if (totals.runs % 100 == 0) {
                fmt::print("  {} runs, {} violations\n", totals.runs, totals.violations.size());
            }
            std::fflush(stdout);
            // `c` refers to this element, so it must not be used after the erase.
            children.erase(children.begin() + static_cast<ptrdiff_t>(i));
        }
    }
    PrintTable(totals, std::chrono::duration<double>(Clock::now() - start).count(), seed);
    if (totals.violations.empty()) {
        std::error_code ec;
        // Removes the root only if it was made up here and no run left a violation. A directory
        // given with --work-dir is kept in either case.
        if (workRoot.empty()) fs::remove_all(root, ec);
    }
    // Exit 0 means that no run broke an invariant, even if downloads failed as their faults
    // demanded.
    return totals.violations.empty() ? 0 : 1;
}
