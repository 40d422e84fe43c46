#pragma once
// An image written out as a file, so the tool converts as well as reads: the
// first `size` bytes (padding included, exactly what a chip is sent) as BIN,
// Intel HEX or Motorola S-record. Reading the written file back gives the
// same image.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/firmware_image.h"
#include "image/image_selection.h"

namespace vesk::image {

// What an output file name asks for: its format and, for S-records, the
// address width of the data records (2 for .s19, 3 for .s28, 4 for .s37;
// 0: the smallest that holds the image).
struct OutputFormat {
    ImageFormat format;
    unsigned srecAddressBytes = 0;
};
// By the output file's extension; every extension without a reader writes BIN.
OutputFormat OutputFormatFor(std::string_view path);

// The file's contents, or the refusal text (file named) in `error`. The run
// address goes into the HEX start record and the S-record termination record
// when `withRun`.
std::optional<std::string> ImageFileText(const FirmwareImage& image, OutputFormat format,
                                         bool withRun, std::string_view path, std::string& error);

}  // namespace vesk::image
