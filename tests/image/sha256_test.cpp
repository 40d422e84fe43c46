#include "image/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/image_selection.h"
#include "image_test_support.h"

namespace vesk::image {
namespace {

std::string Of(const std::string& text) {
    return Sha256Text(Sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

// The published test vectors, and lengths around the padding's block edge.
TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Of(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(Of(std::string(55, 'a')),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(Of(std::string(64, 'a')),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

// A loaded image carries the digest of the file bytes it was read from; a
// failed load leaves the image, digest included, as it was.
TEST(Sha256Test, LoadedImageCarriesTheDigestOfItsFileBytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vesk_sha256_" + std::to_string(::getpid()) + ".bin");
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 131 % 251);
    std::ofstream(path, std::ios::binary) << bytes;
    FirmwareImage image;
    image.path = path.string();
    testing::RecordingReport report;
    ASSERT_EQ(LoadImageAs(image, ImageFormat::Bin, ImageKind::Code, report), Reload::Loaded);
    EXPECT_EQ(image.sha256, Of(bytes));
    std::filesystem::remove(path);
    EXPECT_EQ(LoadImageAs(image, ImageFormat::Bin, ImageKind::Code, report), Reload::Failed);
    EXPECT_EQ(image.sha256, Of(bytes));
}

}  // namespace
}  // namespace vesk::image
