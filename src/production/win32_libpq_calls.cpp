// The Windows build links libpq statically: its calls are there from the start.
#include "production/libpq_calls.h"
#include "production/postgres_store.h"

namespace vesk::production {

std::string LoadPostgresClient() {
    static const bool taken = [] {
#define VESK_LIBPQ_TAKE(name) name = &::name;
        VESK_LIBPQ_CALLS(VESK_LIBPQ_TAKE)
#undef VESK_LIBPQ_TAKE
        return true;
    }();
    static_cast<void>(taken);
    return {};
}

}  // namespace vesk::production
