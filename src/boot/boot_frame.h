#pragma once
// The one encoder/decoder of boot loader frames: 0xAA, command, payload
// length L, L payload bytes, 0x55. Replies have the same form. Pure: no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::boot {

enum Command : uint8_t {
    CMD_GET_INFO = 0xA1,
    CMD_SWITCH_115200 = 0xA3,
    CMD_SET_BAUD = 0xAF,
    CMD_ERASE = 0xD3,
    CMD_ERASE_SECTOR = 0xA9,
    CMD_WRITE = 0xD7,
    CMD_VERIFY = 0xD8,
    CMD_RUN = 0xE3,
    CMD_WRITE_WORD = 0xAA,
};

// Reply codes the tool recognises besides the command codes above.
inline constexpr uint8_t kReplyAck = 0xA2;
inline constexpr uint8_t kReplyUnknownCommand = 0xE7;

inline constexpr uint8_t kFrameStart = 0xAA;
inline constexpr uint8_t kFrameEnd = 0x55;
inline constexpr size_t kFrameOverhead = 4;       // start, command, length, end
inline constexpr size_t kMaxPayload = 255;        // the length byte's range
inline constexpr size_t kMaxBlockData = 240;      // data bytes in one CMD_WRITE
inline constexpr size_t kIdentityBlockSize = 20;  // bytes 3..22 of the GET_INFO reply

// Not a frame: a waiting boot loader answers the probe with the answer.
inline constexpr std::array<uint8_t, 2> SYNC_PROBE{0x7E, 0x7E};
inline constexpr std::array<uint8_t, 2> SYNC_ANSWER{0xAA, 0xBB};

// Verify status bits.
inline constexpr uint8_t kVerifyImageCheckFailed = 0x02;
inline constexpr uint8_t kVerifyCodeLengthAllOnes = 0x04;

// Number of reply bytes the tool reads after sending `command`.
constexpr uint32_t ReplyLength(uint8_t command) {
    switch (command) {
        case CMD_GET_INFO:
            return 24;
        case CMD_VERIFY:
            return 7;
        default:
            return 5;
    }
}

// Writes the frame into `out` and returns its length (L + 4). `out` must hold
// payload.size() + 4 bytes; the payload must not exceed kMaxPayload.
size_t EncodeFrame(uint8_t command, std::span<const uint8_t> payload, std::span<uint8_t> out);
std::vector<uint8_t> BuildFrame(uint8_t command, std::span<const uint8_t> payload = {});

// A reply as a boot loader sends it: the frame form with the status as the
// first payload byte, padded with zeros so the whole reply is exactly
// ReplyLength(command) bytes (the GET_INFO reply carries the identity block
// instead of a status).
std::vector<uint8_t> BuildStatusReply(uint8_t replyCode, uint8_t status);
std::vector<uint8_t> BuildIdentityReply(std::span<const uint8_t, kIdentityBlockSize> identityBlock);

// Little-endian helpers for payload numbers.
inline void PutLe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}
inline uint32_t GetLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

struct Frame {
    uint8_t command = 0;
    std::vector<uint8_t> payload;
};

// Incremental decoder for a byte stream of frames (the chip's side of the
// line). Bytes outside a frame are skipped; a frame whose end byte is not
// 0x55 is dropped and counted.
class FrameDecoder {
public:
    // Feeds one byte; returns a frame when this byte completed one.
    std::optional<Frame> push(uint8_t byte);
    bool idle() const { return state_ == State::Start; }
    void reset();
    uint64_t droppedFrames() const { return dropped_; }

private:
    enum class State { Start, Command, Length, Payload, End };
    State state_ = State::Start;
    Frame current_;
    size_t expected_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace vesk::boot
