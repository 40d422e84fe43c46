#include "image/image_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "image/image_messages.h"
#include "image/utf8_files.h"

namespace vesk::image {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A folder opens on Linux and fails when read; Windows refuses to open it.
// Both report it as the read failure it is.
bool IsFolder(const std::string& path, ImageReport& report) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathFromUtf8(path), ec)) return false;
    report.messageBox(fmt::format(msg::kReadFailed, path, std::strerror(EISDIR)));
    return true;
}

// Reads at most `limit` bytes; false (with `error` set) when a read fails.
bool ReadAll(std::FILE* f, size_t limit, std::string& out, std::string& error) {
    // Size the buffer once for a regular file; anything else grows as read.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
    size_t used = 0;
    while (used < limit) {
        if (out.size() == used) out.resize(std::min(limit, std::max(out.capacity(), used + 65536)));
        const size_t want = out.size() - used;
        const size_t got = std::fread(out.data() + used, 1, want, f);
        used += got;
        if (got < want) {
            if (std::ferror(f)) {
                error = std::strerror(errno);
                return false;
            }
            break;
        }
    }
    out.resize(used);
    return true;
}

}  // namespace

std::optional<std::string> ReadImageFile(const std::string& path, ImageKind kind, size_t limit,
                                         ImageReport& report) {
    if (IsFolder(path, report)) return std::nullopt;
    File f(OpenFileUtf8(path, "rb"));
    if (!f) {
        report.messageBox(kind == ImageKind::Code ? msg::kCodeOpenFailed : msg::kDataOpenFailed);
        return std::nullopt;
    }
    std::string contents, error;
    if (!ReadAll(f.get(), limit, contents, error)) {
        report.messageBox(fmt::format(msg::kReadFailed, path, error));
        return std::nullopt;
    }
    return contents;
}

}  // namespace vesk::image
