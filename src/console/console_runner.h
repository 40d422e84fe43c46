#pragma once
// The console's two actions on an open connection: send one typed frame and
// show its reply, or run a command script line by line. The window's console
// page and the command line's `send` and `script` both drive these; what they
// show goes through ConsoleReport.

#include <cstdint>
#include <string>
#include <string_view>

#include "boot/boot_report.h"
#include "boot/session.h"

namespace vesk::console {

// What the console page shows besides message boxes and the status log
// (inherited: the busy refusal goes to the status log).
class ConsoleReport : public boot::BootReport {
public:
    // Appends one reply line ("...\r\n") to the reply text.
    virtual void appendReply(std::string_view line) = 0;
    // The Rx length label.
    virtual void setRxLength(uint32_t count) = 0;
    // The status page's run-state label.
    virtual void setRunState(std::string_view text) = 0;
    // The progress bar; a script run counts its file's characters / 16.
    virtual void setProgressRange(uint32_t high) = 0;
    virtual void setProgressPos(uint32_t pos) = 0;
    // Called after every non-empty script line: the window dispatches its
    // waiting messages here. Returning false stops the run before the next
    // line (the command line's Ctrl-C).
    virtual bool betweenLines() { return true; }
};

enum class SendOutcome {
    Sent,        // written and answered
    NotSent,     // empty text, or refused by a typed-text message
    LinkFailed,  // write or read failed: port closed, message shown
    Busy,        // a worker or script holds the connection
};

struct SendResult {
    SendOutcome outcome = SendOutcome::NotSent;
    uint32_t sent = 0;      // frame bytes written
    uint32_t received = 0;  // reply bytes read
};

// Direct mode, holding the connection: parses `text` into a frame, sends it
// and reads the reply (up to 4096 bytes, the line's silence ends it), then
// appends the reply line and sets the Rx length. A CMD_VERIFY frame waits up to
// boot::kVerifyReadTimeoutMs for its reply, any other boot::kExchangeReadTimeoutMs.
SendResult SendTypedFrame(boot::Session& session, std::string_view text, ConsoleReport& report);

enum class ScriptOutcome {
    Completed,    // every line read; run state kScriptComplete
    OpenFailed,   // the file could not be opened or read; nothing sent
    FormatError,  // a line refused; the lines before it were sent
    LinkFailed,   // write or read failed: port closed, message shown
    Stopped,      // betweenLines() returned false
    Busy,         // a worker or script holds the connection
};

struct ScriptResult {
    ScriptOutcome outcome = ScriptOutcome::Completed;
    uint32_t framesSent = 0;
    int lastLine = 0;  // number of the last line read, from 1
};

// Script mode: runs the script at `path` over the connection, holding the
// connection for the whole run. Every frame waits for its reply (at most 512
// bytes, within boot::kExchangeReadTimeoutMs) before the next line is read; each
// reply becomes one reply line. The run reads the file to its end whatever
// its line ends are.
ScriptResult RunScript(boot::Session& session, const std::string& path, ConsoleReport& report);

}  // namespace vesk::console
