#pragma once
// The link reports each failure as one diagnostic line. Where the lines go is
// the front end's choice, given to every link it makes: the link never
// prints.

#include <string_view>

namespace vesk::link {

class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void diagnostic(std::string_view line) = 0;
};

// Drops every line: the choice of a window, whose status log and message
// boxes already say what failed in their own words.
DiagnosticSink& DroppedDiagnostics();

}  // namespace vesk::link
