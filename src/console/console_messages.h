#pragma once
// Every text the command console shows: message boxes and the run-state
// label. UTF-8, full-width punctuation kept as the tool has always shown it.

#include <string_view>

namespace vesk::console::msg {

// Typed frames (direct mode).
inline constexpr std::string_view kOddCharacters = "数据输入错误，必须是偶数个字符";
inline constexpr std::string_view kFrameTooLong = "测试版发送长度最大512 Byte";

// Script mode.
inline constexpr std::string_view kSelectCmdText = "Please Select CMD text !";
inline constexpr std::string_view kExecutingByStep = "Executing by step...... ";
inline constexpr std::string_view kScriptComplete = "CMD text send complete!";
// printf formats, one int argument: the line number, counted from 1.
inline constexpr char kFirstByteNotAaFmt[] = "格式错误：文本(第%d行)中,第一个字节不是“AA” !";
inline constexpr char kOddCountFmt[] = "格式错误：文本(第%d行)中,有效字符个数是基数!";
// A line whose frame would not fit the 512-byte transmit buffer: refused
// whole rather than sent cut short.
inline constexpr char kLineTooLongFmt[] = "格式错误：文本(第%d行)中,一行最多512 Byte!";
// printf format, one string argument: the script path.
inline constexpr char kScriptOpenFailedFmt[] = "Error: CMD text open failed: %s !";
// The run-state label when a run was stopped between lines (Ctrl-C on the
// command line).
inline constexpr std::string_view kScriptStopped = "CMD text send stopped!";

}  // namespace vesk::console::msg
