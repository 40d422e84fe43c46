#pragma once
// A failed system call's error as the system itself names it, for the
// reasons the user reads: the number they can look up and the text in
// their language. POSIX: errno and strerror. Windows: the Win32 error and
// its FormatMessageW text when a Win32 call failed, else errno.

#include <string>

namespace vesk::link {

struct SystemError {
    unsigned long number = 0;
    std::string text;  // UTF-8, one line, no final full stop or line end
};

// `errnoValue`: the errno the portable code carries; `systemError`: the
// system's own number behind it (Transfer::systemError), 0 when none.
SystemError DescribeSystemError(int errnoValue, unsigned long systemError);

}  // namespace vesk::link
