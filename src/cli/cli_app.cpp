/*
 * Runs one command line from its arguments to its exit code. RunCli parses the options, merges the
 * job file and answers the commands that need no chip at once; for the others it checks the
 * options, loads the images, resolves the ports and hands over to RunProduction or RunDevices.
 * Input problems are thrown as InputError from any depth and turned into a message and an exit
 * code in RunCli alone. Results go to the output stream, messages and the summary to the terminal
 * on the error stream, so JSON lines stay free of other text.
 */
#include "cli/cli_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "boot/boot_messages.h"
#include "boot/chip_table.h"
#include "boot/operations.h"
#include "cli/cli_messages.h"
#include "cli/device_job.h"
#include "cli/options.h"
#include "cli/station_command.h"
#include "cli/terminal.h"
#include "console/command_script.h"
#include "console/console_messages.h"
#include "console/typed_frame.h"
#include "image/image_loader.h"
#include "image/image_logs.h"
#include "image/image_selection.h"
#include "image/image_writers.h"
#include "image/utf8_files.h"
#include "link/port_entry.h"
#include "link/system_ports.h"

namespace vesk::cli {
namespace {

using nlohmann::json;

// Collects what the image readers report, to print it with the file's name
// and, for a refused HEX record, its line.
class CapturingImageReport : public image::ImageReport {
public:
    void messageBox(std::string_view text) override { messages.emplace_back(text); }
    // A later refusal overwrites the line of an earlier one; 0 stands for no line reported.
    void refusedAt(std::string_view, unsigned line) override { this->line = line; }
    std::vector<std::string> messages;
    unsigned line = 0;
};

void CheckReadableFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(image::PathFromUtf8(path), ec);
    // Tested before the error code, because a missing file may set that code too and would then be
    // called unreadable instead of missing.
    if (st.type() == std::filesystem::file_type::not_found)
        throw InputError{kExitUsage, fmt::format(msg::kNoSuchFile, path)};
    if (ec) throw InputError{kExitUsage, fmt::format(msg::kUnreadable, path, ec.message())};
    // A directory needs its own test: on Linux, fopen in read mode opens one without an error.
    if (std::filesystem::is_directory(st))
        throw InputError{kExitUsage, fmt::format(msg::kIsDirectory, path)};
    // Opening it is the one test of readability every platform answers alike.
    std::FILE* f = image::OpenFileUtf8(path, "rb");
    if (f == nullptr)
        throw InputError{kExitUsage, fmt::format(msg::kUnreadable, path, std::strerror(errno))};
    std::fclose(f);
}

// Loads `path` into `target` by its extension, exactly as the window's file
// choice does, or by --format; a refused file ends the run with exit code 2.
void LoadImageFile(image::FirmwareImage& target, const std::string& path, bool asData,
                   const std::string& format) {
    CheckReadableFile(path);
    // The loaders are handed no path of their own, so the target must carry path and extension
    // before any of them runs.
    target.path = path;
    target.extension = image::ExtensionOf(path);
    CapturingImageReport report;
    const image::ImageKind kind = asData ? image::ImageKind::Data : image::ImageKind::Code;
    // A recognised format name wins over the extension. It also decides which text a NotReloaded
    // result gets below, since with a named format the extension is not what stood in the way.
    const auto named = image::FormatNamed(format);
    const image::Reload reload = named    ? image::LoadImageAs(target, *named, kind, report)
                                 : asData ? image::ReloadDataImage(target, report)
                                          : image::ReloadCodeImage(target, report);
    if (reload == image::Reload::NotReloaded)
        throw InputError{kExitUsage, named ? fmt::format(msg::kNoDataBin, path)
                                           : fmt::format(msg::kNotImageFile, path,
                                                         image::ExtensionsTaken(kind))};
    if (reload == image::Reload::Failed) {
        std::string text = report.messages.empty() ? std::string() : report.messages.front();
        // The established texts name neither file nor line; the newer ones do.
        if (text.find(path) == std::string::npos)
            text = report.line ? fmt::format(msg::kFileLineProblem, path, report.line, text)
                               : fmt::format(msg::kFileProblem, path, text);
        throw InputError{kExitUsage, text};
    }
}

// Prints what the image logs and the EEPROM check report; neither stops a run.
class PrintingImageReport : public image::ImageReport {
public:
    explicit PrintingImageReport(Terminal& terminal) : terminal_(terminal) {}
    void messageBox(std::string_view text) override {
        terminal_.line(fmt::format("{}: {}", msg::kProgramName, text));
    }

private:
    Terminal& terminal_;
};

// The hex dump of every image loaded, as the window writes one per file choice.
void WriteImageLogs(const Options& o, const image::ImageSet& images, bool code, bool data,
                    Terminal& terminal) {
    PrintingImageReport report(terminal);
    const std::filesystem::path folder =
        o.logDir.empty() ? image::DefaultLogFolder() : image::PathFromUtf8(o.logDir);
    // Taken once, so that the code log and the data log of one run carry the same time.
    const std::tm local = image::LocalTimeNow();
    if (code) image::WriteImageLog(image::LogKind::Code, images.codeImage, folder, local, report);
    if (data) image::WriteImageLog(image::LogKind::Data, images.dataImage, folder, local, report);
}

// Chip identities, replies and file names are bytes from outside: a byte
// that is not UTF-8 is shown as U+FFFD instead of ending the output.
std::string JsonLine(const json& j) {
    // An indent of -1 keeps the whole value on one line, which lets a reader take the output line
    // by line. The library's default error handler would throw on a byte that is not UTF-8.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The run address is given for code images alone, and buildId is left out when the image has none,
// so a reader must expect either key to be absent.
json ImageJson(const image::FirmwareImage& img, bool withRun) {
    json j{{"file", img.path},
           {"startAddress", img.startAddress},
           {"size", img.size},
           {"crc", image::CrcText(img.crc)}};
    if (withRun) j["runAddress"] = img.runAddress;
    if (!img.buildId.empty()) j["buildId"] = img.buildId;
    return j;
}

// Refuses what can be refused from the options and the script file alone, before an image is
// loaded or a port is looked up. The chip name is checked first because the baud and image checks
// below work on its table row.
void CheckDeviceOptions(const Options& o) {
    if (o.chip.empty()) throw InputError{kExitUsage, std::string(msg::kNeedChip)};
    if (!boot::IsListedChip(o.chip))
        throw InputError{kExitUsage, fmt::format(msg::kUnknownChip, o.chip)};
    const boot::ChipRow& row = boot::ChipFor(o.chip);
    if (!boot::OffersBaud(row, o.baud))
        throw InputError{kExitUsage, fmt::format(msg::kBaudNotInList, o.baud, o.chip,
                                                 fmt::join(row.baudList, ", "))};
    // The three flags say which files were named: code, data, EEPROM. Data and EEPROM exclude each
    // other, and the rest of the run relies on that, since both are loaded into the same
    // dataImage.
    switch (boot::CheckImageChoice(
        row, {!o.codeFile.empty(), !o.dataFile.empty(), !o.eepromFile.empty()})) {
        case boot::ImageChoice::Taken:
            break;
        case boot::ImageChoice::NoEeprom:
            throw InputError{kExitUsage, fmt::format(msg::kNoEeprom, o.chip)};
        case boot::ImageChoice::DataAndEeprom:
            throw InputError{kExitUsage, std::string(msg::kDataAndEeprom)};
        case boot::ImageChoice::NoImage:
            // Only what writes needs an image.
            if (o.command == Command::Write || o.command == Command::Auto)
                throw InputError{kExitUsage, std::string(boot::msg::kSelectDataType)};
            break;
    }
    if (o.command == Command::Send) {
        // A trial parse: the status and count are used and the bytes are dropped with the scratch
        // buffer. A text that yields no bytes is refused as well, not sent as an empty frame.
        std::array<uint8_t, console::kMaxFrameBytes> scratch{};
        const console::TypedFrame frame = console::ParseTypedFrame(o.hexText, scratch);
        if (frame.status == console::TypedStatus::OddCount)
            throw InputError{kExitUsage, std::string(console::msg::kOddCharacters)};
        if (frame.status == console::TypedStatus::TooLong)
            throw InputError{kExitUsage, std::string(console::msg::kFrameTooLong)};
        if (frame.count == 0) throw InputError{kExitUsage, std::string(msg::kNothingToSend)};
    }
    if (o.command == Command::Script) {
        CheckReadableFile(o.scriptFile);
        std::string contents;
        if (!console::ReadScriptFile(o.scriptFile, contents))
            throw InputError{kExitUsage,
                             fmt::format(msg::kUnreadable, o.scriptFile, std::strerror(errno))};
        // The whole script is checked up front, so a bad line near its end is found before the
        // first frame goes out. Frame is the kind that passes; any other kind comes with the line
        // that its message names.
        const console::ScriptCheck check = console::CheckScript(contents);
        if (check.kind != console::ScriptLineKind::Frame)
            throw InputError{kExitUsage,
                             fmt::format(msg::kFileProblem, o.scriptFile,
                                         console::ScriptLineMessage(check.kind, check.line))};
    }
}

// The ports present, in the order the window's Port Number list shows them.
std::vector<std::string> PortEntries() {
    auto entries = link::SystemPortEntries();
    link::SortListEntries(entries);
    return entries;
}

// Ports from the list come first, then the named ones in the order given. The result is never
// empty and holds no name twice; either case ends in an InputError. Finding no port on the machine
// counts as a link failure, naming none as a usage error.
std::vector<std::string> ResolvePorts(const Options& o) {
    std::vector<std::string> ports;
    // Only the list needs the ports present: a named port is not looked up.
    if (o.portsFromList) {
        for (const auto& entry : PortEntries()) ports.push_back(link::PortNameOf(entry));
        if (ports.empty()) throw InputError{kExitLink, std::string(msg::kNoPorts)};
    }
    for (const auto& port : o.ports) {
        if (port != "auto") {
            ports.push_back(port);
            continue;
        }
        // A USB adapter or a simulated port beats the motherboard's legacy ports.
        std::vector<std::string> preferred = link::SystemPreferredPortEntries();
        // Sorted while they are still full list entries, then cut down to port names.
        link::SortListEntries(preferred);
        for (auto& entry : preferred) entry = link::PortNameOf(entry);
        // "auto" must leave no choice open: one preferred port is taken, two or more are refused
        // with their names so that the user can pick. Where legacy ports are the only ones
        // present, the preferred list is empty and the run ends with no port found.
        if (preferred.empty()) throw InputError{kExitLink, std::string(msg::kNoPorts)};
        if (preferred.size() > 1)
            throw InputError{kExitUsage,
                             fmt::format(msg::kSeveralPorts, fmt::join(preferred, ", "))};
        ports.push_back(preferred.front());
    }
    if (ports.empty()) throw InputError{kExitUsage, std::string(msg::kNeedPort)};
    // Checked after "auto" is resolved, so a port that is named and also found by "auto" is caught
    // too. Two sessions would otherwise run on one port side by side.
    std::set<std::string> seen;
    for (const auto& port : ports)
        if (!seen.insert(port).second)
            throw InputError{kExitUsage, fmt::format(msg::kSamePortTwice, port)};
    return ports;
}

json DeviceJson(const Options& o, const image::ImageSet& images, const DeviceResult& r) {
    // Made an array explicitly: a default json value is null, and a run without steps should still
    // show an empty list.
    json steps = json::array();
    for (const auto& s : r.steps)
        steps.push_back(
            {{"step", s.name}, {"result", s.result}, {"seconds", s.seconds}, {"bytes", s.bytes}});
    // Negative numbers in the result mean "not known" and become null. For verifyPassed, -1 gives
    // null, 0 gives false and 1 gives true, so a failed verify stays distinct from one that was
    // never answered.
    json j{{"port", r.port},
           {"command", CommandName(o.command)},
           {"chip", o.chip},
           {"baud", o.baud},
           {"result", ResultWord(r.exitCode)},
           {"exitCode", r.exitCode},
           {"failedStep", r.failedStep.empty() ? json(nullptr) : json(r.failedStep)},
           {"seconds", r.seconds},
           {"bytesWritten", r.bytesWritten},
           {"steps", steps},
           {"identity", r.identity},
           {"familyWord", r.familyWord},
           {"flashSizeCode", r.flashSizeCode < 0 ? json(nullptr) : json(r.flashSizeCode)},
           {"verifyPassed", r.verifyPassed < 0 ? json(nullptr) : json(r.verifyPassed == 1)},
           {"messages", r.messages},
           {"replies", r.replies},
           {"log", r.log}};
    json imgs = json::object();
    // An image appears here when its file was named in the options. Data and EEPROM both describe
    // dataImage, which is unambiguous because CheckDeviceOptions refuses the two together.
    if (!o.codeFile.empty()) imgs["code"] = ImageJson(images.codeImage, true);
    if (!o.dataFile.empty()) imgs["data"] = ImageJson(images.dataImage, false);
    if (!o.eepromFile.empty()) imgs["eeprom"] = ImageJson(images.dataImage, false);
    j["images"] = imgs;
    return j;
}

// Having no ports is a valid answer here, an empty list and kExitOk, whereas ResolvePorts treats
// it as an error.
int ListPorts(const Options& o, std::ostream& out) {
    const auto entries = PortEntries();
    if (o.json) {
        json list = json::array();
        for (const auto& e : entries) list.push_back({{"entry", e}, {"port", link::PortNameOf(e)}});
        out << JsonLine(list) << '\n';
    } else {
        for (const auto& e : entries) out << e << '\n';
    }
    return kExitOk;
}

int ShowImage(const Options& o, std::ostream& out, Terminal& terminal) {
    // Read straight into the set the logs are written from: an image is a
    // 1 MiB window, not worth a copy.
    auto logged = std::make_unique<image::ImageSet>();
    // The other image of the set stays as constructed; the flags passed to WriteImageLogs keep it
    // out of the logs.
    image::FirmwareImage* img = o.imageAsData ? &logged->dataImage : &logged->codeImage;
    LoadImageFile(*img, o.imageFile, o.imageAsData, o.imageFormat);
    WriteImageLogs(o, *logged, !o.imageAsData, o.imageAsData, terminal);
    if (!o.outFile.empty()) {
        std::string refusal;
        // The text is built in full before the output file is opened. The open truncates, so an
        // image the format refuses leaves an existing file as it was.
        const auto contents = image::ImageFileText(*img, image::OutputFormatFor(o.outFile),
                                                   !o.imageAsData, o.outFile, refusal);
        if (!contents) throw InputError{kExitUsage, refusal};
        std::ofstream file(image::PathFromUtf8(o.outFile), std::ios::binary | std::ios::trunc);
        file.write(contents->data(), static_cast<std::streamsize>(contents->size()));
        if (!file)
            throw InputError{kExitUsage,
                             fmt::format(msg::kOutWriteFailed, o.outFile, std::strerror(errno))};
    }
    if (o.json) {
        out << JsonLine(ImageJson(*img, !o.imageAsData)) << '\n';
    } else {
        out << fmt::format("start address: 0x{:08X}\nsize: {}\n", img->startAddress, img->size);
        if (!o.imageAsData) out << fmt::format("run address: 0x{:08X}\n", img->runAddress);
        out << fmt::format("crc: {}\n", image::CrcText(img->crc));
        if (!img->buildId.empty()) out << fmt::format("build id: {}\n", img->buildId);
    }
    return kExitOk;
}

// The row's arguments follow the order of the headings, since both go through the same pattern. A
// port without a failed step shows a dash.
void PrintSummary(Terminal& terminal, const std::vector<DeviceResult>& results) {
    const auto& h = msg::kSummaryHeading;
    terminal.line(fmt::format(msg::kSummaryRowFmt, h[0], h[1], h[2], h[3], h[4], h[5]));
    for (const auto& r : results)
        terminal.line(fmt::format(msg::kSummaryRowFmt, r.port,
                                  r.exitCode == kExitOk ? msg::kResultOk : msg::kResultFailed,
                                  r.exitCode, fmt::format("{:.2f} s", r.seconds), r.bytesWritten,
                                  r.failedStep.empty() ? "-" : r.failedStep));
}

// Returns the highest exit code of all ports: codes 2 and 4 from two ports give 4. A new exit code
// therefore also takes a rank by its number.
int RunDevices(const Options& o, const image::ImageSet& images,
               const std::vector<std::string>& ports, std::ostream& out, Terminal& terminal,
               const std::atomic<bool>& stop) {
    std::mutex outMutex;
    const JobContext job{o, images, terminal, out, outMutex, stop, ports.size() > 1};
    // Sized before any thread starts and not resized afterwards. That lets each thread write its
    // own element without a lock.
    std::vector<DeviceResult> results(ports.size());
    // A single port runs on the calling thread, where an exception travels on to the handlers in
    // RunCli.
    if (ports.size() == 1) {
        results[0] = RunDevice(job, ports[0]);
    } else {
        // One Session per port, side by side.
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it. Everything else is
        // captured by reference, which holds because the threads are joined before this block
        // ends.
        for (size_t i = 0; i < ports.size(); ++i)
            threads.emplace_back([&, i] {
                try {
                    // An exception that left the thread function would end the whole process. The
                    // catch fills in the port as well, because the assignment did not happen and
                    // the summary row would have no name.
                    results[i] = RunDevice(job, ports[i]);
                } catch (const std::exception& e) {
                    // One device's trouble must not take the others down.
                    results[i].port = ports[i];
                    results[i].exitCode = kExitFailed;
                    results[i].messages = {e.what()};
                }
            });
        for (auto& t : threads) t.join();
    }
    int worst = kExitOk;
    // Printed after the join and in the order of the ports, whichever device finished first.
    for (const auto& r : results) {
        worst = std::max(worst, r.exitCode);
        if (o.json) out << JsonLine(DeviceJson(o, images, r)) << '\n';
    }
    out.flush();
    if (ports.size() > 1) PrintSummary(terminal, results);
    return worst;
}

}  // namespace

// The order of the steps matters: the options must be final before a command is chosen, and
// options, files and ports are settled before a device is touched. Once the options are parsed,
// exceptions end here as a message, an exit code and, with JSON asked for, one object on the
// output.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTty, const std::atomic<bool>& stop) {
    ParseResult parsed = ParseArguments(args);
    // No options means there is nothing to run, which need not be an error: the parser's text goes
    // to the output, an error line is added if there is one, and the parser chooses the exit code.
    if (!parsed.options) {
        out << parsed.out;
        if (!parsed.error.empty()) err << msg::kProgramName << ": " << parsed.error << '\n';
        return parsed.exitCode;
    }
    Options o = std::move(*parsed.options);
    Terminal terminal(err, errIsTty, !o.quiet);
    try {
        // Done inside the try so that its input errors are reported like the others, and before
        // the command is read below.
        ApplyJobFile(o);
        if (o.command == Command::List) return ListPorts(o, out);
        if (o.command == Command::Image) return ShowImage(o, out, terminal);
        if (o.command == Command::Records) return ListRecords(o, out, terminal);

        CheckDeviceOptions(o);
        // RunProduction is handed the shared pointer. RunDevices gets a plain reference, which is
        // enough because it joins its threads before it returns.
        auto images = std::make_shared<image::ImageSet>();
        if (!o.codeFile.empty()) LoadImageFile(images->codeImage, o.codeFile, false, o.imageFormat);
        if (!o.dataFile.empty()) LoadImageFile(images->dataImage, o.dataFile, true, o.imageFormat);
        if (!o.eepromFile.empty())
            LoadImageFile(images->dataImage, o.eepromFile, true, o.imageFormat);
        // Warnings are printed with the file's name and the run goes on.
        if (!o.eepromFile.empty())
            for (const auto warning : image::EepromWarnings(images->dataImage))
                terminal.line(fmt::format("{}: {}: {}", msg::kProgramName, o.eepromFile, warning));
        WriteImageLogs(o, *images, !o.codeFile.empty(),
                       !o.dataFile.empty() || !o.eepromFile.empty(), terminal);
        // Watch mode waits for ports: those given only narrow it down.
        const std::vector<std::string> ports =
            o.watch ? std::vector<std::string>(o.ports) : ResolvePorts(o);
        // In watch mode the ports arrive here as typed: the list may be empty, "auto" is not
        // resolved and duplicates are not refused.
        if (IsProductionRun(o)) return RunProduction(o, images, ports, out, terminal, stop);
        return RunDevices(o, *images, ports, out, terminal, stop);
    } catch (const InputError& e) {
        terminal.line(fmt::format("{}: {}", msg::kProgramName, e.text));
        // The "input" step tells a reader that the run ended on its input and not in a device's
        // step. The result word is the general failure, while exitCode keeps the precise code of
        // the error.
        if (o.json)
            out << JsonLine({{"result", ResultWord(kExitFailed)},
                             {"exitCode", e.code},
                             {"failedStep", "input"},
                             {"messages", {e.text}}})
                << '\n';
        return e.code;
    } catch (const std::exception& e) {
        // Nothing expected ends here; still one clear line and valid JSON.
        terminal.line(fmt::format("{}: {}", msg::kProgramName, e.what()));
        if (o.json)
            out << JsonLine({{"result", ResultWord(kExitFailed)},
                             {"exitCode", kExitFailed},
                             {"messages", {e.what()}}})
                << '\n';
        return kExitFailed;
    }
}

}  // namespace vesk::cli
