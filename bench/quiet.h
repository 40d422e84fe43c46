#pragma once
// A report and diagnostic sink that drops everything: the benchmarks measure
// the protocol, not its messages.

#include <string_view>

#include "boot/boot_report.h"
#include "link/diagnostic_sink.h"

namespace vesk::bench {

class Quiet final : public boot::BootReport, public link::DiagnosticSink {
public:
    void say(boot::ReportLevel, std::string_view) override {}
    void diagnostic(std::string_view) override {}
};

}  // namespace vesk::bench
