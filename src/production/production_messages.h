/*
 * Holds the wording of the production layer as constants with no logic. The char arrays are mostly
 * fmt patterns, while the string_view constants have no placeholders and are complete phrases.
 * Short phrases fit into wider patterns, so a type phrase completes kWrongType and the result can
 * be the last argument of kJobProblemAt. Arguments are matched by position alone, so reordering
 * the placeholders of a pattern means reordering the arguments wherever it is formatted.
 */
#pragma once
// Texts of the production layer: job-file refusals, serial-number and store
// failures, the reasons a chip's record gives. {} arguments are fmt style.

#include <string_view>

namespace vesk::production::msg {

// Job files: "<file>, line <n>: <key>: <text>".
inline constexpr char kJobProblemAt[] = "{}, line {}: {}: {}";
// For problems that have no line to point at; the second argument carries the whole text.
inline constexpr char kJobProblem[] = "{}: {}";
// Has no key argument, unlike kJobProblemAt, because text that does not parse may not yield one.
inline constexpr char kJobSyntax[] = "{}, line {}: {}";
inline constexpr std::string_view kUnknownKey = "unknown key";
// Takes one of the kType phrases below, which therefore carry their own article: "must be " and "a
// list of strings" give "must be a list of strings".
inline constexpr char kWrongType[] = "must be {}";
inline constexpr std::string_view kTypeString = "a string";
inline constexpr std::string_view kTypeInteger = "an integer";
inline constexpr std::string_view kTypeBool = "true or false";
inline constexpr std::string_view kTypeNumber = "a number";
inline constexpr std::string_view kTypeBaud = "an integer or a string of digits";
inline constexpr std::string_view kTypeStringList = "a list of strings";
inline constexpr std::string_view kTypeTable = "a table";
inline constexpr std::string_view kNoSuchImage = "no such file";
inline constexpr std::string_view kImageIsFolder = "is a directory, not a file";
// The lower bound is exclusive and the upper inclusive: 0 is refused, the limit itself is allowed.
// The limit is an argument, so the text follows the value that is enforced.
inline constexpr char kBadTimeout[] = "must be a number of seconds above 0 and at most {}";
inline constexpr std::string_view kCannotReadJob = "cannot be read";

// Serial-number settings.
inline constexpr std::string_view kSerialBytesRange = "must be 1 to 8";
// The upper end is the largest 32-bit address.
inline constexpr std::string_view kSerialAddressRange = "must be an address of 0 to 0xFFFFFFFF";
inline constexpr std::string_view kSerialStartRange = "must be 0 or more";
inline constexpr std::string_view kPoolName = "must be 1 to 64 letters, digits, '-', '_' or '.'";
// Names the command-line options; kSerialBlockIncomplete says the same with the job file's keys,
// so a change to the rule touches both.
inline constexpr std::string_view kSerialIncomplete =
    "serial numbers need --serial-at, --serial-bytes and --serial-pool together";
inline constexpr std::string_view kSerialNeedsCode = "serial numbers need a code image (--code)";
// The addresses need integer arguments and are padded to eight hex digits, so 4096 prints as
// 0x00001000; the byte count between them is decimal.
inline constexpr char kSerialOutsideImage[] =
    "serial number at 0x{:08X} ({} bytes) lies outside the code image's window 0x{:08X} to "
    "0x{:08X}";
// One byte holds up to 255, so a start of 256 with 1 byte is such a case.
inline constexpr char kSerialStartTooBig[] = "serial start {} does not fit in {} bytes";
inline constexpr std::string_view kSerialBlockIncomplete =
    "serial numbers need at, bytes and pool together";
inline constexpr char kLeaseRange[] = "must be 1 to {}";
inline constexpr std::string_view kBadSha256 =
    "must be a SHA-256 of 64 hexadecimal digits, as sha256sum prints it";
// The order is file, computed hash, pinned hash. Both hashes are plain text to fmt, so swapping
// them would compile and mislead the reader.
inline constexpr char kPinMismatch[] =
    "{} is not the pinned image: its SHA-256 is {}, the job pins {}";
inline constexpr char kPinUnreadable[] = "{} cannot be read to check its SHA-256";
inline constexpr char kUnknownChip[] = "{} is not in the MCU Type list";
inline constexpr char kBaudNotOffered[] = "{} is not offered for {}: use one of {}";

// Jobs a window prepares for a station: the job file first, as the command
// line names it.
inline constexpr char kJobNoChip[] = "{}: chip: the job names no MCU type";
inline constexpr char kJobNoEeprom[] = "{}: eeprom: {} has no EEPROM";
inline constexpr char kJobDataAndEeprom[] =
    "{}: data, eeprom: a job takes a data image or an EEPROM image, not both";
inline constexpr char kJobNoImage[] = "{}: the job names no image (code, data or eeprom)";
// {} file, {} the extensions the image's readers take.
inline constexpr char kJobImageType[] = "{}: the file name must end in {}";
inline constexpr char kJobImageRefused[] = "{}: {}";
inline constexpr char kJobSerialNeedsCode[] = "{}: serial: serial numbers need a code image";

// Stores.
inline constexpr char kStoreOpenFailed[] = "records {}: cannot be opened ({})";
// The percent signs are literal to fmt, but a printf-style function would take them for
// conversions.
inline constexpr std::string_view kLocationUnreadable =
    "the location cannot be read: a user name or password holding @ / ? # or % needs them "
    "percent-encoded (%40 %2F %3F %23 %25)";
inline constexpr char kServerSilent[] = "no answer from the server within {} s";
// The store's version comes first, then this program's: a store at 7 read by a program that knows
// 6 gives "schema 7, this one knows 6".
inline constexpr char kStoreNewerSchema[] =
    "records {}: written by a newer version (schema {}, this one knows {})";
inline constexpr char kStoreNoSchema[] =
    "it holds no records yet: a station, or a listing by the owner role, sets it up";
inline constexpr char kNoQueries[] = "this store answers no record queries";
inline constexpr char kDrawFailed[] = "no serial number drawn: {}";
// The limit here is the width of the serial number in the image: with 2 bytes nothing above 65535
// fits.
inline constexpr char kPoolExhausted[] = "pool {} has no number left that fits in {} bytes";
inline constexpr char kCommitFailed[] = "record not stored: {}";
// The limit here is the record's column, not the image. serial_number is a signed 64-bit integer
// there and ends at 9223372036854775807, about half of what 8 unsigned bytes can hold, so an
// 8-byte pool meets this limit before the one in kPoolExhausted.
inline constexpr char kPoolEmpty[] =
    "pool {} has no number left: {} was the last the records can hold";
inline constexpr char kStoreMoved[] =
    "records {}: the file was removed or replaced while this station ran; restart the station";
inline constexpr char kJournalFailed[] = "journal {}: {}";
inline constexpr char kJournalMoved[] =
    "journal {}: the file was removed or replaced while this station ran; restart the station";
inline constexpr std::string_view kInterruptedReason =
    "the station ended before this chip was finished";
// A station whose store's server is away when it starts rides it out.
inline constexpr char kStoreAway[] =
    "store unreachable; chips take the numbers this station leased and their records wait in "
    "its journal until it answers: {}";
inline constexpr char kInterruptedFound[] =
    "{} chips were being programmed when this station last ended; their records say interrupted";
// The order is count, place of waiting, destination, as in the two texts that follow;
// kRecordsRefused adds the reason for the refusal as a fourth.
inline constexpr char kRecordsWaitElsewhere[] =
    "{} records in {} wait for another store, {}; a run whose records go there delivers them";
inline constexpr char kRecordsWaiting[] =
    "{} records wait in {} for {}; they go there once it answers";
inline constexpr char kRecordsRefused[] =
    "{} records wait in {} for {}, which refuses them: {}; they go there once it takes them";
inline constexpr char kDeliveryRefused[] = "records {} refuses this station's records: {}";
inline constexpr char kDeliveryTaken[] = "records {} takes this station's records again";
inline constexpr std::string_view kNoPostgres = "this build has no PostgreSQL support";
inline constexpr char kNoPostgresClient[] = "the PostgreSQL client library cannot be loaded: {}";
inline constexpr char kBadSince[] =
    "--since {}: use a UTC time such as 2026-05-04, 2026-05-04T08:00 or 2026-05-04T08:00:00Z";

// Reasons in a chip's record when the boot layer showed no message of its own.
inline constexpr char kNoAnswer[] = "no answer from the boot loader within {} s";
// Reasons are stored as text in the record, so rewording one leaves the older rows with the former
// wording, and a search by reason has to look for both.
inline constexpr std::string_view kStopped = "stopped";
// The identity the chip gave, and the job's chip type.
inline constexpr char kChipRejected[] = "found {}, the job wants {}";
inline constexpr std::string_view kLinkFailed = "link failed";
inline constexpr std::string_view kEraseFailed = "erase failed";
inline constexpr std::string_view kWriteFailed = "write failed";
inline constexpr std::string_view kVerifyFailed = "verify failed";
inline constexpr std::string_view kRunFailed = "run failed";
inline constexpr char kWorkerFailed[] = "internal error: {}";

}  // namespace vesk::production::msg
