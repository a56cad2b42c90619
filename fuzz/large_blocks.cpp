// The fuzz targets' operator new and delete. The address sanitizer's allocator maps
// every block of about 128 KiB or more afresh and unmaps it once it leaves the
// quarantine, so a whole run, which takes several such blocks (the text reader's
// block, the output buffer, the binary plan's table of byte pairs, the copies of a
// long input), spent more than half its time in page faults and in poisoning fresh
// shadow memory. Here a large block is made with room for the next power of two,
// and once freed it is kept, poisoned, and handed out again for a request of the
// same room and form in a later run (see NextRun); every other block goes straight
// to malloc and free.
//
// What the sanitizer checks still holds: the room past the size asked for is
// poisoned, and the sanitizer's redzone follows the room, so an overflow is
// reported; a kept block is poisoned, so a dangling pointer into it is reported; and
// each block carries a header, poisoned while the block is live, that records the
// form of new that made it and its size, so that a delete of the other form or of
// another size is reported here as the sanitizer would have reported it. The aligned
// forms are left to the sanitizer's own operators.
#include "fuzz/large_blocks.h"

#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

enum class Form : uint64_t { kScalar = 0x5343414c41520001u, kArray = 0x4152524159000002u };

struct alignas(16) Header {
  Form form;
  uint64_t size;  // asked for; the room is Room(size)
};
static_assert(sizeof(Header) == 16);

// From here up a block is kept: the blocks the sanitizer maps afresh, with room
// below for the ones just short of that.
constexpr size_t kLargeBlock = 64 * 1024;
constexpr int kMaxKept = 32;
constexpr size_t kMaxKeptBytes = size_t{64} << 20;
// The sanitizer fills this much of every new block with this byte, so that a read
// of bytes never written shows as such; a block handed out again gets the same.
constexpr size_t kFillSize = 4096;
constexpr unsigned char kFillByte = 0xbe;

struct Kept {
  Header* base;
  uint64_t room;
  Form form;
  uint64_t run;  // the run that freed it
};

// The bytes a block of this size is made with: a large one rounded up, so that the
// varying sizes of a growing string or of one input's copies find a kept block.
size_t Room(size_t size) { return size >= kLargeBlock ? std::bit_ceil(size) : size; }

std::mutex mutex;
Kept kept[kMaxKept];
int kept_count = 0;
size_t kept_bytes = 0;
uint64_t current_run = 0;

[[noreturn]] void Fail(const char* what, const void* p) {
  std::fprintf(stderr, "==large blocks== ERROR: %s at %p\n", what, p);
  std::abort();
}

void* User(Header* base) { return reinterpret_cast<unsigned char*>(base) + sizeof(Header); }

void* Allocate(size_t size, Form form) {
  const size_t room = Room(size);
  if (room < size) return nullptr;  // past the largest power of two
  Header* base = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (size >= kLargeBlock) {
      for (int i = 0; i < kept_count; ++i) {
        Kept& k = kept[i];
        if (k.room != room || k.form != form || k.run >= current_run) continue;
        base = k.base;
        kept_bytes -= room;
        k = kept[--kept_count];
        break;
      }
    }
  }
  const bool again = base != nullptr;
  if (!again) {
    void* raw = nullptr;
    if (posix_memalign(&raw, alignof(Header), sizeof(Header) + room) != 0) return nullptr;
    base = static_cast<Header*>(raw);
  }
  ASAN_UNPOISON_MEMORY_REGION(base, sizeof(Header) + size);
  *base = Header{form, size};
  ASAN_POISON_MEMORY_REGION(base, sizeof(Header));
  void* user = User(base);
  ASAN_POISON_MEMORY_REGION(static_cast<unsigned char*>(user) + size, room - size);
  if (again) std::memset(user, kFillByte, size < kFillSize ? size : kFillSize);
  return user;
}

void Free(void* user, Form form, const size_t* sized) {
  if (user == nullptr) return;
  auto* base = reinterpret_cast<Header*>(static_cast<unsigned char*>(user) - sizeof(Header));
  const std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < kept_count; ++i) {
    if (kept[i].base == base) Fail("attempting double-free of a kept block", user);
  }
  // Not a live block of ours: the sanitizer's free reports it (a double free, or a
  // pointer that no new returned).
  if (!__sanitizer_get_ownership(base)) {
    std::free(base);
    return;
  }
  ASAN_UNPOISON_MEMORY_REGION(base, sizeof(Header));
  const Header header = *base;
  if (header.form != form) {
    Fail(form == Form::kArray ? "alloc-dealloc-mismatch (operator new vs operator delete [])"
                              : "alloc-dealloc-mismatch (operator new [] vs operator delete)",
         user);
  }
  if (sized != nullptr && *sized != header.size) Fail("new-delete-type-mismatch", user);
  const size_t room = Room(header.size);
  if (header.size >= kLargeBlock && kept_count < kMaxKept && kept_bytes + room <= kMaxKeptBytes) {
    ASAN_POISON_MEMORY_REGION(base, sizeof(Header) + room);
    kept[kept_count++] = Kept{base, room, header.form, current_run};
    kept_bytes += room;
    return;
  }
  // The sanitizer poisons what it frees; the room behind the size is poisoned already.
  std::free(base);
}

void* AllocateOrThrow(size_t size, Form form) {
  void* p = Allocate(size, form);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace zantrix::fuzz {

void NextRun() {
  const std::lock_guard<std::mutex> lock(mutex);
  ++current_run;
}

}  // namespace zantrix::fuzz

void* operator new(size_t size) { return AllocateOrThrow(size, Form::kScalar); }
void* operator new[](size_t size) { return AllocateOrThrow(size, Form::kArray); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, Form::kScalar);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, Form::kArray);
}
void operator delete(void* p) noexcept { Free(p, Form::kScalar, nullptr); }
void operator delete[](void* p) noexcept { Free(p, Form::kArray, nullptr); }
void operator delete(void* p, size_t size) noexcept { Free(p, Form::kScalar, &size); }
void operator delete[](void* p, size_t size) noexcept { Free(p, Form::kArray, &size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p, Form::kScalar, nullptr); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Free(p, Form::kArray, nullptr);
}
