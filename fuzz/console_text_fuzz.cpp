// Typed frames and command scripts come from the user's keyboard and files:
// no input may crash the parsers, overrun the shared transmit buffer or make
// the script check disagree with what a line-by-line run would do.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "boot/boot_frame.h"
#include "console/command_script.h"
#include "console/typed_frame.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::array<uint8_t, console::kMaxFrameBytes> out{};

    const auto typed = console::ParseTypedFrame(text, out);
    if (typed.status == console::TypedStatus::Ok && typed.count > out.size()) std::abort();
    if (typed.status != console::TypedStatus::Ok && typed.count != 0) std::abort();
    (void)console::FormatReply(std::span(out.data(), typed.count), out,
                               static_cast<uint32_t>(size % 600));

    // Walk the script as a run would, and compare with the up-front check.
    const auto check = console::CheckScript(text);
    int lineNo = 0;
    console::ScriptLineKind firstRefusal = console::ScriptLineKind::Frame;
    int firstRefusalLine = 0;
    for (size_t pos = 0; pos < text.size();) {
        const auto line = console::NextScriptLine(text, pos);
        if (line.next <= pos) std::abort();  // the walk must always move on
        pos = line.next;
        ++lineNo;
        const auto parsed = console::ParseScriptLine(line.text, out);
        if (parsed.count > out.size()) std::abort();
        const bool refused = parsed.kind != console::ScriptLineKind::Frame &&
                             parsed.kind != console::ScriptLineKind::Skip;
        if (refused && firstRefusalLine == 0) {
            firstRefusal = parsed.kind;
            firstRefusalLine = lineNo;
        }
    }
    if (check.kind != firstRefusal) std::abort();
    if (firstRefusalLine != 0 && check.line != firstRefusalLine) std::abort();

    // The chip side of the line decodes whatever arrives.
    boot::FrameDecoder decoder;
    for (uint8_t b : std::span(data, size))
        if (auto frame = decoder.push(b); frame && frame->payload.size() > boot::kMaxPayload)
            std::abort();
    return 0;
}
