// Base64 (RFC 4648, standard alphabet, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// No line breaks.
std::string base64_encode(std::string_view bytes);
void base64_encode_append(std::string& out, std::string_view bytes);
// Strict: only the alphabet, correct padding, length a multiple of 4, no
// white space, nothing after the padding. Nothing on any fault.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace kovra
