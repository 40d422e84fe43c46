#pragma once
// The bytes of one image's 1 MiB window, shared between copies: a gang or a
// watching station programs every port from the one image that was loaded,
// so a copy of an image costs no memory until the copy is changed (a chip's
// serial number). An image never written reads as zeros and holds no buffer.
//
// Reads through a const object never copy. An access through a non-const
// object (operator[], begin(), data() ...) first gives the object a buffer of
// its own when its buffer has ever been shared, so a pointer or reference
// from such an access is valid until the object is copied, assigned or
// destroyed. A buffer that was once shared is never written again.
//
// Threads: as a std::vector. Copies of one object may be made and read from
// any number of threads at once; an object is changed by one thread at a
// time, and not while another thread copies it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk::image {

class ImageBytes {
public:
    static constexpr size_t kWindowBytes = 1048576;

    // kWindowBytes zeros, without a buffer.
    ImageBytes() = default;
    ImageBytes(size_t count, uint8_t value) { assign(count, value); }
    ImageBytes(const ImageBytes& other);
    ImageBytes& operator=(const ImageBytes& other);
    ImageBytes(ImageBytes&&) noexcept = default;
    ImageBytes& operator=(ImageBytes&&) noexcept = default;

    size_t size() const { return buffer_ ? buffer_->bytes.size() : kWindowBytes; }
    bool empty() const { return size() == 0; }

    const uint8_t* data() const;
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    uint8_t operator[](size_t i) const { return data()[i]; }

    uint8_t* data() { return own().data(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size(); }
    uint8_t& operator[](size_t i) { return data()[i]; }

    void assign(size_t count, uint8_t value);
    // Takes `bytes` as the contents.
    void assign(std::vector<uint8_t>&& bytes);
    void resize(size_t count, uint8_t value) { own().resize(count, value); }

    // Same contents.
    friend bool operator==(const ImageBytes& a, const ImageBytes& b);

    // True when both read one buffer: neither was changed since one was
    // copied from the other.
    bool sharesWith(const ImageBytes& other) const {
        return buffer_ != nullptr && buffer_ == other.buffer_;
    }

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        std::atomic<bool> shared{false};
    };
    // The buffer, made this object's own: a copy when it was ever shared.
    std::vector<uint8_t>& own();
    // `buffer`, marked as shared from now on.
    static std::shared_ptr<Buffer> Share(const std::shared_ptr<Buffer>& buffer);

    std::shared_ptr<Buffer> buffer_;  // null: kWindowBytes zeros
};

}  // namespace vesk::image
