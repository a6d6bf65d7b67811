#include "hits/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

#include "base/thresholds.h"
#include "hits/numbers.h"

namespace hitsweep {

namespace {

constexpr ResultKind kNumber = ResultKind::kNumber;
constexpr ResultKind kCount = ResultKind::kCount;
constexpr ResultKind kText = ResultKind::kText;
constexpr bool kEvery = true;  // holds every member

// clang-format off
constexpr OperationRow kRows[] = {
    {SummaryOperation::kCount,         "count",          kCount,  false},
    {SummaryOperation::kCountDistinct, "count_distinct", kCount,  kEvery},
    {SummaryOperation::kSum,           "sum",            kNumber, false},
    {SummaryOperation::kMean,          "mean",           kNumber, false},
    {SummaryOperation::kMedian,        "median",         kNumber, kEvery},
    {SummaryOperation::kMin,           "min",            kNumber, false},
    {SummaryOperation::kMax,           "max",            kNumber, false},
    {SummaryOperation::kAbsMin,        "absmin",         kNumber, false},
    {SummaryOperation::kAbsMax,        "absmax",         kNumber, false},
    {SummaryOperation::kStdev,         "stdev",          kNumber, false},
    {SummaryOperation::kFirst,         "first",          kText,   false},
    {SummaryOperation::kLast,          "last",           kText,   false},
    {SummaryOperation::kDistinct,      "distinct",       kText,   kEvery},
    {SummaryOperation::kCollapse,      "collapse",       kText,   kEvery},
    {SummaryOperation::kMode,          "mode",           kText,   kEvery},
};
// clang-format on

// The items of a comma-separated list, empty ones included.
std::vector<std::string_view> ListItems(std::string_view list) {
  std::vector<std::string_view> items;
  for (std::size_t from = 0;;) {
    const std::size_t comma = list.find(',', from);
    items.push_back(list.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (comma == std::string_view::npos) return items;
    from = comma + 1;
  }
}

// A column number: digits alone, from 1, within 32 bits.
bool ReadColumnNumber(std::string_view text, std::uint32_t& column) {
  const char* const end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, column);
  return !text.empty() && stop == end && status == std::errc{} && column != 0;
}

bool ReadOperationName(std::string_view name, SummaryOperation& operation) {
  for (const OperationRow& row : kRows) {
    if (row.name == name) {
      operation = row.operation;
      return true;
    }
  }
  return false;
}

// Every format's missing value, which the numeric operations leave out.
constexpr std::string_view kMissing = ".";

// A column's text as a finite number, the short forms read quickly; kMalformed for "." too.
FieldStatus ReadNumber(std::string_view text, double& value) {
  return QuickValue(text, value) ? FieldStatus::kOk : ParseValue(text, value);
}

// Grows `array` to hold at least `count` items, doubling, so that adding members one at a time
// costs a constant time apiece.
template <typename T>
bool RoomFor(BigArray<T>& array, std::size_t count) {
  if (count <= array.capacity()) return true;
  return array.reserve(std::max({count, 2 * array.capacity(), limits::kFirstSummaryItems}));
}

bool RoomFor(PageBlock& block, std::size_t bytes) {
  if (bytes <= block.capacity()) return true;
  constexpr std::size_t kFirstBytes = limits::kFirstSummaryItems * 16;
  return block.Reserve(std::max({bytes, 2 * block.capacity(), kFirstBytes}));
}

// A number as a stream with a precision of 10 writes a double (printf's %.10g).
void AppendNumber(double value, std::string& out) {
  char text[64];
  const char* const end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

void AppendCount(std::uint64_t count, std::string& out) {
  char text[20];
  const char* const end = std::to_chars(text, text + sizeof text, count).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

// Texts one after the other in one block, each found by its place in it.
class HeldTexts {
 public:
  struct Place {
    std::size_t offset;
    std::size_t length;
  };

  // Makes room for one more text of `length` bytes, so that Append of it cannot fail.
  bool RoomForOneMore(std::size_t length) {
    return RoomFor(bytes_, used_ + length) && RoomFor(places_, places_.size() + 1);
  }
  // The room must have been made.
  void Append(std::string_view text) {
    std::copy(text.begin(), text.end(), bytes_.data() + used_);
    places_.push_back({used_, text.size()});
    used_ += text.size();
  }
  std::string_view At(const Place& place) const {
    return {bytes_.data() + place.offset, place.length};
  }
  std::span<const Place> places() const { return places_; }

  void Clear() {
    used_ = 0;
    places_.resize(0);
  }
  void Release() {
    Clear();
    bytes_.Release();
    places_ = {};
  }
  std::size_t HeldBytes() const { return bytes_.capacity() + places_.capacity() * sizeof(Place); }

 private:
  PageBlock bytes_;
  std::size_t used_ = 0;
  BigArray<Place> places_;
};

// One text kept whole in a block of its own.
class KeptText {
 public:
  bool RoomFor(std::size_t length) { return hitsweep::RoomFor(block_, length); }
  // The room must have been made.
  void Set(std::string_view text) {
    std::copy(text.begin(), text.end(), block_.data());
    size_ = text.size();
  }
  std::string_view text() const { return {block_.data(), size_}; }
  void Release() {
    block_.Release();
    size_ = 0;
  }
  std::size_t HeldBytes() const { return block_.capacity(); }

 private:
  PageBlock block_;
  std::size_t size_ = 0;
};

}  // namespace

std::span<const OperationRow> OperationRows() { return kRows; }

const OperationRow& RowOf(SummaryOperation operation) {
  for (const OperationRow& row : kRows) {
    if (row.operation == operation) return row;
  }
  return kRows[0];
}

std::string OperationNames() {
  std::vector<std::string_view> names;
  for (const OperationRow& row : kRows) names.push_back(row.name);
  return OneOf(names);
}

bool ParseSummaryLists(std::string_view columns, std::string_view operations,
                       std::vector<SummaryPair>& pairs, std::string& problem) {
  std::vector<std::uint32_t> numbers;
  for (std::string_view item : ListItems(columns)) {
    std::uint32_t column = 0;
    if (!ReadColumnNumber(item, column)) {
      problem = SummaryColumnsProblem(columns);
      return false;
    }
    numbers.push_back(column);
  }
  return PairSummaryLists(numbers, ListItems(operations), pairs, problem);
}

bool PairSummaryLists(std::span<const std::uint32_t> columns,
                      std::span<const std::string_view> operations, std::vector<SummaryPair>& pairs,
                      std::string& problem) {
  std::vector<SummaryOperation> named;
  for (std::string_view item : operations) {
    SummaryOperation operation;
    if (!ReadOperationName(item, operation)) {
      problem = SummaryOperationProblem(item, OperationNames());
      return false;
    }
    named.push_back(operation);
  }
  const std::size_t count = std::max(columns.size(), named.size());
  const bool pair = columns.size() == named.size() || columns.size() == 1 || named.size() == 1;
  if (!pair || columns.empty() || named.empty()) {
    problem = SummaryPairingProblem(columns.size(), named.size());
    return false;
  }
  pairs.clear();
  for (std::size_t i = 0; i < count; ++i) {
    pairs.push_back({columns[columns.size() == 1 ? 0 : i], named[named.size() == 1 ? 0 : i]});
  }
  return true;
}

Error SummaryError(const SummaryFault& fault, std::string file) {
  switch (fault.kind) {
    case SummaryFault::Kind::kNotANumber:
      return Error::ColumnNotANumber(std::move(file), fault.line, fault.column, fault.text,
                                     OperationName(fault.operation));
    case SummaryFault::Kind::kOutOfRange:
      return Error::ColumnOutOfRange(std::move(file), fault.line, fault.column, fault.text);
    case SummaryFault::Kind::kMissingColumn:
      return Error::ColumnMissing(std::move(file), fault.line, fault.column, fault.field_count);
    case SummaryFault::Kind::kOutOfMemory:
      return Error::OutOfMemory(std::move(file));
    case SummaryFault::Kind::kNone:
      break;
  }
  return {};
}

namespace {

// The numbers of a column over the members so far, in a fixed state. min and max keep the first
// of equal numbers (0 before -0), as strict comparisons from the first member do. The mean and the
// sum of squared differences from it are Welford's, which stay exact where a sum of squares would
// cancel.
struct NumberState {
  double sum = 0;
  double min = 0, max = 0, abs_min = 0, abs_max = 0;
  double running_mean = 0, squared_differences = 0;

  // Adds the `count`th number (counting from 1).
  void Add(double value, std::uint64_t count) {
    sum += value;
    const double magnitude = std::fabs(value);
    if (count == 1) {
      min = max = value;
      abs_min = abs_max = magnitude;
    } else {
      if (value < min) min = value;
      if (value > max) max = value;
      if (magnitude < abs_min) abs_min = magnitude;
      if (magnitude > abs_max) abs_max = magnitude;
    }
    const double difference = value - running_mean;
    running_mean += difference / static_cast<double>(count);
    squared_differences += difference * (value - running_mean);
  }

  // The mean as the summary writes it: the sum over the count.
  double Mean(std::uint64_t count) const { return sum / static_cast<double>(count); }

  // The population's standard deviation about Mean: Welford's sum of squared differences from
  // the running mean, moved to Mean. A sum that overflowed makes every difference infinite.
  double StandardDeviation(std::uint64_t count) const {
    const double n = static_cast<double>(count);
    const double mean = Mean(count);
    const double shift = mean - running_mean;
    const double total = squared_differences + n * shift * shift;
    if (!std::isfinite(mean) || !std::isfinite(total) || !(total >= 0)) return INFINITY;
    return std::sqrt(total / n);
  }
};

}  // namespace

// What a column's pairs need of it, and what they have gathered over the members so far.
struct ClusterSummary::Column {
  std::uint32_t number = 0;
  // The first pair that reads the column as numbers, which names a text that is not one.
  bool reads_numbers = false;
  SummaryOperation numeric_operation = SummaryOperation::kSum;
  bool holds_texts = false;    // distinct, collapse, mode, count_distinct
  bool holds_numbers = false;  // median
  bool keeps_first = false;
  bool keeps_last = false;

  // The member being added: its text and number (none when it is missing), between the check and
  // the commit.
  std::string_view text;
  bool missing = false;
  double number_read = 0;

  // The members so far whose column is a number, which the numeric operations take.
  std::uint64_t number_count = 0;
  NumberState state;
  KeptText first, last;
  HeldTexts texts;
  BigArray<double> numbers;

  // Write's scratch: the held texts in byte order, and the numbers sorted.
  BigArray<HeldTexts::Place> sorted_texts;
  bool texts_sorted = false;
  BigArray<double> sorted_numbers;

  // Sorts the held texts into byte order, once for each set of members. False when memory runs
  // out.
  bool SortTexts() {
    if (texts_sorted) return true;
    const auto places = texts.places();
    if (!sorted_texts.resize(places.size())) return false;
    std::copy(places.begin(), places.end(), sorted_texts.begin());
    std::sort(sorted_texts.begin(), sorted_texts.end(),
              [this](const HeldTexts::Place& a, const HeldTexts::Place& b) {
                return texts.At(a) < texts.At(b);
              });
    texts_sorted = true;
    return true;
  }
  // The sorted texts' i-th, and whether it differs from the one before it.
  std::string_view SortedText(std::size_t i) const { return texts.At(sorted_texts[i]); }
  bool StartsARun(std::size_t i) const { return i == 0 || SortedText(i) != SortedText(i - 1); }

  // These three need SortTexts first.
  std::uint64_t CountDistinct() const {
    std::uint64_t distinct = 0;
    for (std::size_t i = 0; i < sorted_texts.size(); ++i) distinct += StartsARun(i);
    return distinct;
  }
  void AppendDistinct(std::string& out) const {
    for (std::size_t i = 0; i < sorted_texts.size(); ++i) {
      if (!StartsARun(i)) continue;
      if (i != 0) out += ',';
      out += SortedText(i);
    }
  }
  // The first text of the longest run, in byte order.
  std::string_view Mode() const {
    std::string_view mode;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < sorted_texts.size();) {
      std::size_t end = i + 1;
      while (end < sorted_texts.size() && !StartsARun(end)) ++end;
      if (end - i > longest) longest = end - i, mode = SortedText(i);
      i = end;
    }
    return mode;
  }

  void AppendCollapse(std::string& out) const {
    bool first_text = true;
    for (const HeldTexts::Place& place : texts.places()) {
      if (!first_text) out += ',';
      first_text = false;
      out += texts.At(place);
    }
  }

  // The middle number, or the mean of the middle two. Sorted afresh from member order each time,
  // so that which of equal numbers (0 and -0) lands in the middle is the same for every median of
  // the column, and the same as a sort of the numbers in member order. False when memory runs out.
  bool Median(double& median) {
    if (!sorted_numbers.resize(numbers.size())) return false;
    std::copy(numbers.begin(), numbers.end(), sorted_numbers.begin());
    std::sort(sorted_numbers.begin(), sorted_numbers.end());
    const std::size_t n = sorted_numbers.size();
    median = n % 2 == 1 ? sorted_numbers[n / 2]
                        : (sorted_numbers[n / 2 - 1] + sorted_numbers[n / 2]) / 2.0;
    return true;
  }

  std::size_t HeldBytes() const {
    return first.HeldBytes() + last.HeldBytes() + texts.HeldBytes() +
           numbers.capacity() * sizeof(double) +
           sorted_texts.capacity() * sizeof(HeldTexts::Place) +
           sorted_numbers.capacity() * sizeof(double);
  }
};

ClusterSummary::ClusterSummary(std::vector<SummaryPair> pairs) : pairs_(std::move(pairs)) {
  for (const SummaryPair& pair : pairs_) {
    const auto known = std::find_if(columns_.begin(), columns_.end(), [&](const Column& column) {
      return column.number == pair.column;
    });
    const auto index = static_cast<std::size_t>(known - columns_.begin());
    if (known == columns_.end()) {
      columns_.emplace_back();
      columns_.back().number = pair.column;
    }
    column_.push_back(index);
    Column& column = columns_[index];
    if (ReadsNumbers(pair.operation) && !column.reads_numbers) {
      column.reads_numbers = true;
      column.numeric_operation = pair.operation;
    }
    column.holds_numbers |= pair.operation == SummaryOperation::kMedian;
    column.holds_texts |=
        HoldsEveryMember(pair.operation) && pair.operation != SummaryOperation::kMedian;
    column.keeps_first |= pair.operation == SummaryOperation::kFirst;
    column.keeps_last |= pair.operation == SummaryOperation::kLast;
  }
}

ClusterSummary::ClusterSummary(ClusterSummary&&) noexcept = default;
ClusterSummary& ClusterSummary::operator=(ClusterSummary&&) noexcept = default;
ClusterSummary::~ClusterSummary() = default;

template <typename FieldAt>
SummaryFault ClusterSummary::AddMember(std::size_t field_count, FieldAt field_at,
                                       std::uint64_t line) {
  // Every column is checked, and room made for what it keeps, before any is changed: a member is
  // added whole or not at all.
  for (Column& column : columns_) {
    if (column.number > field_count) {
      SummaryFault fault;
      fault.kind = SummaryFault::Kind::kMissingColumn;
      fault.line = line;
      fault.column = column.number;
      fault.field_count = field_count;
      return fault;
    }
    const SummaryField field = field_at(column.number - 1);
    column.text = field.text;
    if (!column.reads_numbers) continue;
    FieldStatus status = FieldStatus::kOk;
    if (field.has_number) {
      column.number_read = field.number;
      column.missing = std::isnan(field.number);
      if (!column.missing && !std::isfinite(field.number)) status = FieldStatus::kMalformed;
    } else {
      status = ReadNumber(column.text, column.number_read);
      column.missing = status == FieldStatus::kMalformed && column.text == kMissing;
    }
    if (status != FieldStatus::kOk && !column.missing) {
      const auto kind = status == FieldStatus::kOutOfRange ? SummaryFault::Kind::kOutOfRange
                                                           : SummaryFault::Kind::kNotANumber;
      return {kind, line, column.number, column.numeric_operation, column.text, 0};
    }
  }
  for (Column& column : columns_) {
    const bool holds_number = column.holds_numbers && !column.missing;
    const bool room =
        (!column.keeps_first || members_ != 0 || column.first.RoomFor(column.text.size())) &&
        (!column.keeps_last || column.last.RoomFor(column.text.size())) &&
        (!column.holds_texts || column.texts.RoomForOneMore(column.text.size())) &&
        (!holds_number || RoomFor(column.numbers, column.number_count + 1));
    if (!room) return {SummaryFault::Kind::kOutOfMemory, line, column.number, {}, {}, 0};
  }
  for (Column& column : columns_) {
    if (column.keeps_first && members_ == 0) column.first.Set(column.text);
    if (column.keeps_last) column.last.Set(column.text);
    if (column.holds_texts) {
      column.texts.Append(column.text);
      column.texts_sorted = false;
    }
    if (!column.reads_numbers || column.missing) continue;
    if (column.holds_numbers) column.numbers.push_back(column.number_read);
    column.state.Add(column.number_read, ++column.number_count);
  }
  ++members_;
  return {};
}

SummaryFault ClusterSummary::Add(std::span<const std::string_view> fields, std::uint64_t line) {
  return AddMember(
      fields.size(), [fields](std::size_t i) { return SummaryField{fields[i]}; }, line);
}

SummaryFault ClusterSummary::Add(std::span<const SummaryField> fields, std::uint64_t line) {
  return AddMember(
      fields.size(), [fields](std::size_t i) { return fields[i]; }, line);
}

bool ClusterSummary::Write(std::string& out) {
  try {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (i != 0) out += '\t';
      if (!AppendResult(i, out)) return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ClusterSummary::AppendResult(std::size_t pair, std::string& out) {
  const SummaryOperation operation = pairs_[pair].operation;
  if (members_ == 0) {
    const bool counted = operation == SummaryOperation::kCount ||
                         operation == SummaryOperation::kCountDistinct ||
                         operation == SummaryOperation::kSum;
    out += counted ? '0' : '.';
    return true;
  }
  switch (ResultKindOf(operation)) {
    case ResultKind::kNumber: {
      double number = 0;
      if (!Number(pair, number)) return false;
      if (std::isnan(number)) {
        out += kMissing;
      } else {
        AppendNumber(number, out);
      }
      return true;
    }
    case ResultKind::kCount: {
      std::uint64_t count = 0;
      if (!Count(pair, count)) return false;
      AppendCount(count, out);
      return true;
    }
    case ResultKind::kText:
      break;
  }
  return AppendText(pair, out);
}

bool ClusterSummary::Number(std::size_t pair, double& number) {
  Column& column = columns_[column_[pair]];
  const std::uint64_t count = column.number_count;
  const NumberState& state = column.state;
  if (count == 0) {
    number = NAN;
    return true;
  }
  switch (pairs_[pair].operation) {
    case SummaryOperation::kSum:
      number = state.sum;
      return true;
    case SummaryOperation::kMean:
      number = state.Mean(count);
      return true;
    case SummaryOperation::kMedian:
      return column.Median(number);
    case SummaryOperation::kMin:
      number = state.min;
      return true;
    case SummaryOperation::kMax:
      number = state.max;
      return true;
    case SummaryOperation::kAbsMin:
      number = state.abs_min;
      return true;
    case SummaryOperation::kAbsMax:
      number = state.abs_max;
      return true;
    case SummaryOperation::kStdev:
      number = state.StandardDeviation(count);
      return true;
    default:
      number = NAN;
      return true;
  }
}

bool ClusterSummary::Count(std::size_t pair, std::uint64_t& count) {
  Column& column = columns_[column_[pair]];
  if (pairs_[pair].operation != SummaryOperation::kCountDistinct) {
    count = members_;
    return true;
  }
  if (!column.SortTexts()) return false;
  count = column.CountDistinct();
  return true;
}

bool ClusterSummary::AppendText(std::size_t pair, std::string& out) {
  Column& column = columns_[column_[pair]];
  switch (pairs_[pair].operation) {
    case SummaryOperation::kFirst:
      out += column.first.text();
      return true;
    case SummaryOperation::kLast:
      out += column.last.text();
      return true;
    case SummaryOperation::kDistinct:
      if (!column.SortTexts()) return false;
      column.AppendDistinct(out);
      return true;
    case SummaryOperation::kCollapse:
      column.AppendCollapse(out);
      return true;
    case SummaryOperation::kMode:
      if (!column.SortTexts()) return false;
      out += column.Mode();
      return true;
    default:
      return true;
  }
}

void ClusterSummary::Clear() {
  for (Column& column : columns_) {
    column.state = {};
    column.number_count = 0;
    column.texts.Clear();
    column.texts_sorted = false;
    column.numbers.resize(0);
  }
  members_ = 0;
}

void ClusterSummary::Release() {
  Clear();
  for (Column& column : columns_) {
    column.first.Release();
    column.last.Release();
    column.texts.Release();
    column.numbers = {};
    column.sorted_texts = {};
    column.sorted_numbers = {};
  }
}

std::size_t ClusterSummary::HeldBytes() const {
  std::size_t bytes = 0;
  for (const Column& column : columns_) bytes += column.HeldBytes();
  return bytes;
}

}  // namespace hitsweep
