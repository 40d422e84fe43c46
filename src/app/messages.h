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

}  // namespace vesk::app::msg
