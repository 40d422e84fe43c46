#include "link/diagnostic_sink.h"

#include <unistd.h>

namespace vesk::link {

namespace {
class StdoutSink final : public DiagnosticSink {
public:
    void diagnostic(std::string_view line) override {
        // One write per line so lines from several threads never interleave.
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
};
}  // namespace

DiagnosticSink& StdoutDiagnostics() {
    static StdoutSink sink;
    return sink;
}

}  // namespace vesk::link
