#pragma once
// The store for several stations: one PostgreSQL database. Each pool is a
// sequence of its own (nextval never hands a number out twice, whichever
// station asks, and is not undone by a rollback); records go into one table.
// The schema is created on first use under an advisory lock and carries its
// version. A lost connection is re-established on the next call; a call that
// cannot reach the server fails with the server's text.
//
// Builds without PostgreSQL (postgres_absent.cpp) refuse every such location.

#include <string>

#include "production/store.h"

namespace vesk::production {

inline constexpr int kPostgresSchemaVersion = 1;

OpenResult OpenPostgresStore(const std::string& uri);

}  // namespace vesk::production
