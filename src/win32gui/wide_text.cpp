/*
 * Carries text over between the model's UTF-8 and the window's UTF-16, and reshapes it for edit
 * controls and file dialogs. ForEdit and WindowsFilter widen their input first and then work on
 * UTF-16 characters. Nothing is kept between calls: the one piece of running state, whether a "\r"
 * came last, belongs to ForEdit's caller.
 */
#include "win32gui/wide_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace vesk::win32gui {

// Calls the API twice, first for the length and then to fill a string of exactly that length. The
// explicit size means the view needs no terminator. Empty input returns early because the API
// rejects a length of 0.
std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// "a\nb" becomes "a\r\nb". For the pieces "a\r" and "\n" the first leaves `afterCr` true, so the
// second adds no further "\r". An empty piece leaves the flag as it was.
std::wstring ForEdit(std::string_view utf8, bool& afterCr) {
    const std::wstring wide = Widen(utf8);
    std::wstring out;
    out.reserve(wide.size() + wide.size() / 16);
    for (wchar_t c : wide) {
        if (c == L'\n' && !afterCr) out.push_back(L'\r');
        out.push_back(c);
        afterCr = c == L'\r';
    }
    return out;
}

std::wstring ForEdit(std::string_view utf8) {
    bool afterCr = false;
    return ForEdit(utf8, afterCr);
}

namespace {

std::wstring Lower(std::wstring_view s) {
    std::wstring out(s);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

}  // namespace

std::wstring WindowsFilter(std::string_view filter) {
    const std::wstring all = Widen(filter);
    std::wstring out;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(L";;", start);
        if (end == std::wstring::npos) end = all.size();
        const std::wstring_view entry(all.data() + start, end - start);
        // After the last entry `end` is the text's size, so this step passes it and ends the loop.
        start = end + 2;
        if (entry.empty()) continue;
        // "description (patterns)": the patterns are the last bracket's.
        std::wstring description(entry);
        std::wstring patterns = L"*.*";
        const size_t open = entry.rfind(L" (");
        if (open != std::wstring_view::npos && entry.back() == L')') {
            description = std::wstring(entry.substr(0, open));
            std::vector<std::wstring> seen;
            std::wstring joined;
            // Leaves out " (" and the closing bracket: "Text (*.txt)" has 12 characters and `open`
            // 4, so 5 remain, "*.txt".
            std::wstring_view list = entry.substr(open + 2, entry.size() - open - 3);
            while (!list.empty()) {
                const size_t blank = list.find(L' ');
                std::wstring pattern(list.substr(0, blank));
                list =
                    blank == std::wstring_view::npos ? std::wstring_view() : list.substr(blank + 1);
                if (pattern.empty()) continue;
                if (pattern == L"*") pattern = L"*.*";
                // Compared in lower case, but the first spelling is the one kept.
                if (std::find(seen.begin(), seen.end(), Lower(pattern)) != seen.end()) continue;
                seen.push_back(Lower(pattern));
                if (!joined.empty()) joined.push_back(L';');
                joined += pattern;
            }
            if (!joined.empty()) patterns = joined;
        }
        out += description;
        out.push_back(L'\0');
        out += patterns;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

}  // namespace vesk::win32gui
