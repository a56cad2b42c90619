// Upper-casing by the CWI-2 code page: the letters a to z and eleven accented
// letters. The only case folding in the program: switches, titles, file names,
// answer keys and ignore-case matching all go through it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zantrix {

struct CasePair {
  uint8_t lower;
  uint8_t upper;
};

// The 37 letter pairs, in their fixed order.
extern const std::array<CasePair, 37> CaseTable;

namespace internal {
// 256 entries built from CaseTable: every byte maps to itself but the 37 lower bytes.
extern const std::array<uint8_t, 256> kUpCaseLookup;
}  // namespace internal

// The upper byte of c's pair, or c itself. Pure and allocation-free: it runs once per
// byte compared when case is ignored.
inline uint8_t UpCaseChar(uint8_t c) { return internal::kUpCaseLookup[c]; }
inline char UpCaseChar(char c) {
  return static_cast<char>(internal::kUpCaseLookup[static_cast<uint8_t>(c)]);
}

// A new string of the same length with every character folded by UpCaseChar.
std::string UpCaseStr(std::string_view text);

}  // namespace zantrix
