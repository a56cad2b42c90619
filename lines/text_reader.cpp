#include "lines/text_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zantrix {
namespace {
constexpr char kCR = TextReader::kCR;
constexpr char kLF = TextReader::kLF;

// True when a line feed in the n bytes at p does not stand right behind a carriage
// return (before is the byte in front of p). Written without branches so that the
// compiler makes it a vector loop: one pass over a block costs less than a search
// on every line.
bool HasLoneLineFeed(const char* p, size_t n, char before) {
  if (n == 0) return false;
  // Byte-wide flags keep the vector lanes at one byte each.
  unsigned char lone = (p[0] == kLF) & (before != kCR);
  for (size_t i = 1; i < n; ++i) {
    lone |= static_cast<unsigned char>((p[i] == kLF) & (p[i - 1] != kCR));
  }
  return lone != 0;
}

// The bytes of v equal to byte, each as its top bit: exact, with no false hits.
inline uint64_t BytesEqual8(uint64_t v, char byte) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fU;
  const uint64_t x = v ^ (0x0101010101010101U * static_cast<unsigned char>(byte));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Where the first CR with no LF right behind it, or the first LF with no CR right in
// front of it, stands among the n bytes at p (before is the byte in front of p; a CR
// that is the last of them counts, its LF unseen), or n. Eight bytes a step, each
// set beside the bytes one before and one behind it, and only the step that holds
// one looked at byte by byte.
size_t FindLoneLineEnd(const char* p, size_t n, char before) {
  auto lone_at = [&](size_t j) {
    const char prev = j == 0 ? before : p[j - 1];
    return (p[j] == kLF && prev != kCR) || (p[j] == kCR && (j + 1 == n || p[j + 1] != kLF));
  };
  if (n == 0) return 0;
  if (lone_at(0)) return 0;
  size_t at = 1;
  for (; at + 9 <= n; at += 8) {
    const uint64_t v = Load8(p + at);
    const uint64_t lone = (BytesEqual8(v, kLF) & ~BytesEqual8(Load8(p + at - 1), kCR)) |
                          (BytesEqual8(v, kCR) & ~BytesEqual8(Load8(p + at + 1), kLF));
    if (lone != 0) break;
  }
  for (; at < n; ++at) {
    if (lone_at(at)) return at;
  }
  return n;
}

#ifdef ZANTRIX_VECTOR_KERNELS
// The bytes equal to byte among the 64 at a and b, as bits.
ZANTRIX_AVX2 inline uint64_t BytesEqualAvx2(__m256i a, __m256i b, __m256i byte) {
  const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, byte)));
  const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, byte)));
  return uint64_t{low} | uint64_t{high} << 32;
}

// One look over the n bytes at p, 64 a step: the bits of their CRs into crs, up to
// the first Ctrl-Z, whose place it returns (n when there is none), and in *lone
// whether a line feed before that stands not right behind a carriage return (before
// is the byte in front of p). *first_lone gets where the first such line feed, or
// the first CR with no LF right behind it, stands before the Ctrl-Z, or its place.
ZANTRIX_AVX2 size_t ScanBlockAvx2(const char* p, size_t n, char before, uint64_t* crs,
                                  bool* lone, size_t* first_lone) {
  const __m256i cr_byte = _mm256_set1_epi8(kCR);
  const __m256i lf_byte = _mm256_set1_epi8(kLF);
  const __m256i ctrl_z_byte = _mm256_set1_epi8(TextReader::kCtrlZ);
  uint64_t cr_before = before == kCR ? 1 : 0;
  uint64_t lone_lf = 0;
  size_t at = 0;
  for (; at + 64 <= n; at += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
    const uint64_t cr = BytesEqualAvx2(a, b, cr_byte);
    const uint64_t ctrl_z = BytesEqualAvx2(a, b, ctrl_z_byte);
    const uint64_t lf = BytesEqualAvx2(a, b, lf_byte);
    uint64_t lone_here = lf & ~(cr << 1 | cr_before);
    // The LF behind the piece's last byte, where the block has one.
    const uint64_t lf_next = at + 64 < n && p[at + 64] == kLF ? uint64_t{1} << 63 : 0;
    crs[at / 64] = cr;
    cr_before = cr >> 63;
    if (*first_lone == n) {
      const uint64_t events = lone_here | (cr & ~(lf >> 1 | lf_next));
      if (events != 0) *first_lone = at + static_cast<size_t>(std::countr_zero(events));
    }
    if (ctrl_z != 0) {
      const auto z = static_cast<size_t>(std::countr_zero(ctrl_z));
      lone_here &= (uint64_t{1} << z) - 1;
      *lone = (lone_lf | lone_here) != 0;
      *first_lone = std::min(*first_lone, at + z);
      return at + z;
    }
    lone_lf |= lone_here;
  }
  // The last bytes one at a time: fewer than 64 in the last block of a file.
  uint64_t cr = 0;
  for (size_t j = at; j < n; ++j) {
    if (p[j] == TextReader::kCtrlZ) {
      crs[at / 64] = cr;
      *lone = lone_lf != 0;
      *first_lone = std::min(*first_lone, j);
      return j;
    }
    const bool lone_here = p[j] == kLF && (j == 0 ? before : p[j - 1]) != kCR;
    if (lone_here) lone_lf = 1;
    if (p[j] == kCR) cr |= uint64_t{1} << (j - at);
    const bool lone_cr = p[j] == kCR && (j + 1 == n || p[j + 1] != kLF);
    if ((lone_here || lone_cr) && *first_lone == n) *first_lone = j;
  }
  if (at < n) crs[at / 64] = cr;
  *lone = lone_lf != 0;
  return n;
}

// The whole lines from *start on by the bits of their CRs, each CR's LF before limit
// and no line longer than 255 characters: how many they are, and *start moved behind
// them. A word of the bits at a time: of the lines that end in a word, all but the
// first begin in it too and are shorter than 64, so only the first is measured.
ZANTRIX_AVX2 int64_t CountWholeLines(const uint64_t* crs, size_t limit, size_t* start_at) {
  size_t start = *start_at;
  int64_t lines = 0;
  size_t w = start / 64;
  uint64_t bits = crs[w] & (~uint64_t{0} << (start % 64));
  for (;;) {
    const size_t base = w * 64;
    // The CRs whose LF lies before limit.
    if (limit < base + 65) bits &= limit >= base + 2 ? ~uint64_t{0} >> (65 - (limit - base)) : 0;
    if (bits != 0) {
      if (base + static_cast<size_t>(std::countr_zero(bits)) - start > WorkLine::kCapacity) break;
      lines += std::popcount(bits);
      start = base + 63 - static_cast<size_t>(std::countl_zero(bits)) + 2;
    }
    // No CR stands from start up to the next word: the end of the run's room, or a
    // line longer than 255 characters.
    if (++w * 64 >= limit || w * 64 > start + WorkLine::kCapacity) break;
    bits = crs[w] & (start > w * 64 ? ~uint64_t{0} << (start - w * 64) : ~uint64_t{0});
  }
  *start_at = start;
  return lines;
}
#endif

}  // namespace

TextReader::TextReader(InFile& file, SimdLevel level)
    : file_(file), buffer_(new char[kBufferSize]) {
#ifdef ZANTRIX_VECTOR_KERNELS
  if (level >= SimdLevel::kAvx2) crs_.reset(new uint64_t[kBufferSize / 64]);
#else
  (void)level;
#endif
}

bool TextReader::Fill() {
  if (text_ended_) return false;
  if (pos_ < end_) return true;
  if (file_ended_ || !status_.ok()) return false;
  size_t got = 0;
  status_ = file_.Read(buffer_.get(), kBufferSize, &got);
  pos_ = 0;
  end_ = status_.ok() ? got : 0;
  if (end_ == 0) file_ended_ = true;
#ifdef ZANTRIX_VECTOR_KERNELS
  if (crs_) {
    bool lone = false;
    first_lone_ = end_;
    ctrl_z_ = ScanBlockAvx2(buffer_.get(), end_, last_byte_, crs_.get(), &lone, &first_lone_);
    lone_known_ = true;
    lone_lf_seen_ = lone_lf_seen_ || lone;
    if (end_ > 0) last_byte_ = buffer_[end_ - 1];
    return end_ > 0;
  }
#endif
  // Text almost never holds a Ctrl-Z: looking for it once per block rather than once
  // per line saves a call on every line.
  const void* ctrl_z = std::memchr(buffer_.get(), kCtrlZ, end_);
  ctrl_z_ = ctrl_z ? static_cast<size_t>(static_cast<const char*>(ctrl_z) - buffer_.get()) : end_;
  lone_known_ = false;
  // Only the text counts, up to a Ctrl-Z; once a lone LF is seen, nothing is looked at.
  if (!lone_lf_seen_) lone_lf_seen_ = HasLoneLineFeed(buffer_.get(), ctrl_z_, last_byte_);
  if (end_ > 0) last_byte_ = buffer_[end_ - 1];
  return end_ > 0;
}

bool TextReader::AtEndOfBlock() {
  if (!Fill()) return true;
  if (buffer_[pos_] == kCtrlZ) {
    text_ended_ = true;
    return true;
  }
  return false;
}

TextReader::WholeLines TextReader::FrontLines(size_t max) {
  WholeLines run;
  if (!lone_known_ || first_lone_ < pos_) {
    // Looked for from the front line on: the line path has taken the lines up to
    // here, the last one found before among them. An LF at the front of a line is a
    // lone one, since the reader takes the LF of a line's end with its CR.
    first_lone_ = pos_ + FindLoneLineEnd(buffer_.get() + pos_, ctrl_z_ - pos_, 0);
    lone_known_ = true;
  }
  if (text_ended_ || first_lone_ <= pos_) return run;
  // Every line of the run ends with its CR LF at or before limit.
  const size_t limit = first_lone_ - pos_ < max ? first_lone_ : pos_ + max;
  size_t start = pos_;
  if (!crs_) {
    for (;;) {
      const size_t look = std::min(limit - start, WorkLine::kCapacity + 1);
      const void* found = std::memchr(buffer_.get() + start, kCR, look);
      if (found == nullptr) break;
      const size_t cr = static_cast<size_t>(static_cast<const char*>(found) - buffer_.get());
      if (cr + 2 > limit) break;
      start = cr + 2;
      ++run.lines;
    }
    run.bytes = start - pos_;
    return run;
  }
#ifdef ZANTRIX_VECTOR_KERNELS
  run.lines = CountWholeLines(crs_.get(), limit, &start);
#endif
  run.bytes = start - pos_;
  return run;
}

void TextReader::ReadLine(WorkLine* line) {
  ++lines_read_;
  // Nearly every line stands whole in the block, its CR before any Ctrl-Z and the
  // byte behind its CR in the block too: such a line is taken in one step.
  if (!text_ended_ && pos_ < end_) {
    const char* start = buffer_.get() + pos_;
    const size_t text = ctrl_z_ - pos_;  // ctrl_z_ >= pos_ while the text goes on
    const size_t look = text < WorkLine::kCapacity + 1 ? text : WorkLine::kCapacity + 1;
    const size_t length = FindCr(look);
    if (length != kNoCr && length + 1 < end_ - pos_) {
      CopyLineBytes(line->data(), start, length);
      pos_ += length + 1;
      if (buffer_[pos_] == kLF) ++pos_;
      line->SetSize(length);
      return;
    }
  }
  size_t length = 0;
  bool cut = false;
  // The hot path of the text engine: whole runs of ordinary characters are found
  // with memchr and copied at once, never byte by byte.
  while (Fill()) {
    const char* start = buffer_.get() + pos_;
    size_t avail = end_ - pos_;
    const char* cr = static_cast<const char*>(std::memchr(start, kCR, avail));
    size_t run = cr ? static_cast<size_t>(cr - start) : avail;
    const bool ctrl_z = ctrl_z_ < pos_ + run;
    if (ctrl_z) run = ctrl_z_ - pos_;
    size_t take = 0;
    if (length < WorkLine::kCapacity) {
      take = run < WorkLine::kCapacity - length ? run : WorkLine::kCapacity - length;
      CopyLineBytes(line->data() + length, start, take);
      length += take;
    }
    cut = cut || take < run;
    pos_ += run;
    if (ctrl_z) {
      text_ended_ = true;  // nothing behind the Ctrl-Z is read
      break;
    }
    if (cr) {
      ++pos_;
      if (Fill() && buffer_[pos_] == kLF) ++pos_;
      break;
    }
  }
  if (cut && lines_cut_++ == 0) first_cut_line_ = lines_read_;
  line->SetSize(length);
}

}  // namespace zantrix
