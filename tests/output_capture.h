#pragma once
// What the test process writes to its standard output and error meanwhile,
// caught at descriptors 1 and 2 so that a printf, a stream and the toolkit's
// own warnings all land here (on Windows the C runtime points the process's
// standard handles there too). Finish() puts both back. A test checks what
// came only after Finish(): a failure reported before would be caught too.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vesk::test_support {

class OutputCapture {
public:
    explicit OutputCapture(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / (name + ".output")) {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::fopen(path_.string().c_str(), "w+b");
        if (!file_) return;
        for (int fd : {1, 2}) {
            saved_[fd - 1] = ::dup(fd);
            ::dup2(::fileno(file_), fd);
        }
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    ~OutputCapture() { Finish(); }

    bool capturing() const { return file_ != nullptr; }

    // Puts the descriptors back; what was written to them.
    std::string Finish() {
        if (!file_) return {};
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            ::dup2(saved_[fd - 1], fd);
            ::close(saved_[fd - 1]);
        }
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        return text;
    }

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    int saved_[2] = {-1, -1};
};

}  // namespace vesk::test_support
