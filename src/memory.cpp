#include "memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

// Under AddressSanitizer the blocks come from malloc at their exact size, so that any access past
// the end of a block is reported instead of landing in the rest of a page.
#if defined(__SANITIZE_ADDRESS__)
#define HITSWEEP_CHECKED_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HITSWEEP_CHECKED_BLOCKS 1
#endif
#endif

namespace hitsweep {

#if defined(HITSWEEP_CHECKED_BLOCKS)

char* MapPages(std::size_t bytes) { return static_cast<char*>(std::calloc(bytes, 1)); }

void UnmapPages(char* block, std::size_t) { std::free(block); }

bool PageBlock::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  void* grown = std::realloc(data_, bytes);
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  // New room reads as zero, as fresh pages do.
  std::memset(data_ + capacity_, 0, bytes - capacity_);
  capacity_ = bytes;
  return true;
}

#else

namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

char* MapPages(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Only advice: without huge pages everything works, a little slower.
  if (bytes >= kHugePage) (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return static_cast<char*>(block);
}

void UnmapPages(char* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, bytes);
}

bool PageBlock::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  const std::size_t size = RoundUp(bytes, bytes >= kHugePage ? kHugePage : kPage);
  char* block;
  if (data_ == nullptr) {
    block = MapPages(size);
    if (block == nullptr) return false;
  } else {
    void* moved = ::mremap(data_, capacity_, size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    block = static_cast<char*>(moved);
    if (size >= kHugePage) (void)::madvise(block, size, MADV_HUGEPAGE);
  }
  data_ = block;
  capacity_ = size;
  return true;
}

#endif

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PageBlock::Release() {
  UnmapPages(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace hitsweep
