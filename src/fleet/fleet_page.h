#pragma once
// The page vesk-fleet serves: static HTML, CSS and plain JavaScript kept in
// the program, so nothing is built or fetched to show it. The script writes
// every text from the records as text (never as markup) and draws its chart
// in SVG itself.

#include <string_view>

namespace vesk::fleet {

struct PageFile {
    std::string_view path;  // "/", "/fleet.css", "/fleet.js"
    std::string_view contentType;
    std::string_view text;
};

// The file served at `path`, or nullptr.
const PageFile* FindPageFile(std::string_view path);

}  // namespace vesk::fleet
