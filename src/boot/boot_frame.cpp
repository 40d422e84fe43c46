/*
 * Builds boot loader frames from a command and payload, and picks frames back out of a byte
 * stream. The functions that return a vector size it first and leave the layout to EncodeFrame.
 * The decoder takes one byte per call and keeps the half-read frame between calls, so a frame may
 * arrive in pieces of any size.
 */
#include "boot/boot_frame.h"

#include <algorithm>
#include <cassert>

namespace vesk::boot {

size_t EncodeFrame(uint8_t command, std::span<const uint8_t> payload, std::span<uint8_t> out) {
    assert(payload.size() <= kMaxPayload);
    assert(out.size() >= payload.size() + kFrameOverhead);
    out[0] = kFrameStart;
    out[1] = command;
    // The cast keeps only the low eight bits, so the payload limit matters: 256 bytes would be
    // announced as 0.
    out[2] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 3);
    out[3 + payload.size()] = kFrameEnd;
    return payload.size() + kFrameOverhead;
}

std::vector<uint8_t> BuildFrame(uint8_t command, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame(payload.size() + kFrameOverhead);
    EncodeFrame(command, payload, frame);
    return frame;
}

std::vector<uint8_t> BuildStatusReply(uint8_t replyCode, uint8_t status) {
    // For CMD_VERIFY this is 7 - 4 = 3 payload bytes, the status and two zeros; a 5-byte reply has
    // the status alone.
    std::vector<uint8_t> payload(ReplyLength(replyCode) - kFrameOverhead, 0);
    payload[0] = status;
    return BuildFrame(replyCode, payload);
}

std::vector<uint8_t> BuildIdentityReply(
    std::span<const uint8_t, kIdentityBlockSize> identityBlock) {
    return BuildFrame(CMD_GET_INFO, identityBlock);
}

// Leaves dropped_ alone, so the count runs on across frames and resets.
void FrameDecoder::reset() {
    state_ = State::Start;
    current_ = Frame{};
    expected_ = 0;
}

std::optional<Frame> FrameDecoder::push(uint8_t byte) {
    switch (state_) {
        case State::Start:
            if (byte == kFrameStart) state_ = State::Command;
            return std::nullopt;
        case State::Command:
            current_.command = byte;
            state_ = State::Length;
            return std::nullopt;
        case State::Length:
            expected_ = byte;
            current_.payload.clear();
            current_.payload.reserve(expected_);
            // Payload compares the size only after adding a byte, so it would never match a length
            // of 0.
            state_ = expected_ == 0 ? State::End : State::Payload;
            return std::nullopt;
        case State::Payload:
            current_.payload.push_back(byte);
            if (current_.payload.size() == expected_) state_ = State::End;
            return std::nullopt;
        case State::End: {
            std::optional<Frame> done;
            if (byte == kFrameEnd) {
                done = std::move(current_);
            } else {
                ++dropped_;
            }
            reset();
            return done;
        }
    }
    return std::nullopt;
}

}  // namespace vesk::boot
