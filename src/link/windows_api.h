#pragma once
// <windows.h> as every Windows file of ours takes it: without the min/max
// macros that break std::min, and without the rarely used APIs.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
