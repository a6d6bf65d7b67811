#include "read/group_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hitsweep {

using detail::LoadWord;
using detail::LowBytes;

namespace {

std::uint64_t Mix(std::uint64_t x) {
  x *= 0x9e3779b97f4a7c15u;
  return x ^ (x >> 29);
}

// Texts of an InputText (with readable padding after them) hashed eight bytes at a time.
std::uint64_t HashText(std::string_view text, std::uint64_t h) {
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) h = Mix(h ^ LoadWord(p));
  return Mix(h ^ LowBytes(LoadWord(p), n) ^ (std::uint64_t{text.size()} << 56));
}

// Equality of two texts of an InputText; short ones are compared as one masked word.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() < 8) return LowBytes(LoadWord(a.data()) ^ LoadWord(b.data()), a.size()) == 0;
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Zeroes a table just made by writing it. Its pages are zero already, but a page whose first touch
// is a read is mapped to the system's shared page of zeros, and the write after it replaces that
// mapping with a flush of the TLB of every thread of the run; written first, a page takes one
// fault and no flush. Where groups are many, each part's tables grow often.
template <typename T>
void WriteZeros(BigArray<T>& table) {
  std::memset(static_cast<void*>(table.data()), 0, table.size() * sizeof(T));
}

}  // namespace

std::uint64_t GroupIndex::HashTexts(std::string_view sequence, std::string_view orientation) {
  return HashText(orientation, HashText(sequence, 0x1234567u));
}

bool GroupIndex::Init() {
  // Every recent pair starts empty.
  most_recent_pairs_ = limits::kRecentPairs;
  while (most_recent_pairs_ * 2 * sizeof(RecentPair) <= input_size_ / 8) most_recent_pairs_ *= 2;
  if (!recent_.resize(limits::kRecentPairs)) return false;
  WriteZeros(recent_);
  return Resize(limits::kFirstSlots);
}

void GroupIndex::GrowRecent() {
  // The pairs kept so far are dropped, not moved: they are found again in the slots and kept anew.
  BigArray<RecentPair> grown;
  if (!grown.resize(recent_.size() * 2)) return;
  WriteZeros(grown);
  recent_ = std::move(grown);
}

bool GroupIndex::Same(GroupText group, std::string_view sequence,
                      std::string_view orientation) const {
  const char* const known = input_ + group.sequence_at;
  if (group.sequence_length != GroupText::kLongLength) {
    if (!SameText({known, group.sequence_length}, sequence)) return false;
  } else if (sequence.size() < GroupText::kLongLength ||
             !SameText(SequenceOf(input_, group), sequence)) {
    return false;
  }
  if (by_sequence_) return true;
  // The orientation is the next word.
  const char* const known_orientation = SkipSpace(known + sequence.size());
  return SameText({known_orientation, WordLength(known_orientation)}, orientation);
}

std::uint32_t GroupIndex::Search(std::string_view sequence, std::string_view orientation,
                                 const Lookup& lookup) {
  const std::uint32_t hash = HashOf(lookup);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot slot = slots_[i];
    if (slot.id_plus_one == 0) break;
    if (slot.hash != hash) continue;
    const std::uint32_t id = slot.id_plus_one - 1;
    if (Same(texts_[id], sequence, orientation)) {
      ++found_again_;
      Remember(lookup, id);
      KeepRecent(lookup, id);
      return id;
    }
  }
  if (texts_.size() >= kMostGroups) return kTooMany;
  const auto id = static_cast<std::uint32_t>(texts_.size());
  if (texts_.size() == texts_.capacity() &&
      !texts_.reserve(std::max<std::size_t>(texts_.capacity() * 2, limits::kFirstSlots))) {
    return kOutOfMemory;
  }
  if ((texts_.size() + 1) * 4 > slots_.size() * 3 && !Resize(slots_.size() * 2)) {
    return kOutOfMemory;
  }
  GroupText text;
  text.sequence_at = static_cast<std::uint64_t>(sequence.data() - input_);
  text.sequence_length = std::min<std::uint64_t>(sequence.size(), GroupText::kLongLength);
  texts_.push_back(text);
  // Grown only where groups come back: with a group for every hit, a large table would be
  // written all over and never read. Only a help: where memory is short it stays as it is.
  if (texts_.size() > recent_.size() && found_again_ > texts_.size() &&
      recent_.size() < most_recent_pairs_) {
    GrowRecent();
  }
  Place(Slot{hash, id + 1});
  Remember(lookup, id);
  KeepRecent(lookup, id);
  return id;
}

void GroupIndex::KeepRecent(const Lookup& lookup, std::uint32_t id) {
  if (!lookup.short_pair) return;
  RecentPair& recent = recent_[RecentOf(lookup)];
  std::memcpy(recent.key, lookup.key, sizeof recent.key);
  recent.id_plus_one = id + 1;
}

void GroupIndex::Place(Slot slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
  slots_[i] = slot;
}

bool GroupIndex::Resize(std::size_t capacity) {
  BigArray<Slot> old = std::move(slots_);
  slots_ = BigArray<Slot>{};
  // Every slot starts empty.
  if (!slots_.resize(capacity)) {
    slots_ = std::move(old);
    return false;
  }
  WriteZeros(slots_);
  for (const Slot& slot : old) {
    if (slot.id_plus_one != 0) Place(slot);
  }
  return true;
}

PageBlock GroupIndex::ReleaseSlots() { return std::move(slots_).TakeBlock(); }

}  // namespace hitsweep
