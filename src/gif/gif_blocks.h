#pragma once
// The bytes that mark a GIF file's parts: the signature in front, the byte
// that opens each block after the screen (an image, an extension) and the
// trailer that ends the file, and the flag bits of the descriptors' packed
// byte. The extractor writes GIF89a files; the packer reads both versions.
#include <cstdint>

namespace unqel {

constexpr int GIF_SIGNATURE_SIZE = 6;
constexpr uint8_t GIF89A_SIGNATURE[GIF_SIGNATURE_SIZE] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr uint8_t GIF87A_SIGNATURE[GIF_SIGNATURE_SIZE] = {'G', 'I', 'F', '8', '7', 'a'};

// After the signature: width, height, packed byte, background, aspect ratio.
constexpr int SCREEN_DESCRIPTOR_SIZE = 7;
// After the separator: left, top, width, height, packed byte.
constexpr int IMAGE_DESCRIPTOR_SIZE = 9;

constexpr uint8_t EXTENSION_INTRODUCER = 0x21;   // '!', then the label and the data sub-blocks
constexpr uint8_t IMAGE_SEPARATOR = 0x2C;        // ','
constexpr uint8_t GIF_TRAILER = 0x3B;            // ';'

// Bits of the screen's and an image descriptor's packed byte.
constexpr uint8_t TABLE_PRESENT_FLAG = 0x80;     // a colour table follows the descriptor
constexpr uint8_t INTERLACE_FLAG = 0x40;         // image descriptor only

}  // namespace unqel
