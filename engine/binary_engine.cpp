#include "engine/binary_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/pair_table.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "console/messages.h"
#include "platform/memory_reservation.h"
#include "platform/platform.h"

namespace zantrix {
namespace {

constexpr int32_t Overlap = BufferSizes::kOverlap;
constexpr int32_t MinBufSize = BufferSizes::kMinBufSize;
constexpr int32_t kLargestBufSize = 32768;

// Both buffers together: the input window and the output buffer.
constexpr int64_t BuffersBytes(int64_t buf_size) { return 3 * Overlap + 2 * buf_size; }

// Bytes of slack behind both buffers, so that short copies and compares can move a
// fixed 16 bytes without a length test; the slack never holds data of the copy.
constexpr int32_t kSlack = 16;

// Positions looked at by one start scan; the input window has one more byte than
// that of slack behind it, so that a scan may start at any position of the data.
constexpr int32_t kScanWidth = 64;
constexpr int32_t kInSlack = kScanWidth + kSlack;

// One entry that can win somewhere, as the copy loop looks at it.
struct Candidate {
  uint64_t head;       // the first (up to) 8 search bytes, folded when case is ignored
  uint64_t head_mask;  // the bytes of head that count
  const uint8_t* search;
  const uint8_t* replacement;  // padded by kSlack bytes
  int32_t search_len;
  int32_t replacement_len;
};

inline unsigned Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The table arranged for the copy loop. A byte that can start no entry is copied
// without touching the table at all. At a byte that can, the next byte picks the
// list of the only entries that can match there: those whose first two bytes are
// these two, in table order, and last the first one-byte entry of the first byte,
// which matches wherever that byte stands, so no later entry behind it can win. A
// large table therefore costs little more than a small one.
class EntryIndex {
 public:
  EntryIndex(const PairTable& table, bool ignore_case);
  // The candidates point into the index's own strings.
  EntryIndex(const EntryIndex&) = delete;
  EntryIndex& operator=(const EntryIndex&) = delete;

  // The first position in [p, end) holding a byte that can start an entry, or end.
  int32_t FindStart(const uint8_t* buf, int32_t p, int32_t end) const {
    if (single_start_ >= 0) {
      const void* hit = std::memchr(buf + p, single_start_, static_cast<size_t>(end - p));
      return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - buf) : end;
    }
    while (end - p >= 4 &&
           !(start_[buf[p]] | start_[buf[p + 1]] | start_[buf[p + 2]] | start_[buf[p + 3]])) {
      p += 4;
    }
    while (p < end && !start_[buf[p]]) ++p;
    return p;
  }

  // One bit per position of [p, p + kScanWidth): set where the byte and the one
  // behind it can begin an entry. Built without a branch, so that how densely the
  // starts stand costs no guessing; a byte behind the data is slack or stale, and a
  // false start there only costs a Match, which knows where the data ends (no entry
  // of two bytes or more can match at the last byte anyway).
  uint64_t StartMask(const uint8_t* at) const {
    uint64_t mask = 0;
    for (int32_t i = 0; i < kScanWidth; ++i) {
      const unsigned key = Load16(at + i);
      mask |= ((pair_start_[key >> 6] >> (key & 63)) & 1u) << i;
    }
    return mask;
  }
  bool SingleStart() const { return single_start_ >= 0; }

  // The first entry in table order whose search bytes stand at p, none running past
  // data_end, or nullptr. REQUIRES: p < data_end; kSlack readable bytes behind
  // data_end.
  const Candidate* Match(const uint8_t* buf, int32_t p, int32_t data_end) const {
    if (p + 1 == data_end) return lone_[buf[p]];
    const unsigned list = pair_list_[static_cast<unsigned>(buf[p]) << 8 | buf[p + 1]];
    const Candidate* c = items_.data() + list_begin_[list];
    const Candidate* const last = items_.data() + list_begin_[list + 1];
    const uint8_t* at = buf + p;
    const int32_t room = data_end - p;
    if (!ignore_case_) {
      for (; c != last; ++c) {
        if ((Load64(at) & c->head_mask) == c->head && c->search_len <= room &&
            (c->search_len <= 8 || std::memcmp(at + 8, c->search + 8,
                                               static_cast<size_t>(c->search_len - 8)) == 0)) {
          return c;
        }
      }
      return nullptr;
    }
    for (; c != last; ++c) {
      if (c->search_len <= room && SameFolded(at, *c)) return c;
    }
    return nullptr;
  }

 private:
  bool SameFolded(const uint8_t* at, const Candidate& c) const {
    for (int32_t k = 0; k < c.search_len; ++k) {
      if (fold_[at[k]] != c.search[k]) return false;
    }
    return true;
  }
  Candidate MakeCandidate(int index) const;
  void AddList(const std::vector<int>& entries);

  bool ignore_case_;
  std::array<uint8_t, 256> fold_;      // UpCaseChar when case is ignored, else the byte itself
  std::vector<std::string> folded_;    // the search strings as compared
  std::vector<uint8_t> replacements_;  // every replacement, with slack behind
  std::vector<size_t> replacement_at_;
  std::vector<Candidate> items_;       // the lists, one after the other
  std::vector<uint32_t> list_begin_;   // list -> its first item; list 0 is empty
  std::vector<uint16_t> pair_list_;    // raw byte pair -> list
  const Candidate* lone_[256] = {};    // raw byte -> its first one-byte entry
  bool start_[256] = {};               // raw byte -> some entry starts with it
  // Raw byte pair, as one 16-bit load reads it, -> its list is not empty.
  std::array<uint64_t, 1024> pair_start_{};
  int single_start_ = -1;              // the only start byte, when there is just one
};

Candidate EntryIndex::MakeCandidate(int index) const {
  const std::string& search = folded_[static_cast<size_t>(index)];
  Candidate c{};
  c.search = reinterpret_cast<const uint8_t*>(search.data());
  c.search_len = static_cast<int32_t>(search.size());
  for (size_t k = 0; k < search.size() && k < 8; ++k) {
    c.head |= uint64_t{static_cast<uint8_t>(search[k])} << (8 * k);
    c.head_mask |= uint64_t{0xFF} << (8 * k);
  }
  c.replacement = replacements_.data() + replacement_at_[static_cast<size_t>(index)];
  c.replacement_len = static_cast<int32_t>(replacement_at_[static_cast<size_t>(index) + 1] -
                                           replacement_at_[static_cast<size_t>(index)]);
  return c;
}

void EntryIndex::AddList(const std::vector<int>& entries) {
  for (int i : entries) items_.push_back(MakeCandidate(i));
  list_begin_.push_back(static_cast<uint32_t>(items_.size()));
}

EntryIndex::EntryIndex(const PairTable& table, bool ignore_case)
    : ignore_case_(ignore_case), list_begin_{0, 0}, pair_list_(65536, 0) {
  for (int b = 0; b < 256; ++b) {
    const auto raw = static_cast<uint8_t>(b);
    fold_[static_cast<size_t>(b)] = ignore_case ? UpCaseChar(raw) : raw;
  }
  const int count = table.PairCount();
  replacement_at_.push_back(0);
  for (int i = 0; i < count; ++i) {
    const ReplacementPair& pair = table.Pair(i);
    folded_.push_back(ignore_case ? UpCaseStr(pair.search) : pair.search);
    replacements_.insert(replacements_.end(), pair.replacement.begin(), pair.replacement.end());
    replacement_at_.push_back(replacements_.size());
  }
  replacements_.resize(replacements_.size() + kSlack, 0);

  // Folded first byte -> its first one-byte entry; folded pair -> the longer entries
  // that start with it and stand before that one-byte entry, in table order.
  std::vector<int> lone(256, -1);
  std::vector<std::pair<unsigned, int>> by_pair;  // (folded pair, entry)
  for (int i = 0; i < count; ++i) {
    const std::string& s = folded_[static_cast<size_t>(i)];
    if (s.empty()) continue;  // never matches
    const auto f0 = static_cast<uint8_t>(s[0]);
    if (lone[f0] >= 0) continue;  // shadowed
    if (s.size() == 1) {
      lone[f0] = i;
    } else {
      by_pair.emplace_back(static_cast<unsigned>(f0) << 8 | static_cast<uint8_t>(s[1]), i);
    }
  }
  // Grouped by pair; the stable sort keeps table order inside each group.
  std::stable_sort(by_pair.begin(), by_pair.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  items_.reserve(static_cast<size_t>(2 * count + 256));  // candidates must not move
  std::vector<uint16_t> lone_list(256, 0);
  for (int f0 = 0; f0 < 256; ++f0) {
    if (lone[static_cast<size_t>(f0)] < 0) continue;
    lone_list[static_cast<size_t>(f0)] = static_cast<uint16_t>(list_begin_.size() - 1);
    AddList({lone[static_cast<size_t>(f0)]});
  }
  std::vector<uint16_t> folded_list(65536, 0);
  for (size_t g = 0; g < by_pair.size();) {
    const unsigned key = by_pair[g].first;
    std::vector<int> entries;
    for (; g < by_pair.size() && by_pair[g].first == key; ++g) entries.push_back(by_pair[g].second);
    if (lone[key >> 8] >= 0) entries.push_back(lone[key >> 8]);
    folded_list[key] = static_cast<uint16_t>(list_begin_.size() - 1);
    AddList(entries);
  }
  for (int b0 = 0; b0 < 256; ++b0) {
    const uint8_t f0 = fold_[static_cast<size_t>(b0)];
    if (lone[f0] >= 0) lone_[b0] = &items_[list_begin_[lone_list[f0]]];
    for (int b1 = 0; b1 < 256; ++b1) {
      const size_t key = static_cast<size_t>(f0) << 8 | fold_[static_cast<size_t>(b1)];
      const uint16_t list = folded_list[key] ? folded_list[key] : lone_list[f0];
      const size_t raw = static_cast<size_t>(b0) << 8 | static_cast<size_t>(b1);
      pair_list_[raw] = list;
      if (list) {
        start_[b0] = true;
        const uint8_t bytes[2] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1)};
        const unsigned loaded = Load16(bytes);
        pair_start_[loaded >> 6] |= uint64_t{1} << (loaded & 63);
      }
    }
  }
  int starts = 0;
  for (int b = 0; b < 256; ++b) {
    if (!start_[b]) continue;
    ++starts;
    single_start_ = b;
  }
  if (starts != 1) single_start_ = -1;
}


// The copy loop's state; the names are those of the design.
struct BinaryCopy {
  explicit BinaryCopy(const BufferSizes& sizes)
      : BufSize(sizes.buf_size),
        ReadChunk(sizes.read_chunk),
        InBufSize(sizes.in_buf_size),
        InBuf(new uint8_t[static_cast<size_t>(sizes.in_buf_size + kInSlack)]()),
        OutBuf(new uint8_t[static_cast<size_t>(sizes.read_chunk + kSlack)]()) {}

  const int32_t BufSize;
  const int32_t ReadChunk;
  const int32_t InBufSize;
  std::unique_ptr<uint8_t[]> InBuf;
  std::unique_ptr<uint8_t[]> OutBuf;
  int32_t InPos = Overlap;
  int32_t OutPos = 0;
  int32_t LastRead = 0;
  int32_t DataEnd = Overlap;
  bool InputEnded = false;
};

void ReadChunkAtOverlap(const BinaryJob& job, BinaryCopy& b) {
  size_t got = 0;
  Status read = job.input.Read(reinterpret_cast<char*>(b.InBuf.get() + Overlap),
                                static_cast<size_t>(b.ReadChunk), &got);
  if (!read.ok()) job.console.Fatal(ExitCode::kInputFailed, read.message());
  b.LastRead = static_cast<int32_t>(got);
  if (b.LastRead < b.ReadChunk) b.InputEnded = true;
  b.DataEnd = Overlap + b.LastRead;
}

void WriteOutBuf(const BinaryJob& job, BinaryCopy& b) {
  if (b.OutPos == 0) return;  // the final remainder may be nothing
  Status written = job.output.Write(reinterpret_cast<const char*>(b.OutBuf.get()),
                                     static_cast<size_t>(b.OutPos));
  if (!written.ok()) job.console.Fatal(ExitCode::kOutputFailed, written.message());
  job.counters.bytes_written += b.OutPos;
  b.OutPos = 0;
}

// The unprocessed tail (fewer than Overlap bytes) moves down to end at Overlap, right
// in front of the next chunk, so that matching goes on without a gap.
void Refill(const BinaryJob& job, BinaryCopy& b) {
  std::memmove(b.InBuf.get() + (b.InPos - b.ReadChunk), b.InBuf.get() + b.InPos,
               static_cast<size_t>(b.InBufSize - b.InPos));
  b.InPos -= b.ReadChunk;
  ReadChunkAtOverlap(job, b);
}

// Up to 16 bytes by a fixed-size copy, which compiles to two moves; the slack behind
// both buffers and behind the replacements makes the excess harmless.
inline void CopyShort(uint8_t* to, const uint8_t* from, int32_t n) {
  if (n <= kSlack) {
    std::memcpy(to, from, kSlack);
  } else {
    std::memcpy(to, from, static_cast<size_t>(n));
  }
}

// The hot loop, kept in one piece for speed (bench/binary_bench.sh measures it).
// Bytes that can start no entry are copied in runs, and a run stops exactly where
// the byte-at-a-time rule would flush (OutPos reaching BufSize), refill (InPos
// passing ReadChunk) or finish. So the blocks written, the refills, the matches and
// the counters are those of the rule, step for step. The Esc poll runs at each of
// those points, when the step-by-step loop would poll as well, rather than after
// every single step: a waiting key is seen within one buffer's worth of work, and
// a stop still leaves exactly the blocks flushed so far.
OutcomeCode CopyBytes(const BinaryJob& job, BinaryCopy& b, const EntryIndex& index) {
  uint8_t* const in = b.InBuf.get();
  uint8_t* const out = b.OutBuf.get();
  int64_t replaced = 0;
  const bool single = index.SingleStart();
  for (;;) {
    const int32_t in_limit = b.InputEnded ? b.DataEnd : b.ReadChunk + 1;
    int32_t InPos = b.InPos;
    int32_t OutPos = b.OutPos;
    int32_t scan_at = InPos - kScanWidth;  // no scan yet since the window last changed
    uint64_t scan = 0;
    for (;;) {
      const int32_t end = InPos + std::min(in_limit - InPos, b.BufSize - OutPos);
      if (end <= InPos) break;  // a flush, a refill or the finish is due
      int32_t p = InPos;
      const Candidate* hit = nullptr;
      if (single) {
        while ((p = index.FindStart(in, p, end)) < end) {
          hit = index.Match(in, p, b.DataEnd);
          if (hit) break;
          ++p;
        }
      } else {
        // The start bits of one scan serve every position it covers, until the
        // input window changes at the next refill.
        for (;;) {
          if (p - scan_at >= kScanWidth) {
            scan_at = p;
            scan = index.StartMask(in + p);
          }
          const uint64_t ahead = scan >> (p - scan_at);
          if (ahead == 0) {
            p = scan_at + kScanWidth;
            if (p >= end) {
              p = end;
              break;
            }
            continue;
          }
          p += std::countr_zero(ahead);
          if (p >= end) {
            p = end;
            break;
          }
          hit = index.Match(in, p, b.DataEnd);
          if (hit) break;
          ++p;
        }
      }
      CopyShort(out + OutPos, in + InPos, p - InPos);
      OutPos += p - InPos;
      InPos = p;
      if (!hit) break;
      CopyShort(out + OutPos, hit->replacement, hit->replacement_len);
      OutPos += hit->replacement_len;
      InPos += hit->search_len;
      ++replaced;
    }
    b.InPos = InPos;
    b.OutPos = OutPos;
    job.counters.replaced += replaced;
    replaced = 0;
    if (b.OutPos >= b.BufSize) WriteOutBuf(job, b);
    if (!b.InputEnded && b.InPos > b.ReadChunk) Refill(job, b);
    if (job.console.EscapeCheck()) return OutcomeCode::kStopped;
    if (b.InputEnded && b.InPos == b.DataEnd) {
      WriteOutBuf(job, b);
      return OutcomeCode::kFinished;
    }
  }
}

}  // namespace

BufferSizes SizeBuffers(Platform& platform, Console& console, bool binary_mode) {
  BufferSizes sizes;
  sizes.buf_size = kLargestBufSize;
  while (platform.MemoryBudget() < BuffersBytes(sizes.buf_size) &&
         sizes.buf_size >= MinBufSize) {
    sizes.buf_size /= 2;
  }
  if (sizes.buf_size < MinBufSize) console.Fatal(ExitCode::kNotEnoughMemory);
  sizes.read_chunk = sizes.buf_size + Overlap;
  sizes.in_buf_size = sizes.buf_size + 2 * Overlap;
  if (binary_mode) {
    ReportFacts facts;
    facts.buf_size = sizes.buf_size;
    Report(console, ReportCode::kBufferSize, facts);
  }
  return sizes;
}

OutcomeCode ProcessBinaryFile(const BinaryJob& job) {
  const BufferSizes& sizes = job.sizes;
  // The two buffers' bytes are taken from the memory budget for the time of the copy.
  MemoryReservation reservation(job.platform,
                                static_cast<size_t>(BuffersBytes(sizes.buf_size)));
  if (!reservation.ok()) {
    job.console.Fatal(ExitCode::kOutOfMemory, "out of memory for the copy buffers");
  }
  BinaryCopy copy(sizes);
  const EntryIndex index(job.table, job.ignore_case);
  ReadChunkAtOverlap(job, copy);
  return CopyBytes(job, copy, index);
}

}  // namespace zantrix
