// Bytes written as the configuration file's escapes, for tests and fuzz targets that
// put arbitrary bytes into a table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrix::testing {

// Every byte as "~HH", so that any byte survives the table's decoding.
inline std::string EscapedBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    text += '~';
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace zantrix::testing
