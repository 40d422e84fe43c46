#pragma once
// Diagnostic lines of the serial link, one per failure. "%d" is the errno
// value of the failing call.

namespace vesk::link::msg {

inline constexpr const char kOpenError[] = "Open SerialPort error %d\n";
inline constexpr const char kWriteTimeout[] = "Write timeout\n";
inline constexpr const char kWriteError[] = "Write error %d\n";
inline constexpr const char kReadTimeout[] = "Read timeout\n";
inline constexpr const char kReadError[] = "Read error %d\n";
// The port is open but refused its line settings (for example a baud rate
// the driver cannot make); it still counts as opened.
inline constexpr const char kSettingsError[] = "Set SerialPort %u baud error %d\n";

}  // namespace vesk::link::msg
