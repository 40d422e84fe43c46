#pragma once
// vesk-flash's output on Windows. A console shows text through its code page
// (437, 936, ...), which garbles UTF-8: a console is written as Unicode with
// WriteConsoleW. Pipes and files get the UTF-8 bytes as they are, so scripts
// read what the texts say in every language.

#include <memory>
#include <ostream>

namespace vesk::cli {

enum class OutputKind {
    Console,  // WriteConsoleW, UTF-16
    Bytes,    // WriteFile, UTF-8
};

// How `handle` (a HANDLE) is written.
OutputKind OutputKindOf(void* handle);

// A stream of UTF-8 text over `handle`, written as OutputKindOf says; flushed
// at every line end and on flush(). The handle stays the caller's.
std::unique_ptr<std::ostream> MakeOutputStream(void* handle);

}  // namespace vesk::cli
