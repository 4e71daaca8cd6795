/*
 * Converts bytes to Base64 text and back. Both directions draw on one alphabet string: encoding
 * indexes it directly, and decoding uses a table built from it at compile time, so the two cannot
 * drift apart. Decoding feeds six bits per character into an accumulator and takes a byte out as
 * soon as eight are there.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace kovra {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t NOT_IN_ALPHABET = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_IN_ALPHABET);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

}  // namespace

void base64_encode_append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters. The code below writes
  // through dst, so this size must match what it writes.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    *dst++ = ALPHABET[(v >> 18) & 63];
    *dst++ = ALPHABET[(v >> 12) & 63];
    *dst++ = ALPHABET[(v >> 6) & 63];
    *dst++ = ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One byte left gives two characters and "==", so "M" becomes "TQ=="; two bytes give three
  // characters and one "=".
  std::uint32_t v = std::uint32_t{src[i]} << 16;
  if (rest == 2) v |= std::uint32_t{src[i + 1]} << 8;
  *dst++ = ALPHABET[(v >> 18) & 63];
  *dst++ = ALPHABET[(v >> 12) & 63];
  *dst++ = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
  *dst++ = '=';
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

// Padding may only close the last group, as "x=" or "==" in its last two
// places. Unused low bits of the last character are not checked, as most
// decoders accept them.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of 4 here, so text that is not empty has a second-to-last character.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::uint8_t v = DECODE[static_cast<unsigned char>(text[i])];
    // '=' is not in the alphabet, so padding before the stripped end is refused here: "A===" loses
    // two and fails on the one left.
    if (v == NOT_IN_ALPHABET) return std::nullopt;
    bits = (bits << 6) | v;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return out;
}

}  // namespace kovra
