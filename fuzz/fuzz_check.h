#pragma once
// Check(condition): a failed check names itself and its line before the
// abort that libFuzzer reports.

#include <cstdio>
#include <cstdlib>

#define Check(condition)                                                               \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                              \
        }                                                                              \
    } while (false)
