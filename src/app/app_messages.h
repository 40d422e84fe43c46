#pragma once
// Texts the window model shows (message boxes and status log lines) and the
// texts both views show of their own (UTF-8).

namespace vesk::app::msg {

// ---- both views ----------------------------------------------------------------
// Caption of every message box.
inline constexpr const char* kProgramName = "VESK_BootTool";
inline constexpr const char* kAboutLink = "About VESK_BootTool";
inline constexpr const char* kDtrToolTip = "USB to TTL module must have DTR flow control";
inline constexpr const char* kStatusTab = "Status Area";
inline constexpr const char* kDebugTab = "Debug Area";
inline constexpr const char* kProductionTab = "Production Area";
// The command line the window takes.
inline constexpr const char* kUsage =
    "usage: vesk-boottool [--job FILE]\n"
    "  --job FILE   open the Production Area with this job loaded, ready for Start\n";
// The Production Area's header and buttons.
inline constexpr const char* kOpenJob = "Open Job…";
inline constexpr const char* kOpenJobTitle = "Open Job";
inline constexpr const char* kJobFileFilter =
    "Job Files(*.toml) (*.toml *.TOML);;All Files(*.*) (*)";
inline constexpr const char* kStart = "Start";
inline constexpr const char* kStop = "Stop";
// Header captions, each followed by its value.
inline constexpr const char* kJobCaption = "Job";
inline constexpr const char* kChipCaption = "Chip";
inline constexpr const char* kImagesCaption = "Images";
inline constexpr const char* kSerialCaption = "Serial numbers";
inline constexpr const char* kRecordsCaption = "Records";
inline constexpr const char* kPortsCaption = "Ports";
inline constexpr const char* kRunCaption = "This run";
inline constexpr const char* kDayCaption = "Today";

inline constexpr const char* kFailedToListPorts = "Failed to list COM ports!";
// Begins with a blank; the comma and the three exclamation marks are full-width.
inline constexpr const char* kUartLost =
    " Uart 通信失败，请检查 Uart 接线正确后重新连接进入 Boot mode ！！！";
inline constexpr const char* kDisconnecting = "Disconnecting ";
// The reason line when the connected port's adapter went before any exchange
// failed; {} is the port.
inline constexpr char kPortRemoved[] = "{} was removed: its adapter was unplugged.";
inline constexpr const char* kSelectConfig =
    "Please select the valid config ................... \r\n";

// ---- operations: file dialog filters -----------------------------------------
// Qt name filters: each entry's description, then its patterns in brackets
// (both cases, as file names on Linux are case-sensitive); ";;" between.
// The code and data dialogs offer ELF and S-record files second.
#define VESK_ELF_SREC_FILTER                                                            \
    "ELF and S-record Files(*.elf,*.axf,*.out,*.srec,*.s19,*.s28,*.s37,*.mot) "         \
    "(*.ELF *.AXF *.OUT *.SREC *.S19 *.S28 *.S37 *.MOT *.elf *.axf *.out *.srec *.s19 " \
    "*.s28 *.s37 *.mot)"
inline constexpr const char* kCodeFileFilter =
    "Supported Files(*.hex,*.bin) (*.HEX *.BIN *.hex *.bin);;" VESK_ELF_SREC_FILTER
    ";;All Files(*.*) (*)";
inline constexpr const char* kTextFileFilter =
    "Supported Files(*.txt) (*.TXT *.txt);;All Files(*.*) (*)";
inline constexpr const char* kDataFileFilter =
    "Supported Files(*.hex) (*.HEX *.hex);;" VESK_ELF_SREC_FILTER ";;All Files(*.*) (*)";
#undef VESK_ELF_SREC_FILTER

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
inline constexpr const char* kTileStopped = "stopped";
// Under a tile's port while its port is not there.
inline constexpr const char* kPortAbsent = "not plugged in";
// What the operator does next, under a tile's state.
inline constexpr const char* kHintTakeBoardOut = "take the board out";
inline constexpr const char* kHintPlugBoardIn = "plug a board in";
// What the page says above the tiles.
inline constexpr const char* kHintOpenJob = "Open a job file with Open Job… to set up the line.";
inline constexpr const char* kHintPressStart = "Press Start, then plug the boards in.";
inline constexpr const char* kHintPlugBoardsIn =
    "Plug the boards in: each one is programmed as it appears.";
inline constexpr const char* kHintStopping =
    "Stopping: each chip ends at its next block and its port closes …";
inline constexpr const char* kHintLineStopped =
    "The line is stopped: no board is programmed until Start is pressed.";
// The main page while the Production Area's line runs, beside its grey buttons.
inline constexpr const char* kOperationsOffWhileLineRuns =
    "The Production Area's line is running: Auto Download, Erase, Download, Verify and Run "
    "App stay off until it stops.";
// The serial number on a tile, and the last result with its seconds.
inline constexpr char kTileSerial[] = "#{}";
inline constexpr char kTileResultOk[] = "last: ok  {:.1f} s";
inline constexpr char kTileResultFailed[] = "last: failed: {}  {:.1f} s";
// Counters of the run and of the day; the yield only once a chip ended.
inline constexpr char kCounters[] = "ok {}   failed {}";
inline constexpr char kCountersYield[] = "ok {}   failed {}   yield {:.1f} %";

// The header's lines.
inline constexpr const char* kNoJob = "no job: open a job file";
inline constexpr const char* kLoadingJob = "reading the job …";
inline constexpr char kJobLine[] = "{}   (station {})";
inline constexpr char kChipLine[] = "{}   baud {}{}";
inline constexpr const char* kDtrResetNote = "   DTR reset";
inline constexpr char kJobImageLine[] = "{:<7}{}   {} bytes   CRC {}";
inline constexpr char kJobSerialLine[] = "pool {}   {} bytes at 0x{:08X}   next {}";
inline constexpr const char* kJobNoSerials = "no serial numbers";
inline constexpr const char* kJobNextUnknown = "?";
inline constexpr const char* kAllPorts = "all ports";
// Open on the single-chip page refused: a tile of the running line holds the port.
inline constexpr const char* kPortHeldByProduction =
    "This port is being programmed in the Production Area: stop the run there first.";

// ---- closing the window ------------------------------------------------------------
// Asked (Yes / No) before the window closes in the middle of a chip's
// programming or while the line runs.
inline constexpr const char* kCloseStopsOperation =
    "The chip is being programmed. Stop at the next block, close the port and close the "
    "window? The chip must then be programmed again.";
inline constexpr const char* kCloseStopsLine =
    "The Production Area's line is running. Stop every port at its next block and close the "
    "window?";

}  // namespace vesk::app::msg
