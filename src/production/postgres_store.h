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
// with the server's text. TLS is as the URL or the PG* environment asks
// (sslmode, sslrootcert); the password comes from the URL, PGPASSWORD or the
// password file, and is never shown.
//
// Builds without PostgreSQL (postgres_absent.cpp) refuse every such location.

#include <string>

#include "production/store.h"

namespace vesk::production {

inline constexpr int kPostgresSchemaVersion = 3;

// Viewer opens a store only as it is, creating and upgrading nothing, so
// a role that may only read it (vesk-fleet) opens an older one too.
OpenResult OpenPostgresStore(const std::string& uri, StoreAccess access = StoreAccess::ReadWrite);

}  // namespace vesk::production
