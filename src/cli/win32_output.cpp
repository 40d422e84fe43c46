/*
 * Gives a Windows handle a std::ostream that takes UTF-8. Text gathers in pending_ until a line
 * end, a flush or kFlushBytes, then send passes it on: converted to UTF-16 for a console, byte for
 * byte otherwise. The kind of handle is settled once, when the buffer is built.
 */
#include "cli/win32_output.h"

#include <streambuf>
#include <string>

#include "cli/utf8_split.h"
#include "link/windows_api.h"

namespace vesk::cli {

namespace {

// Collects UTF-8 and hands it to the handle in whole characters.
class OutputBuffer : public std::streambuf {
public:
    explicit OutputBuffer(HANDLE handle) : handle_(handle), kind_(OutputKindOf(handle)) {}
    ~OutputBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        pending_.append(text, static_cast<size_t>(n));
        // A line end anywhere in the pending text sends all of it, including what follows the line
        // end.
        if (pending_.find('\n') != std::string::npos || pending_.size() >= kFlushBytes) send();
        return n;
    }
    int sync() override {
        send();
        return 0;
    }

private:
    static constexpr size_t kFlushBytes = 4096;

    void send() {
        // A console piece is converted on its own, so a character still missing bytes stays in
        // pending_: after 'a' and 0xC3 only the 'a' goes out, and 0xC3 waits for its next byte.
        const size_t whole =
            kind_ == OutputKind::Console ? WholeUtf8Prefix(pending_) : pending_.size();
        if (whole == 0) return;
        if (kind_ == OutputKind::Console) {
            // The first call only measures; with an explicit length no terminator is counted.
            const int units = ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(),
                                                    static_cast<int>(whole), nullptr, 0);
            std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
            ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(),
                                  units);
            for (size_t at = 0; at < wide.size();) {
                DWORD written = 0;
                const auto left = static_cast<DWORD>(wide.size() - at);
                if (!::WriteConsoleW(handle_, wide.data() + at, left, &written, nullptr) ||
                    written == 0)
                    break;
                at += written;
            }
        } else {
            for (size_t at = 0; at < whole;) {
                // One call may take less than it was offered, so the loop goes on from `at`;
                // stopping at zero written keeps it from spinning.
                DWORD written = 0;
                const auto left = static_cast<DWORD>(whole - at);
                if (!::WriteFile(handle_, pending_.data() + at, left, &written, nullptr) ||
                    written == 0)
                    break;
                at += written;
            }
        }
        pending_.erase(0, whole);
    }

    HANDLE handle_;
    OutputKind kind_;
    std::string pending_;
};

// The stream owns its buffer.
class OutputStream : public std::ostream {
public:
    // The base is built before buffer_, so it starts without a buffer and gets it here; rdbuf also
    // clears the error state a null buffer sets.
    explicit OutputStream(HANDLE handle) : std::ostream(nullptr), buffer_(handle) {
        rdbuf(&buffer_);
    }
    ~OutputStream() override { flush(); }

private:
    OutputBuffer buffer_;
};

}  // namespace

OutputKind OutputKindOf(void* handle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only for console handles, so its failure marks a pipe or file.
    return ::GetConsoleMode(static_cast<HANDLE>(handle), &mode) ? OutputKind::Console
                                                                : OutputKind::Bytes;
}

std::unique_ptr<std::ostream> MakeOutputStream(void* handle) {
    return std::make_unique<OutputStream>(static_cast<HANDLE>(handle));
}

}  // namespace vesk::cli
