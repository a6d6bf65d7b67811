#include "memory.h"

#include <sys/mman.h>

namespace hitsweep {

namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool PageBlock::Reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  const std::size_t size = RoundUp(bytes, bytes >= kHugePage ? kHugePage : kPage);
  void* block;
  if (data_ == nullptr) {
    block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  } else {
    block = ::mremap(data_, capacity_, size, MREMAP_MAYMOVE);
  }
  if (block == MAP_FAILED) return false;
  // Only advice: without huge pages everything works, a little slower.
  if (size >= kHugePage) (void)::madvise(block, size, MADV_HUGEPAGE);
  data_ = static_cast<char*>(block);
  capacity_ = size;
  return true;
}

void PageBlock::Release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace hitsweep
