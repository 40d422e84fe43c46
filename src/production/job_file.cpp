/*
 * Turns a job's TOML text into JobSettings and checks the finished settings. ParseJob hands the
 * parsed table to a JobReader, which takes one key at a time; a bad key or value is thrown as a
 * KeyError, and ParseJob turns that or a syntax error into the result's error text. CheckJob and
 * CheckPin run afterwards on the settings and report through JobKeyRefusal, which looks up the
 * line that JobReader noted for the key. Rules that join several keys sit in CheckJob, since the
 * reader sees each key alone.
 */
#include "production/job_file.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "boot/chip_table.h"
#include "boot/connect_limit.h"
#include "image/utf8_files.h"
#include "production/production_messages.h"
#include "production/serial_image.h"

namespace vesk::production {
namespace {

namespace fs = std::filesystem;

// A refusal at one key of the file.
struct KeyError {
    uint32_t line;
    std::string key;
    std::string text;
};

// Throwing ends the reading at the first bad key. ParseJob sets its job only once read() has
// returned, so half-read settings don't get out.
[[noreturn]] void Refuse(const toml::node& node, std::string_view key, std::string text) {
    throw KeyError{node.source().begin.line, std::string(key), std::move(text)};
}

[[noreturn]] void WrongType(const toml::node& node, std::string_view key, std::string_view type) {
    Refuse(node, key, fmt::format(msg::kWrongType, type));
}

std::string String(const toml::node& node, std::string_view key) {
    // The type check is what makes the dereference below it valid: value() gives an empty optional
    // for a node it can't read as that type. The other readers follow the same pattern.
    if (!node.is_string()) WrongType(node, key, msg::kTypeString);
    return *node.value<std::string>();
}

bool Bool(const toml::node& node, std::string_view key) {
    if (!node.is_boolean()) WrongType(node, key, msg::kTypeBool);
    return *node.value<bool>();
}

// A floating-point value is refused even when it is whole: 4.0 is not taken for 4.
int64_t Integer(const toml::node& node, std::string_view key) {
    if (!node.is_integer()) WrongType(node, key, msg::kTypeInteger);
    return *node.value<int64_t>();
}

// Whole numbers are taken as well, so `timeout = 10` needs no decimal point.
double Number(const toml::node& node, std::string_view key) {
    if (!node.is_integer() && !node.is_floating_point()) WrongType(node, key, msg::kTypeNumber);
    return *node.value<double>();
}

// 2000000 or "2000000": the chip table keeps rates as digit texts.
std::string Baud(const toml::node& node, std::string_view key) {
    // An integer of 0 or less fits neither branch and ends at the refusal at the bottom, as does a
    // text with anything but digits.
    if (node.is_integer() && *node.value<int64_t>() > 0)
        return std::to_string(*node.value<int64_t>());
    if (node.is_string()) {
        const std::string text = *node.value<std::string>();
        if (!text.empty() &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return text;
    }
    WrongType(node, key, msg::kTypeBaud);
}

std::vector<std::string> StringList(const toml::node& node, std::string_view key) {
    const toml::array* array = node.as_array();
    if (!array) WrongType(node, key, msg::kTypeStringList);
    std::vector<std::string> list;
    for (const toml::node& item : *array) {
        // The refusal carries the item's own position, so in a list spread over several lines the
        // error names the line of the wrong item. An empty array passes and gives an empty list.
        if (!item.is_string()) WrongType(item, key, msg::kTypeStringList);
        list.push_back(*item.value<std::string>());
    }
    return list;
}

class JobReader {
public:
    JobReader(const std::string& fileName, bool checkFiles)
        : folder_(image::PathFromUtf8(fileName).parent_path()), checkFiles_(checkFiles) {
        job_.folder = image::Utf8Of(folder_);
        job_.file = fileName;
    }

    JobSettings read(const toml::table& root) {
        // The table hands out its keys in sorted order, not in the order of the file. No key may
        // therefore depend on another having been read before it.
        for (const auto& [key, node] : root) top(std::string(key.str()), node);
        return job_;
    }

private:
    void top(const std::string& key, const toml::node& node) {
        // Noted for later checks, which no longer have the TOML node. For the [serial] table this
        // is the table's own line, used when CheckJob refuses the block as a whole.
        job_.lines[key] = node.source().begin.line;
        if (key == "station") {
            job_.station = String(node, key);
        } else if (key == "chip") {
            job_.chip = String(node, key);
        } else if (key == "baud") {
            job_.baud = Baud(node, key);
        } else if (key == "dtr-reset") {
            job_.dtrReset = Bool(node, key);
        } else if (key == "timeout") {
            const double seconds = Number(node, key);
            // Written as a negated "in range" so that NaN, which TOML can express, is refused too:
            // both comparisons are false for it.
            if (!(seconds > 0 && seconds <= boot::kMaxConnectSeconds))
                Refuse(node, key, fmt::format(msg::kBadTimeout, boot::kMaxConnectSeconds));
            job_.timeoutSeconds = seconds;
        } else if (key == "code") {
            job_.codeFile = imagePath(node, key);
        } else if (key == "data") {
            job_.dataFile = imagePath(node, key);
        } else if (key == "eeprom") {
            job_.eepromFile = imagePath(node, key);
        } else if (key == "ports") {
            job_.ports = StringList(node, key);
        } else if (key == "ports-from-list") {
            job_.portsFromList = Bool(node, key);
        } else if (key == "records") {
            // A server URI must stay as written; anything else is a file name and gets the job's
            // folder in front when it is relative.
            const std::string where = String(node, key);
            job_.records = where.starts_with("postgresql:") || where.starts_with("postgres:")
                               ? where
                               : resolve(where);
        } else if (key == "code-sha256" || key == "data-sha256" || key == "eeprom-sha256") {
            std::string digest = String(node, key);
            // Digests are brought to lower case here so that CheckPin can compare them with a
            // plain ==.
            std::transform(digest.begin(), digest.end(), digest.begin(),
                           [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
            if (digest.size() != 64 ||
                digest.find_first_not_of("0123456789abcdef") != std::string::npos)
                Refuse(node, key, std::string(msg::kBadSha256));
            // The pin is filed under the image kind, the part before the dash: "code-sha256" goes
            // to "code". CheckPin builds the full key again from the kind.
            job_.pins[key.substr(0, key.find('-'))] = digest;
        } else if (key == "serial") {
            const toml::table* table = node.as_table();
            if (!table) WrongType(node, key, msg::kTypeTable);
            for (const auto& [inner, value] : *table)
                serial("serial." + std::string(inner.str()), value);
        } else {
            Refuse(node, key, std::string(msg::kUnknownKey));
        }
    }

    void serial(const std::string& key, const toml::node& node) {
        job_.lines[key] = node.source().begin.line;
        if (key == "serial.at") {
            const int64_t at = Integer(node, key);
            // Compared at 64 bits before the cast narrows it: 0x100000000 is refused here, where
            // the cast alone would turn it into 0.
            if (at < 0 || at > std::numeric_limits<uint32_t>::max())
                Refuse(node, key, std::string(msg::kSerialAddressRange));
            job_.serialAt = static_cast<uint32_t>(at);
        } else if (key == "serial.bytes") {
            const int64_t bytes = Integer(node, key);
            // 0 is refused because SerialSettings uses it to mean "no serial numbers".
            if (bytes < 1 || bytes > kMaxSerialBytes)
                Refuse(node, key, std::string(msg::kSerialBytesRange));
            job_.serialBytes = static_cast<unsigned>(bytes);
        } else if (key == "serial.pool") {
            const std::string pool = String(node, key);
            if (!ValidPoolName(pool)) Refuse(node, key, std::string(msg::kPoolName));
            job_.serialPool = pool;
        } else if (key == "serial.start") {
            const int64_t start = Integer(node, key);
            // 0 is a valid start. TOML integers are signed, so the sign must be checked before the
            // cast to an unsigned type.
            if (start < 0) Refuse(node, key, std::string(msg::kSerialStartRange));
            job_.serialStart = static_cast<uint64_t>(start);
        } else if (key == "serial.lease") {
            const int64_t lease = Integer(node, key);
            if (lease < 1 || lease > kMaxLeaseSize)
                Refuse(node, key, fmt::format(msg::kLeaseRange, kMaxLeaseSize));
            job_.serialLease = static_cast<unsigned>(lease);
        } else {
            Refuse(node, key, std::string(msg::kUnknownKey));
        }
    }

    std::string resolve(const std::string& path) const {
        // Relative to the job file. On Windows either slash separates, a
        // drive letter makes a path absolute and a leading slash starts at
        // the job file's drive.
        const fs::path p = image::PathFromUtf8(path);
        // With job file "jobs/a.toml", "fw.hex" becomes "jobs/fw.hex". A job file named without a
        // folder leaves the path as it is, relative to the current folder.
        return image::Utf8Of(p.is_absolute() || folder_.empty() ? p : folder_ / p);
    }

    std::string imagePath(const toml::node& node, std::string_view key) const {
        const std::string path = resolve(String(node, key));
        if (!checkFiles_) return path;
        std::error_code ec;
        // The error code keeps status() from throwing; a missing file then shows in the status and
        // is refused with the key's line.
        const auto status = fs::status(image::PathFromUtf8(path), ec);
        if (!fs::exists(status)) Refuse(node, key, std::string(msg::kNoSuchImage));
        if (fs::is_directory(status)) Refuse(node, key, std::string(msg::kImageIsFolder));
        return path;
    }

    JobSettings job_;
    const fs::path folder_;
    const bool checkFiles_;
};

}  // namespace

bool ValidPoolName(std::string_view name) {
    // Plain ASCII ranges instead of isalnum keep the answer independent of the locale.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

JobParse ParseJob(std::string_view text, const std::string& fileName, bool checkFiles) {
    JobParse result;
    try {
        const toml::table root = toml::parse(text, fileName);
        result.job = JobReader(fileName, checkFiles).read(root);
    } catch (const toml::parse_error& e) {
        result.error = fmt::format(msg::kJobSyntax, fileName, e.source().begin.line,
                                   std::string(e.description()));
    } catch (const KeyError& e) {
        result.error = fmt::format(msg::kJobProblemAt, fileName, e.line, e.key, e.text);
    }
    return result;
}

JobParse LoadJobFile(const std::string& path) {
    std::ifstream file(image::PathFromUtf8(path), std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    // On some systems a folder opens like a file, hence the separate test. An empty file sets the
    // fail bit on `text`, not on `file`, so it still goes to ParseJob and gives a job with nothing
    // set.
    if (!file || fs::is_directory(path))
        return {std::nullopt, fmt::format(msg::kJobProblem, path, msg::kCannotReadJob)};
    return ParseJob(text.str(), path);
}

std::string JobKeyRefusal(const JobSettings& job, std::string_view key, std::string_view text) {
    const auto line = job.lines.find(std::string(key));
    if (line == job.lines.end()) return std::string(text);
    return fmt::format(msg::kJobProblemAt, job.file, line->second, key, text);
}

std::string CheckJob(const JobSettings& job) {
    // The chip must be known to be listed before ChipFor looks up its row below. A baud without a
    // chip is not checked, as there is no row to hold it against.
    if (job.chip && !boot::IsListedChip(*job.chip))
        return JobKeyRefusal(job, "chip", fmt::format(msg::kUnknownChip, *job.chip));
    if (job.chip && job.baud) {
        const boot::ChipRow& row = boot::ChipFor(*job.chip);
        if (!boot::OffersBaud(row, *job.baud))
            return JobKeyRefusal(job, "baud",
                                 fmt::format(msg::kBaudNotOffered, *job.baud, *job.chip,
                                             fmt::join(row.baudList, ", ")));
    }
    // Address, bytes and pool come together or not at all, and PrepareJob relies on that. Start
    // and lease don't count here because both have defaults.
    if ((job.serialAt || job.serialBytes || job.serialPool) &&
        (!job.serialAt || !job.serialBytes || !job.serialPool))
        return JobKeyRefusal(job, "serial", msg::kSerialBlockIncomplete);
    if (job.serialBytes && job.serialStart && !SerialFits(*job.serialStart, *job.serialBytes))
        return JobKeyRefusal(
            job, "serial.start",
            fmt::format(msg::kSerialStartTooBig, *job.serialStart, *job.serialBytes));
    return {};
}

std::string CheckPin(const JobSettings& job, const std::string& kind,
                     const image::FirmwareImage& loaded) {
    const auto pin = job.pins.find(kind);
    if (pin == job.pins.end()) return {};
    const std::string key = kind + "-sha256";
    // Without a digest there is nothing to hold against the pin, so a pinned image is refused
    // instead of passing unchecked.
    if (loaded.sha256.empty())
        return JobKeyRefusal(job, key, fmt::format(msg::kPinUnreadable, loaded.path));
    if (loaded.sha256 == pin->second) return {};
    return JobKeyRefusal(job, key,
                         fmt::format(msg::kPinMismatch, loaded.path, loaded.sha256, pin->second));
}

std::string DefaultRecordsPath(const std::string& jobFolder) {
    return image::Utf8Of(image::PathFromUtf8(jobFolder) / "vesk-production.db");
}

}  // namespace vesk::production
