#pragma once
// How the image readers tell the user about a file they reject. The window
// shows a modal message box; the command line prints to stderr.

#include <string_view>

namespace vesk::image {

class ImageReport {
public:
    virtual ~ImageReport() = default;
    virtual void messageBox(std::string_view text) = 0;
};

}  // namespace vesk::image
