#pragma once
// Texts the window model shows: message boxes and status log lines (UTF-8).

namespace vesk::app::msg {

inline constexpr const char* kFailedToListPorts = "Failed to list COM ports!";
// Begins with a blank; the comma and the three exclamation marks are full-width.
inline constexpr const char* kUartLost =
    " Uart 通信失败，请检查 Uart 接线正确后重新连接进入 Boot mode ！！！";
inline constexpr const char* kDisconnecting = "Disconnecting ";
inline constexpr const char* kSelectConfig =
    "Please select the valid config ................... \r\n";

// ---- operations: file dialog filters -----------------------------------------
// Qt name filters: each entry's description, then its patterns in brackets
// (both cases, as file names on Linux are case-sensitive); ";;" between.
inline constexpr const char* kCodeFileFilter =
    "Supported Files(*.hex,*.bin) (*.HEX *.BIN *.hex *.bin);;All Files(*.*) (*)";
inline constexpr const char* kTextFileFilter =
    "Supported Files(*.txt) (*.TXT *.txt);;All Files(*.*) (*)";
inline constexpr const char* kDataFileFilter =
    "Supported Files(*.hex) (*.HEX *.hex);;All Files(*.*) (*)";

// ---- console page --------------------------------------------------------------
// The command script box's own file dialog: every file, as scripts carry no
// fixed extension.
inline constexpr const char* kScriptFileFilter = "All Files(*.*) (*)";

// ---- production page -------------------------------------------------------------
// A tile's state, shown large; {} is the percentage written.
inline constexpr const char* kTileWaiting = "waiting";
inline constexpr const char* kTileConnecting = "connecting";
inline constexpr const char* kTileErasing = "erasing";
inline constexpr char kTileWriting[] = "writing {} %";
inline constexpr const char* kTileVerifying = "verifying";
inline constexpr const char* kTileStarting = "starting";
inline constexpr const char* kTileRecording = "recording";
inline constexpr const char* kTileOk = "ok";
inline constexpr const char* kTileFailed = "failed";
// The serial number on a tile, and the last result with its seconds.
inline constexpr char kTileSerial[] = "#{}";
inline constexpr char kTileResultOk[] = "last: ok  {:.1f} s";
inline constexpr char kTileResultFailed[] = "last: failed: {}  {:.1f} s";
// Counters of the run and of the day; the yield only once a chip ended.
inline constexpr char kCounters[] = "ok {}   failed {}";
inline constexpr char kCountersYield[] = "ok {}   failed {}   yield {:.1f} %";

}  // namespace vesk::app::msg
