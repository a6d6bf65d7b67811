// Record view: how a stored hit leads back to its record in the input, and how its `end`, its
// value and its texts are found there, the records fetched ahead of their use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fields.h"
#include "group_layout.h"
#include "hit.h"
#include "look_ahead.h"
#include "thresholds.h"

namespace hitsweep {

// The hit stored for the record at offset `record_at` of the input, whose start is `start` and
// whose `end` text of `end_length` digits begins `end_gap` bytes after the record's first byte.
// `tabbed_value` is the length of the record's value when its fields are separated by single
// tabs and its coordinates have no leading zeros, 0 otherwise; `value_in_report_form` says
// whether the value is written the way the report writes it. Where `end` or the value lies out
// of the hit's reach, the hit says so and the record is split again when they are wanted.
inline Hit PackHit(std::uint64_t start, std::uint64_t record_at, std::uint64_t end_gap,
                   std::uint64_t end_length, std::uint64_t tabbed_value,
                   bool value_in_report_form) {
  // The hit's fields are worked out apart and stored at once: setting them one by one in place
  // has the processor wait for each narrow store before the whole hit can be copied.
  const bool end_in_reach = end_gap <= Hit::kMaxEndGap && end_length <= Hit::kMaxEndLength;
  const bool value_in_reach = end_in_reach && tabbed_value <= Hit::kMaxValueLength;
  return Hit{start,
             record_at,
             end_in_reach ? end_gap : 0,
             end_in_reach ? end_length : 0,
             value_in_reach ? tabbed_value : 0,
             value_in_reach && tabbed_value != 0 && !value_in_report_form};
}

// True when the hit's record has its fields separated by single tabs and coordinates as the
// report writes them, its line then made of its own bytes (the value formatted again when
// ValueFormattedAgain says so).
inline bool InReportForm(const Hit& hit) { return hit.value_length != 0; }
inline bool ValueFormattedAgain(const Hit& hit) { return hit.value_formatted_again != 0; }

// The pieces of a record in report form, whose start has `start_digits` digits: its first three
// fields with their tabs ("NAME\tSEQUENCE\tORIENTATION\t"), its coordinates ("START\tEND") and
// its value.
struct ReportFormPieces {
  std::string_view head;
  std::string_view coordinates;
  std::string_view value;
};
inline ReportFormPieces ReportFormOf(const char* input, const Hit& hit, std::size_t start_digits) {
  const char* const record = input + hit.name_at;
  const std::size_t head = hit.end_gap - start_digits - 1;
  return {{record, head},
          {record + head, start_digits + 1 + hit.end_length},
          {record + hit.end_gap + hit.end_length + 1, hit.value_length}};
}

// The whole of a record in report form, from its name to the end of its value as written: its
// fields with single tabs between them.
inline std::string_view RecordOfReportForm(const char* input, const Hit& hit) {
  const std::size_t length = std::size_t{hit.end_gap} + hit.end_length + 1 + hit.value_length;
  return {input + hit.name_at, length};
}

// The texts of a stored record, found again in `input`, the text the hit was read from.
struct RecordText {
  std::string_view name;
  std::string_view start;
  std::string_view end;
  std::string_view value;
};
RecordText FindRecordText(const char* input, const Group& group, const Hit& hit);

// The `end` of a stored hit, read again from its record in `input` (the record was checked when
// it was read, so this cannot fail). The usual record's digits are where the hit says; any other
// record is split again.
std::uint64_t FarEndOf(const char* input, const Group& group, const Hit& hit);
inline std::uint64_t EndOf(const char* input, const Group& group, const Hit& hit) {
  std::uint64_t end;
  if (hit.end_length != 0 &&
      QuickCoordinate({input + hit.name_at + hit.end_gap, hit.end_length}, end)) {
    return end;
  }
  return FarEndOf(input, group, hit);
}

// The fetch-ahead of the records of hits read one after the other: the hits of one span (a
// cluster, a group), then those that follow it. Records are asked for ahead::kRecordBatch at a
// time, ahead::kRecords hits or more before they are read.
class RecordFetcher {
 public:
  explicit RecordFetcher(const char* input) : input_(input) {}

  // Hit `i` of `hits` is read next, and `following` are read after `hits`: asks for the records
  // that are due.
  void Before(std::size_t i, std::span<const Hit> hits, std::span<const Hit> following = {}) {
    if (fetched_ < i + ahead::kRecords) FetchBatch(hits, following);
  }
  // The `count` hits of the span are read; counting goes on from the first that follows them.
  void Done(std::size_t count) { fetched_ = fetched_ > count ? fetched_ - count : 0; }

 private:
  // Starts fetching the records of the next batch of hits, from number `fetched_` on (counting
  // `hits`, then `following`), and counts them fetched, whether or not there were that many. A
  // record of usual length spans two cache lines more often than not.
  void FetchBatch(std::span<const Hit> hits, std::span<const Hit> following) {
    const auto fetch = [this](const Hit& hit) {
      FetchToRead(input_ + hit.name_at);
      FetchToRead(input_ + hit.name_at + 63);
    };
    const std::size_t stop = fetched_ + ahead::kRecordBatch;
    for (std::size_t k = fetched_; k < std::min(stop, hits.size()); ++k) fetch(hits[k]);
    const std::size_t first = fetched_ > hits.size() ? fetched_ - hits.size() : 0;
    const std::size_t last =
        stop > hits.size() ? std::min(stop - hits.size(), following.size()) : 0;
    for (std::size_t k = first; k < last; ++k) fetch(following[k]);
    fetched_ = stop;
  }

  const char* input_;
  std::size_t fetched_ = 0;  // hits, from the span's first on, whose records are on their way
};

}  // namespace hitsweep
