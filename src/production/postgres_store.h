#pragma once
// The store for several stations: one PostgreSQL database. Each pool is a
// sequence of its own (nextval never hands a number out twice, whichever
// station asks, and is not undone by a rollback), drawn only through the
// function vesk_draw; records go into one table, each journal record once by
// its key. The schema is created on first use under an advisory lock and
// carries its version; a store already at this version is only read, so a
// station role with rights to insert records and call vesk_draw (and no
// right to change or delete a record) works it. A lost connection is
// re-established on the next call; a call that cannot reach the server fails
// with the server's text.
//
// Deadlines: each call has a connection of its own, so one the server keeps
// waiting holds up no other. The server ends a statement that waits 3 s for
// a lock or runs 10 s, with its reason; a server that does not answer at all
// is given up on after 12 s. A raised `stop` ends every call within a tenth
// of a second ("stopped") and fails every later one at once. TLS is as the URL or the PG*
// environment asks (sslmode, sslrootcert); the password comes from the URL, PGPASSWORD or the
// password file, and is never shown.
//
// Builds without PostgreSQL (postgres_absent.cpp) refuse every such location.

#include <atomic>
#include <string>

#include "production/store.h"

namespace vesk::production {

inline constexpr int kPostgresSchemaVersion = 6;

// Makes the client library's calls ready, once for the process (on Linux it
// is loaded on first use). Returns "" when they are, else why not, for the
// user; builds without PostgreSQL return "" and refuse in OpenPostgresStore.
std::string LoadPostgresClient();

// Viewer opens a store only as it is, creating and upgrading nothing, so
// a role that may only read it (vesk-fleet) opens an older one too. Station
// gives a store whose server does not answer yet (OpenResult::away), set up
// on its first answer.
OpenResult OpenPostgresStore(const std::string& uri, StoreAccess access = StoreAccess::ReadWrite,
                             const std::atomic<bool>* stop = nullptr);

}  // namespace vesk::production
