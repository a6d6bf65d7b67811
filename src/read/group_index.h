// Group index: the number of the group of each (sequence, orientation) pair, groups numbered in
// the order they are first seen. Hand-written: absl::flat_hash_map was measured against it, slower
// and larger with many groups (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/memory.h"
#include "base/thresholds.h"
#include "hits/look_ahead.h"
#include "hits/table.h"
#include "hits/words.h"

namespace hitsweep {

// Finds the group of a (sequence, orientation) pair, or adds it. Open addressing over slots of
// eight bytes (32 bits of the pair's hash, which also give its home slot, and the group's
// number), linear probing, at most three quarters full; a slot whose hash matches is confirmed
// against the group's texts in the input. The texts live in the input, so a lookup allocates
// nothing. An index by sequence alone takes the pairs with an empty orientation, and tells groups
// apart by their sequences.
class GroupIndex {
 public:
  // Find's answers that are not a group number.
  static constexpr std::uint32_t kOutOfMemory = UINT32_MAX;
  static constexpr std::uint32_t kTooMany = UINT32_MAX - 1;
  // The most groups an index numbers: three quarters of the most slots 32 bits of hash can home.
  static constexpr std::uint32_t kMostGroups = std::uint32_t{3} << 30;

  // The lengths of the two texts and the first 6 bytes of the orientation, then the first 16
  // bytes of the sequence, zero-filled. Equal pairs have equal keys; when the sequence has at
  // most 16 bytes and the orientation at most 6, the pair is short and equal keys mean equal
  // pairs. The lengths in the key tell "ab"+"c" from "a"+"bc".
  struct Lookup {
    std::uint64_t key[3];
    std::uint64_t hash;
    bool short_pair;
  };

  // Texts of an InputText: reads 16 bytes from the start of each.
  static Lookup Prepare(std::string_view sequence, std::string_view orientation) {
    using detail::LoadWord;
    using detail::LowBytes;
    Lookup lookup;
    const std::size_t s = sequence.size();
    const std::size_t o = orientation.size();
    lookup.short_pair = s <= 16 && o <= 6;
    lookup.key[0] = std::min<std::size_t>(s, 255) | (std::min<std::size_t>(o, 255) << 8) |
                    (LowBytes(LoadWord(orientation.data()), std::min<std::size_t>(o, 6)) << 16);
    lookup.key[1] = LowBytes(LoadWord(sequence.data()), std::min<std::size_t>(s, 8));
    lookup.key[2] = LowBytes(LoadWord(sequence.data() + 8),
                             std::min<std::size_t>(s, 16) - std::min<std::size_t>(s, 8));
    lookup.hash = lookup.short_pair ? HashKey(lookup.key) : HashTexts(sequence, orientation);
    return lookup;
  }

  // An index over the texts of `input`. Returns false from Init when memory runs out.
  explicit GroupIndex(std::string_view input, bool by_sequence = false)
      : input_(input.data()), input_size_(input.size()), by_sequence_(by_sequence) {}
  bool Init();

  // Starts fetching the slot where the search begins, so that the work done until Find is called
  // hides the wait for memory.
  void Prefetch(const Lookup& lookup) const {
    if (lookup.short_pair) FetchToRead(&recent_[RecentOf(lookup)]);
    FetchToRead(&slots_[HashOf(lookup) & (slots_.size() - 1)]);
  }

  // Returns the group's number, or kOutOfMemory or kTooMany when a new group cannot be added.
  // `lookup` is Prepare's for the pair, whose texts lie in the input.
  std::uint32_t Find(std::string_view sequence, std::string_view orientation,
                     const Lookup& lookup) {
    // Records of one group often come together.
    if (SameKey(lookup.key, last_key_) &&
        (lookup.short_pair || Same(texts_[last_], sequence, orientation))) {
      return last_;
    }
    // A short pair is its key: a pair seen lately is found without reading the input.
    if (lookup.short_pair) {
      const RecentPair& recent = recent_[RecentOf(lookup)];
      if (recent.id_plus_one != 0 && SameKey(recent.key, lookup.key)) {
        Remember(lookup, recent.id_plus_one - 1);
        return last_;
      }
    }
    return Search(sequence, orientation, lookup);
  }

  // The texts of the groups, by number.
  BigArray<GroupText>& texts() { return texts_; }

  // Gives up the slots, returning their memory; only texts() is of use afterwards.
  PageBlock ReleaseSlots();

 private:
  struct Slot {
    std::uint32_t hash;
    std::uint32_t id_plus_one;  // 0: empty
  };
  // A short pair found lately, kept where the low bits of its hash say.
  struct RecentPair {
    std::uint64_t key[3];
    std::uint32_t id_plus_one;  // 0: empty
    std::uint32_t unused;
  };
  static_assert((limits::kRecentPairs & (limits::kRecentPairs - 1)) == 0, "a power of two");
  // Each part's index begins below the size that has a mapping of its own: a text read within a
  // limit has many parts, and each mapping is faulted in and, when the part is done, unmapped,
  // which stops every thread of the run to drop it from their TLBs.
  static_assert(limits::kRecentPairs * sizeof(RecentPair) < limits::kOwnMapping);
  std::size_t RecentOf(const Lookup& lookup) const { return lookup.hash & (recent_.size() - 1); }

  static std::uint32_t HashOf(const Lookup& lookup) {
    return static_cast<std::uint32_t>(lookup.hash >> 32);
  }

  static std::uint64_t HashKey(const std::uint64_t* key) {
    std::uint64_t h = (key[0] * 0x9e3779b97f4a7c15u) ^ (key[1] * 0xc2b2ae3d27d4eb4fu) ^
                      (key[2] * 0x165667b19e3779f9u);
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93u;
    return h ^ (h >> 32);
  }
  static std::uint64_t HashTexts(std::string_view sequence, std::string_view orientation);

  // Three word comparisons, where a call to memcmp would cost more than the comparison.
  static bool SameKey(const std::uint64_t* a, const std::uint64_t* b) {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2])) == 0;
  }

  bool Same(GroupText group, std::string_view sequence, std::string_view orientation) const;
  std::uint32_t Search(std::string_view sequence, std::string_view orientation,
                       const Lookup& lookup);
  void Remember(const Lookup& lookup, std::uint32_t id) {
    std::memcpy(last_key_, lookup.key, sizeof last_key_);
    last_ = id;
  }
  void KeepRecent(const Lookup& lookup, std::uint32_t id);
  void Place(Slot slot);
  bool Resize(std::size_t capacity);

  // Doubles the recent pairs' table, or leaves it as it is when memory is short.
  void GrowRecent();

  const char* input_;
  std::size_t input_size_;
  bool by_sequence_;
  BigArray<Slot> slots_;  // a power of two of them
  BigArray<GroupText> texts_;
  // As many entries as the groups, up to an eighth of a byte for each byte of the input, where
  // groups come back: most lookups then end here instead of in the input.
  BigArray<RecentPair> recent_;
  std::size_t most_recent_pairs_ = 0;
  // Lookups that found a group already numbered, in the slots.
  std::size_t found_again_ = 0;
  // The key of the previous record, whose group is `last_`. All zero before the first record: no
  // pair has an empty sequence.
  std::uint64_t last_key_[3] = {0, 0, 0};
  std::uint32_t last_ = 0;
};

}  // namespace hitsweep
