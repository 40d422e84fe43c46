#pragma once
// The link reports each failure as one diagnostic line. Where the lines go is
// the caller's choice; standard output is the default.

#include <string_view>

namespace vesk::link {

class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void diagnostic(std::string_view line) = 0;
};

// Writes each line to standard output, unbuffered.
DiagnosticSink& StdoutDiagnostics();

}  // namespace vesk::link
