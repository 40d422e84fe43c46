#pragma once
// A diagnostic sink that drops the link's lines, for tests that look at what
// the protocol or the window reported instead.

#include <string_view>

#include "link/diagnostic_sink.h"

namespace vesk::test_support {

class QuietSink final : public link::DiagnosticSink {
public:
    void diagnostic(std::string_view) override {}
};

}  // namespace vesk::test_support
