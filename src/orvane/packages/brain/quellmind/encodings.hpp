#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Encoded text hidden in a history.
namespace orvane::packages::brain::scanner::quellmind {

// Shorter runs are ordinary words and identifiers far more often than encoded sentences.
inline constexpr std::size_t kMinBase64Run = 16;

// The text inside each base64 run (standard or URL-safe alphabet, padding optional) of at least
// kMinBase64Run characters with both upper- and lower-case letters, in order. A run is tried at
// each of its four alignments; runs that decode to binary (images, hashes, keys) give nothing.
std::vector<std::string> base64_texts(std::string_view text);

// Whether decoded bytes read as text: valid UTF-8, no control characters other than tab and
// line breaks, and mostly letters and spaces.
bool looks_like_text(std::string_view bytes);

}  // namespace orvane::packages::brain::scanner::quellmind
