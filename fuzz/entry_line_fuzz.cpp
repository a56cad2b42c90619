// Entry-line parsing on arbitrary lines, against a direct reading of the format:
// fields split at single blanks after trimming, the mode the low byte of a signed
// 32-bit decimal or "$" hexadecimal number (0 when the field is no such number), both
// strings pieces of the trimmed line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Gives -1 for a character that is no digit of the base: 'A' becomes 10, which passes in base 16
// and fails in base 10.
int Digit(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  return v < base ? v : -1;
}

// The sign comes before the "$", so "-$10" is -16 while "$-10" is no number. A sign or "$" with
// nothing behind it is none either.
std::optional<int64_t> NumberValue(std::string_view f) {
  bool negative = false;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    negative = f[0] == '-';
    f.remove_prefix(1);
  }
  const bool hex = !f.empty() && f[0] == '$';
  if (hex) f.remove_prefix(1);
  if (f.empty()) return std::nullopt;
  const int base = hex ? 16 : 10;
  // The limit applies to the magnitude: decimal 2147483648 passes only with a minus sign, while
  // hexadecimal may fill all 32 bits with either sign.
  const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 2147483648LL : 2147483647LL);
  int64_t v = 0;
  for (char c : f) {
    const int d = Digit(c, base);
    if (d < 0) return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and a
    // long run of digits cannot overflow it.
    if (v > limit) return std::nullopt;
  }
  return negative ? -v : v;
}

uint8_t ModeOf(std::string_view field) {
  const std::optional<int64_t> v = NumberValue(field);
  // The unsigned cast keeps the two's complement low byte: "-1" gives 255 and "300" gives 44.
  return v ? static_cast<uint8_t>(static_cast<uint64_t>(*v) & 0xFF) : 0;
}

bool IsPieceOf(std::string_view part, std::string_view whole) {
  return part.empty() || whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  const zantrix::EntryLine entry = zantrix::ParseEntryLine(line);

  const std::string_view trimmed = Trim(line);
  uint8_t mode = 0;
  // Without a blank the whole line is the second string and the mode stays 0. "5 ab" gives mode 5,
  // an empty first and "ab"; "5 ab cd ef" gives "ab" and "cd ef", since later blanks belong to the
  // second string.
  std::string_view first, second = trimmed;
  const size_t b1 = trimmed.find(' ');
  if (b1 != std::string_view::npos) {
    mode = ModeOf(trimmed.substr(0, b1));
    const std::string_view rest = Trim(trimmed.substr(b1 + 1));
    second = rest;
    const size_t b2 = rest.find(' ');
    if (b2 != std::string_view::npos) {
      first = rest.substr(0, b2);
      second = Trim(rest.substr(b2 + 1));
    }
  }
  FUZZ_CHECK(entry.mode == mode);
  FUZZ_CHECK(entry.first == first);
  FUZZ_CHECK(entry.second == second);
  FUZZ_CHECK(zantrix::ParseMode(b1 == std::string_view::npos ? std::string_view()
                                                             : trimmed.substr(0, b1)) == mode);

  FUZZ_CHECK(IsPieceOf(entry.first, trimmed) && IsPieceOf(entry.second, trimmed));
  FUZZ_CHECK(entry.first.find(' ') == std::string::npos);
  FUZZ_CHECK(entry.first.size() + entry.second.size() <= trimmed.size());
  FUZZ_CHECK(entry.second.empty() || (entry.second.front() != ' ' && entry.second.back() != ' '));
  return 0;
}
