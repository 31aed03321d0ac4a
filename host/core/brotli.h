#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvalin::host {

// The whole decompressed stream, or nullopt when the bytes are not one complete Brotli stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// Used by the table generator; quality 0..11.
std::optional<std::string> brotli_compress(std::string_view plain, int quality);

}  // namespace corvalin::host
