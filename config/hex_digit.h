// The value of one hexadecimal digit, for the mode field and the "~HH" escapes alike.
#pragma once

namespace zantrix {

// 0 to 15 for 0-9, A-F and a-f; -1 for every other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace zantrix
