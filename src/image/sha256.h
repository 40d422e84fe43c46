#pragma once
// SHA-256, for a job's pins on its image files: a line refuses an image whose
// file is not the one that was approved, byte for byte.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vesk::image {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::span<const uint8_t> bytes);

// Lower-case hex, as sha256sum prints it.
std::string Sha256Text(const Sha256Digest& digest);

}  // namespace vesk::image
