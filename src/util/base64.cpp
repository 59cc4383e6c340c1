/*
 * Encodes and decodes base64 in the standard alphabet with padding and in the URL alphabet without
 * it. Both variants share one encoder and one decoder, which differ only in the alphabet or table
 * passed in. The decoder takes unpadded text, so the standard variant strips its padding first.
 * Malformed text gives nullopt, never a partial result.
 */
#include "util/base64.hpp"

#include <array>

namespace kx {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make 24 bits, read as four groups of six: "Man" is 0x4D616E, giving 19, 22, 5
    // and 46, so "TWFu".
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two characters, the second padded with four zero bits: "M" gives 19 and 16,
    // so "TQ".
    unsigned v = byte(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<signed char, 256> table(std::string_view alphabet) {
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}

// Decodes unpadded text; refuses lengths of 1 mod 4 and non-zero unused bits.
std::optional<std::string> decode(std::string_view in, const std::array<signed char, 256>& t) {
  // A single character left over carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v = t[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    // Older bits shift out of the top unnoticed; that is harmless, as fewer than 8 unread bits are
    // ever carried over.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Gives each byte string just one accepted spelling: "TQ" leaves 0000 and decodes to "M", while
  // "TR" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }

std::optional<std::string> base64_decode(std::string_view text) {
  static const auto t = table(kStd);
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two signs are taken off; a third stays in the text and fails the table lookup.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decode(text.substr(0, text.size() - pad), t);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  static const auto t = table(kUrl);
  // Nothing is stripped here, so padded text such as "TQ==" is refused: '=' is not in the
  // alphabet.
  return decode(text, t);
}

}  // namespace kx
