#pragma once
// The embedded store: one SQLite file that several processes on one machine
// share. WAL journal, FULL sync (a commit is on disk when it returns), a
// 30 s busy wait, and BEGIN IMMEDIATE around each draw so two processes
// never read the same pool row. One connection per object, used under a
// mutex by the station's workers. A file removed or replaced under a running
// station is noticed before each draw and commit, which then fail.

#include <memory>
#include <string>

#include "production/store.h"

struct sqlite3;

namespace vesk::production {

// The schema this build writes (kept in PRAGMA user_version). Version 3
// added the job's name and each image's SHA-256; an older file gets them on
// its first read-write open, and one opened only for reading lists its
// records without them.
inline constexpr int kSqliteSchemaVersion = 4;

// Opens or creates the file (ReadOnly: opens what is there); the error text
// is the whole refusal.
OpenResult OpenSqliteStore(const std::string& path, StoreAccess access = StoreAccess::ReadWrite);

}  // namespace vesk::production
