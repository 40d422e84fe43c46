/*
 * Keeps the program's wording in one place, mostly as fmt format strings. Each pair of braces is
 * filled by position, so a change to their number or order has to be made at the call that formats
 * the text too.
 */
#pragma once
// Every text vesk-fleet shows or answers with.

namespace vesk::fleet::msg {

inline constexpr char kProgramName[] = "vesk-fleet";
inline constexpr char kListening[] = "vesk-fleet: serving {} on http://{}/";
inline constexpr char kNeedsToken[] =
    "vesk-fleet: --listen {} is reachable from other machines: give --token-file";
inline constexpr char kTokenUnreadable[] =
    "vesk-fleet: --token-file {}: cannot be read or is empty";
inline constexpr char kBadListen[] = "vesk-fleet: --listen {}: expected ADDRESS:PORT ({})";
inline constexpr char kNeedsRecords[] = "vesk-fleet: give --records LOCATION or --job FILE";
inline constexpr char kJobWithoutRecords[] = "vesk-fleet: {}";

// API replies.
inline constexpr char kBadNumber[] = "{}: not a number";
// Takes the parameter's name first, then the limit.
inline constexpr char kTooLong[] = "{}: longer than {} characters";
inline constexpr char kBadTime[] = "{}: not a time (2026-05-04, 2026-05-04T08:00, ...)";
// Goes through fmt::format although it has no placeholder, so a literal brace added here must be
// doubled. kBadBy, kBadFormat and kTraceNeeds are copied unformatted.
inline constexpr char kBadResult[] = "result: ok, failed or stopped";
inline constexpr char kBadBy[] = "by: station, port, job, hour, step or reason";
inline constexpr char kBadFormat[] = "format: csv or jsonl";
inline constexpr char kTraceNeeds[] = "trace: give serial, key, or since and until";
inline constexpr char kNoSuchCall[] = "no such call";
inline constexpr char kUnauthorized[] = "a token is needed: Authorization: Bearer <token>";
inline constexpr char kNotFound[] = "not found";

}  // namespace vesk::fleet::msg
