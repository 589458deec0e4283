/*
 * Turns bytes into base64 or hexadecimal text, and strict base64 text back into bytes. The
 * encoders grow the output string once to its final length and fill it through a raw pointer, so
 * the size formulas must agree exactly with what the loops write. Decoding settles length and
 * padding first, converts unpadded groups of four through a lookup table, then finishes a padded
 * last group on its own.
 */
#include "vemo_core/base64.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vemo_core/errors.hpp"

namespace vemo_core {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr std::uint8_t INVALID = 0xFF;

// Sextet value of each byte, INVALID for bytes outside the alphabet ("=" included: padding is handled apart).
constexpr std::array<std::uint8_t, 256> DECODE_TABLE = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i;
  return table;
}();

[[noreturn]] void throw_invalid(const std::string& reason) {
  throw ValueError("Invalid base64-encoded string: " + reason);
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t start = out.size();
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // The resize may move the buffer, so the write pointer is taken after it, and `bytes` must not
  // view `out`.
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = ALPHABET[v >> 18];
    o[1] = ALPHABET[(v >> 12) & 0x3F];
    o[2] = ALPHABET[(v >> 6) & 0x3F];
    o[3] = ALPHABET[v & 0x3F];
    o += 4;
  }
  if (const std::size_t rest = n - i; rest != 0) {
    // Absent bytes count as zero bits: "fo" gives v = 0x666F00, whose sextets 25, 38 and 60 make
    // "Zm8=".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = ALPHABET[v >> 18];
    o[1] = ALPHABET[(v >> 12) & 0x3F];
    o[2] = rest == 2 ? ALPHABET[(v >> 6) & 0x3F] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::string base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) {
    throw_invalid("length " + std::to_string(n) + " is not a multiple of 4");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t padding = 0;
  // A non-empty length that passed the check above is at least 4, so n - 2 is in range.
  if (n != 0 && in[n - 1] == '=') padding = in[n - 2] == '=' ? 2 : 1;

  std::string out;
  out.resize(n / 4 * 3 - padding);
  char* o = out.data();
  const std::size_t full_end = padding == 0 ? n : n - 4;  // the padded last group is decoded apart
  for (std::size_t i = 0; i < full_end; i += 4) {
    const std::uint8_t a = DECODE_TABLE[in[i]], b = DECODE_TABLE[in[i + 1]], c = DECODE_TABLE[in[i + 2]],
                       d = DECODE_TABLE[in[i + 3]];
    // Sextets stay below 64, so the 0x80 bit can only come from INVALID. One test covers all four
    // characters, and the scan below is sure to stop within the group.
    if ((a | b | c | d) & 0x80) {
      std::size_t bad = i;
      while (DECODE_TABLE[in[bad]] != INVALID) ++bad;
      throw_invalid(in[bad] == '=' ? "padding before the end at position " + std::to_string(bad)
                                   : "character outside the base64 alphabet at position " + std::to_string(bad));
    }
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>((v >> 8) & 0xFF);
    o[2] = static_cast<char>(v & 0xFF);
    o += 3;
  }
  if (padding != 0) {
    const std::size_t i = n - 4;
    const std::size_t data_chars = 4 - padding;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < data_chars; ++k) {
      const std::uint8_t s = DECODE_TABLE[in[i + k]];
      // At most two trailing "=" were counted as padding, so a third one turns up here: "Z==="
      // fails at position 1.
      if (s == INVALID) {
        throw_invalid(in[i + k] == '=' ? "too much padding at position " + std::to_string(i + k)
                                       : "character outside the base64 alphabet at position " + std::to_string(i + k));
      }
      // The shifts are 18, 12 and 6: "Zg==" gives 25 << 18 | 32 << 12 = 0x660000, whose top byte
      // is "f".
      v |= std::uint32_t{s} << (18 - 6 * k);
    }
    o[0] = static_cast<char>(v >> 16);
    if (padding == 1) o[1] = static_cast<char>((v >> 8) & 0xFF);
  }
  return out;
}

void append_hex(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* o = out.data() + start;
  for (const char ch : bytes) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could become negative
    // indexes.
    const auto b = static_cast<unsigned char>(ch);
    *o++ = HEX_DIGITS[b >> 4];
    *o++ = HEX_DIGITS[b & 0xF];
  }
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

}  // namespace vemo_core
