// The client library is opened by its soname, as the linker would have
// recorded it, so the system's libpq5 package is the one used.
#include <dlfcn.h>
#include <fmt/format.h>

#include "production/libpq_calls.h"
#include "production/postgres_store.h"
#include "production/production_messages.h"

namespace vesk::production {
namespace {

constexpr char kLibpqSoname[] = "libpq.so.5";

// "" once every call is found, else the loader's reason.
std::string FindCalls() {
    // Never closed: the calls stay valid for the process.
    void* library = dlopen(kLibpqSoname, RTLD_NOW | RTLD_LOCAL);
    if (!library) return dlerror();
#define VESK_LIBPQ_FIND(name)                                       \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name)); \
    if (!name) return dlerror();
    VESK_LIBPQ_CALLS(VESK_LIBPQ_FIND)
#undef VESK_LIBPQ_FIND
    return {};
}

}  // namespace

std::string LoadPostgresClient() {
    // Once, also when several threads open stores at the same time.
    static const std::string failure = FindCalls();
    return failure.empty() ? std::string() : fmt::format(msg::kNoPostgresClient, failure);
}

}  // namespace vesk::production
