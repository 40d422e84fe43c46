/*
 * Provides one shared sink, created on first use, that ignores the lines given to it.
 */
#include "link/diagnostic_sink.h"

namespace vesk::link {

namespace {
class DroppingSink final : public DiagnosticSink {
public:
    void diagnostic(std::string_view) override {}
};
}  // namespace

DiagnosticSink& DroppedDiagnostics() {
    static DroppingSink sink;
    return sink;
}

}  // namespace vesk::link
