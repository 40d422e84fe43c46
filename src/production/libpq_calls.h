#pragma once
// libpq's calls as production's PostgreSQL code makes them. On Linux the
// client library, and the twenty-odd libraries it pulls in (TLS, Kerberos,
// LDAP), is loaded on first use, so a run that never names a postgresql://
// location starts without them; the Windows build links it.
//
// Each call is a pointer named as libpq names the function and declared in
// this namespace, so PQexec(...) written here reaches the pointer: a name
// that is not a function also keeps argument-dependent lookup from finding
// the global declaration. The pointers are null until LoadPostgresClient()
// (postgres_store.h) has succeeded; OpenStore and ShownLocation call it
// before any PostgreSQL code runs, and nothing changes them afterwards.
#include <libpq-fe.h>

// Every libpq function production calls: add one here before calling it.
#define VESK_LIBPQ_CALLS(X) \
    X(PQclear)              \
    X(PQconnectPoll)        \
    X(PQconnectStartParams) \
    X(PQconninfo)           \
    X(PQconninfoFree)       \
    X(PQconninfoParse)      \
    X(PQconsumeInput)       \
    X(PQerrorMessage)       \
    X(PQfinish)             \
    X(PQflush)              \
    X(PQfreemem)            \
    X(PQgetResult)          \
    X(PQgetisnull)          \
    X(PQgetvalue)           \
    X(PQisBusy)             \
    X(PQnotifies)           \
    X(PQntuples)            \
    X(PQresultErrorField)   \
    X(PQresultErrorMessage) \
    X(PQresultStatus)       \
    X(PQsendQuery)          \
    X(PQsendQueryParams)    \
    X(PQsetNoticeProcessor) \
    X(PQsetnonblocking)     \
    X(PQsocket)             \
    X(PQstatus)             \
    X(PQtransactionStatus)

namespace vesk::production {

#define VESK_LIBPQ_DECLARE(name) inline decltype(&::name) name = nullptr;
VESK_LIBPQ_CALLS(VESK_LIBPQ_DECLARE)
#undef VESK_LIBPQ_DECLARE

}  // namespace vesk::production
