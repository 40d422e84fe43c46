#pragma once
// The model speaks UTF-8; the window's wide API speaks UTF-16. These convert
// at the edge, so Chinese texts and full-width marks show on any code page.

#include <string>
#include <string_view>

namespace vesk::win32gui {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// Text for an edit control, which breaks lines only at "\r\n": a lone "\n"
// gains its "\r". `afterCr` carries whether the previous piece of the same
// stream ended in "\r", so a line end split across two appends stays one.
std::wstring ForEdit(std::string_view utf8, bool& afterCr);
std::wstring ForEdit(std::string_view utf8);

// A file dialog filter of the model's form ("Text (*.txt *.TXT);;All (*)")
// as the system's file-open dialog takes it: description and patterns in
// pairs, each ended by a NUL, the list by a second one. Windows matches file
// names without regard to case, so patterns that differ only in case are
// given once, and "*" becomes "*.*".
std::wstring WindowsFilter(std::string_view filter);

}  // namespace vesk::win32gui
