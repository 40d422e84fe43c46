#pragma once
// Every text the boot protocol and the connection show: status-log lines
// (with their own "\r\n" line ends) and message-box texts. UTF-8.

#include <string_view>

namespace vesk::boot::msg {

// Reply texts appended by InterpretReply.
inline constexpr std::string_view kReplyOk = "OK! \r\n";
inline constexpr std::string_view kVerifyFail = "Fail! \r\n";
inline constexpr std::string_view kCodeLengthAllOnes = "Error,Code Length =0xffffffff !\r\n";
inline constexpr std::string_view kAppRunning = "    App is running! \r\n";
inline constexpr std::string_view kReconnectToDownload =
    "(Please Reconnect if want to download again!)\r\n";
inline constexpr std::string_view kAppRunError = "    App Run Error \r\n";
inline constexpr std::string_view kUnknownCommand = "Unknown Command \r\n";
inline constexpr std::string_view kUnknownResponse = "Unknown Response! \r\n";

// Message boxes of the exchange and the identity.
inline constexpr std::string_view kUartCommError =
    " Uart communication  error，please check uart and reconnect！！！";
// printf format, one unsigned argument: the flash size code.
inline constexpr char kFlashSizeParamErrorFmt[] =
    "NVR中 Flash size 参数错误，=0x%.2x , 后续CRC check时会失败";

// Message boxes of Open and the connect worker.
inline constexpr std::string_view kSelectPortNumber = "Please select Port Number！";
inline constexpr std::string_view kSelectChipType = "Please chip type！";
inline constexpr std::string_view kUartOpenFail =
    "Uart open fail， please check uart occupied or not";
inline constexpr std::string_view kCheckMcuType = "Error: Please check MCU Type！";
// A Baud Rate entry typed in without picking one from the list.
inline constexpr std::string_view kSelectBaudRate = "Please select Baud Rate！";
// A baud text that is not a positive decimal number.
inline constexpr std::string_view kBaudNotNumber =
    "Baud Rate must be a number, please select Baud Rate！";

// Status-log header written by Open.
inline constexpr std::string_view kHeaderRule =
    "\r\n//- - - - - - - - - - - - - - - - - - - - - - - - - - - -- - - - - - - - - - -\r\n";
// printf formats: year within the century, month, day, hour, minute, second;
// then the connection attempt count.
inline constexpr char kHeaderDateFmt[] = "Date: 20%.2d.%.2d.%.2d, Time: %.2d.%.2d.%.2d, ";
inline constexpr char kChipCountFmt[] = "Chip count: %d \r\n";
inline constexpr std::string_view kUartConfigPrefix = "Uart config(baud,data,check,stop): ";
inline constexpr std::string_view kUartConfigSuffix = ", 8bit, None, 1bit \r\n";
inline constexpr std::string_view kConnecting = "0: Connecting ..............\r\n";
inline constexpr std::string_view kPowerOnOrReset = "    Please power on or reset the chip! \r\n";

// Connection outcomes.
inline constexpr std::string_view kConnectOk = "    Connect OK! \r\n";
inline constexpr std::string_view kDisconnected = "Disconnected ................... \r\n";
// Why a connection stopped before "Connect OK!" after a failed exchange; the
// port is closed by then and only Close is left to press.
inline constexpr std::string_view kConnectStoppedNoIdentity =
    "    Connect Fail: no identity reply from the chip, please Close and reconnect! \r\n";
inline constexpr std::string_view kConnectStoppedBaudSwitch =
    "    Connect Fail: baud rate switch failed, please Close and reconnect! \r\n";

// An exchange attempted while a worker or a script owns the connection.
inline constexpr std::string_view kBusyRefused =
    "    Busy: another operation is using the connection, please wait! \r\n";

// ---- operations: erase, verify, run and download ----------------------------
// Status-log steps of a programming cycle, each ending in a blank; the result
// follows on the same line.
inline constexpr std::string_view kErasing = "1: Erasing .................... ";
inline constexpr std::string_view kDownloading = "2: Downloading ............ ";
inline constexpr std::string_view kVerifying = "3: Verifying ................... ";
inline constexpr std::string_view kRunning = "4: Running ................... ";
// An erase the chip answered with a failure status.
inline constexpr std::string_view kEraseFail = "Fail! \r\n";
// One result word per image written.
inline constexpr std::string_view kCodeOk = "Code OK!  ";
inline constexpr std::string_view kCodeFail = "Code fail!  ";
inline constexpr std::string_view kDataOk = "Data OK!  ";
inline constexpr std::string_view kDataFail = "Data fail！ ";
inline constexpr std::string_view kEepromOk = "EEPROM OK!  ";
inline constexpr std::string_view kEepromFail = "EEPROM fail!  ";
inline constexpr std::string_view kLineEnd = "\r\n";
// Message boxes: Erase ("types") and Download ("type") with nothing ticked,
// and Download with a ticked kind that has no file.
inline constexpr std::string_view kSelectDataTypes =
    "Please select data types（Code？Data？EEPROM？）！";
inline constexpr std::string_view kSelectDataType =
    "Please select data type（Code？Data？EEPROM？）！";
inline constexpr std::string_view kSelectCodeFile = "Please select code file !";
inline constexpr std::string_view kSelectDataFile = "Please select data file !";
inline constexpr std::string_view kSelectEepromFile = "Please select EEPROM file !";

// ---- reasons: one line each after a failure's own texts ---------------------
// printf formats. Commands are named by their code and what they do.
inline constexpr char kCommandFmt[] = "command 0x%02X (%s)";
inline constexpr std::string_view kCommandIdentity = "identity query";
inline constexpr std::string_view kCommandBaud = "baud rate switch";
inline constexpr std::string_view kCommandErase = "erase";
inline constexpr std::string_view kCommandEraseSector = "EEPROM page erase";
inline constexpr std::string_view kCommandWrite = "block write";
inline constexpr std::string_view kCommandWriteWord = "EEPROM word write";
inline constexpr std::string_view kCommandVerify = "verify";
inline constexpr std::string_view kCommandRun = "run";
inline constexpr std::string_view kCommandOther = "frame";
// The exchange's failures: the command, then what happened to it.
inline constexpr char kNoReplyFmt[] = "No reply to %s within %u ms.";
inline constexpr char kShortReplyFmt[] = "Reply to %s cut short: %u of %u bytes.";
inline constexpr char kNotSentFmt[] = "%s could not be sent: %s.";
inline constexpr char kReplyLostFmt[] = "Reply to %s lost: %s.";
// The link's error as the system numbers and names it, or the wait that ran out.
inline constexpr char kSystemErrorFmt[] = "error %lu, %s";
inline constexpr std::string_view kTimedOut = "it timed out";
// A block or word the chip answered with a failure.
inline constexpr char kBlockRefusedFmt[] =
    "The chip refused the %s at 0x%08X: reply code 0x%02X, status 0x%02X.";
// An erase or a verify the chip answered with a failure.
inline constexpr char kRefusedFmt[] = "The chip refused the %s: reply code 0x%02X, status 0x%02X.";
// The chip's identity does not go with the MCU type chosen: what it said,
// and the type.
inline constexpr char kIdentityRejectedFmt[] =
    "The chip answered as %s, which MCU Type %s does not accept.";
inline constexpr std::string_view kEmptyIdentity = "(an empty identity)";
// The sync probes stopped because the port failed under them.
inline constexpr char kProbeFailedFmt[] = "The port failed while probing for the boot loader: %s.";
// An image that cannot go into the chip, found once the chip's flash size is
// known and before anything is erased.
inline constexpr char kImageTooLargeFmt[] =
    "%s: the image holds %u bytes, more than the chip's %u-byte flash; nothing was erased or "
    "written.";
inline constexpr char kImageOverInfoBlockFmt[] =
    "%s: the image (0x%08X to 0x%08X) covers the information block at 0x%08X; nothing was "
    "erased or written.";

}  // namespace vesk::boot::msg
