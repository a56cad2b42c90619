// Escape decoding on arbitrary strings: the result matches a plain left-to-right
// reading of the escapes, is shorter by two bytes per escape, comes back unchanged
// when it holds no escape itself, and every byte written as an escape decodes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/pair_table.h"
#include "fuzz/fuzz_support.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Returns the decoded text and counts the escapes.
std::string Model(std::string_view s, size_t* escapes) {
  *escapes = 0;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '~' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      ++*escapes;
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  const std::string decoded = zantrix::DecodeEscapes(source);

  size_t escapes = 0;
  const std::string expected = Model(source, &escapes);
  FUZZ_CHECK(decoded == expected);
  FUZZ_CHECK(decoded.size() <= source.size());
  FUZZ_CHECK(decoded.size() == source.size() - 2 * escapes);
  if (source.size() < 3 || source.find('~') == std::string_view::npos)
    FUZZ_CHECK(decoded == source);

  size_t again = 0;
  Model(decoded, &again);
  if (again == 0) FUZZ_CHECK(zantrix::DecodeEscapes(decoded) == decoded);

  // Any bytes, written as escapes, decode to themselves.
  const std::string bytes(source.substr(0, 85));
  FUZZ_CHECK(zantrix::DecodeEscapes(zantrix::testing::EscapedBytes(bytes)) == bytes);
  return 0;
}
