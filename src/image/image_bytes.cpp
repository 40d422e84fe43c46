/*
 * Implements copy-on-write for image bytes. Copying passes through Share, which marks the buffer,
 * and own() gives a writer an unmarked buffer before handing out a mutable reference. The mark is
 * never cleared, so even the last remaining holder copies once before its next write.
 */
#include "image/image_bytes.h"

#include <algorithm>

namespace vesk::image {
namespace {

// What an image without a buffer reads: zero pages that are never written,
// so they take no memory of their own.
uint8_t g_zeros[ImageBytes::kWindowBytes];

}  // namespace

std::shared_ptr<ImageBytes::Buffer> ImageBytes::Share(const std::shared_ptr<Buffer>& buffer) {
    if (buffer) buffer->shared.store(true, std::memory_order_relaxed);
    return buffer;
}

ImageBytes::ImageBytes(const ImageBytes& other) : buffer_(Share(other.buffer_)) {}

ImageBytes& ImageBytes::operator=(const ImageBytes& other) {
    // Self-assignment would otherwise mark the buffer as shared and cost a needless copy later.
    if (this != &other) buffer_ = Share(other.buffer_);
    return *this;
}

const uint8_t* ImageBytes::data() const { return buffer_ ? buffer_->bytes.data() : g_zeros; }

std::vector<uint8_t>& ImageBytes::own() {
    if (!buffer_) {
        buffer_ = std::make_shared<Buffer>();
        buffer_->bytes.assign(kWindowBytes, 0);
    } else if (buffer_->shared.load(std::memory_order_relaxed)) {
        auto copy = std::make_shared<Buffer>();
        copy->bytes = buffer_->bytes;
        buffer_ = std::move(copy);
    }
    return buffer_->bytes;
}

void ImageBytes::assign(size_t count, uint8_t value) {
    // A fresh buffer avoids copying bytes about to be replaced, and leaves other holders of the
    // old one undisturbed.
    buffer_ = std::make_shared<Buffer>();
    buffer_->bytes.assign(count, value);
}

void ImageBytes::assign(std::vector<uint8_t>&& bytes) {
    buffer_ = std::make_shared<Buffer>();
    buffer_->bytes = std::move(bytes);
}

bool operator==(const ImageBytes& a, const ImageBytes& b) {
    return a.sharesWith(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vesk::image
