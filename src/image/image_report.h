#pragma once
// How the image readers tell the user about a file they reject. The window
// shows a modal message box; the command line prints to stderr.

#include <string_view>

namespace vesk::image {

class ImageReport {
public:
    virtual ~ImageReport() = default;
    virtual void messageBox(std::string_view text) = 0;
    // Called right before the message of a HEX record whose established text
    // names neither the file nor the line; the command line prints both.
    virtual void refusedAt(std::string_view name, unsigned line) { (void)name, (void)line; }
};

}  // namespace vesk::image
