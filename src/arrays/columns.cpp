#include "arrays/columns.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "base/memory.h"
#include "cluster/join.h"
#include "cluster/pieces.h"
#include "cluster/sort.h"
#include "hits/summary.h"
#include "hits/table.h"

namespace hitsweep {
namespace {

// The most rows: a hit's place holds its row in 40 bits.
constexpr int kRowBits = 40;
constexpr std::uint64_t kMostRows = std::uint64_t{1} << kRowBits;
// A row's hit holds the row in its place's `name_at` (which orders equal starts by row) and, in the
// bits above it, the row's length (end - start) where every row's fits, so that the sweep finds a
// hit's end without fetching it from the end column at the row, from anywhere in memory.
constexpr std::uint64_t kMostHeldLength = (std::uint64_t{1} << (64 - kRowBits)) - 1;

Hit RowHit(std::uint64_t start, std::uint64_t row, std::uint64_t length) {
  return {start, std::bit_cast<RecordPlace>(row | length << kRowBits)};
}

std::size_t RowOf(const Hit& hit) { return hit.record.name_at; }

// The end of a hit that holds its length.
struct HeldEnd {
  std::uint64_t operator()(const Hit& hit) const {
    return hit.start + (std::bit_cast<std::uint64_t>(hit.record) >> kRowBits);
  }
};

// The end of a hit, read from the end column at its row.
struct ColumnEnd {
  std::span<const std::int64_t> ends;
  std::uint64_t operator()(const Hit& hit) const {
    return static_cast<std::uint64_t>(ends[RowOf(hit)]);
  }
};

// Where part `part` of `parts` of `rows` rows begins; part `parts` begins at `rows`. Each thread
// takes one part of the rows in the passes over them, so that a group's hits are laid out in row
// order across the parts.
std::size_t PartBegin(std::size_t rows, std::size_t parts, std::size_t part) {
  return rows * part / parts;
}

// The dense rank of every name in byte-wise order, equal names having equal ranks, and the number
// of distinct names.
std::pair<std::vector<std::uint64_t>, std::uint64_t> RanksOf(std::span<const std::string> names) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string's order is char_traits<char>::compare's, which compares as unsigned bytes.
  std::sort(order.begin(), order.end(),
            [names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::uint64_t> ranks(names.size());
  std::uint64_t distinct = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && names[order[i]] != names[order[i - 1]]) ++distinct;
    ranks[order[i]] = distinct;
  }
  return {std::move(ranks), names.empty() ? 0 : distinct + 1};
}

Error CheckLengths(const HitColumns& columns, const RowClusters& out) {
  const std::size_t rows = columns.starts.size();
  for (const std::size_t length :
       {CodeCount(columns.sequences), columns.ends.size(), out.cluster.size(),
        out.cluster_start.size(), out.cluster_end.size()}) {
    if (length != rows) return Error::RowCountsDiffer(rows, length);
  }
  const std::size_t orientations = CodeCount(columns.orientations);
  if (orientations != 0 && orientations != rows) {
    return Error::RowCountsDiffer(rows, orientations);
  }
  if (rows >= kMostRows) return Error::TooManyRows();
  return {};
}

template <typename Code>
bool HasName(Code code, std::size_t names) {
  return code >= 0 && static_cast<std::uint64_t>(code) < names;
}

// The fault of row `row`, its fields checked in the order sequence, orientation, start, end; none
// when it has none.
Error FaultOfRow(const HitColumns& columns, std::size_t row) {
  return std::visit(
      [&columns, row](auto sequences, auto orientations) -> Error {
        if (!HasName(sequences[row], columns.sequence_names.size())) {
          return Error::RowMissing(row, "sequence");
        }
        if (!orientations.empty() &&
            !HasName(orientations[row], columns.orientation_names.size())) {
          return Error::RowMissing(row, "orientation");
        }
        if (!columns.unsigned_coordinates && columns.starts[row] < 0) {
          return Error::RowNotUnsigned(row, "start", std::to_string(columns.starts[row]));
        }
        if (!columns.unsigned_coordinates && columns.ends[row] < 0) {
          return Error::RowNotUnsigned(row, "end", std::to_string(columns.ends[row]));
        }
        return {};
      },
      columns.sequences, columns.orientations);
}

// The groups: each row's key in `keys` (its group, numbered in walk order), and how many there are.
struct Groups {
  std::uint64_t count = 0;
  // The pairs of names' ranks number the groups directly: every pair has a group, empty or not.
  bool dense = true;
  // The first row at fault (see FaultOfRow), if any.
  std::optional<std::size_t> fault_row;
  // No row's end lies below its start.
  bool ordered = true;
  // Every row's length fits in its hit.
  bool lengths_held = true;
};

// What the pass over one part of the rows finds.
struct PartFound {
  std::optional<std::size_t> fault_row;
  bool unordered = false;
  bool long_length = false;
};

// Sets keys[row] for the rows [first, end) to the pair of their names' ranks, counting the rows of
// each key in `counts` unless it is null, and checks the rows as FaultOfRow does, stopping at the
// first at fault. Codes may lie in `keys`: a row's are read before its key is written, so that
// those of the row at fault are still there to be named.
template <typename Sequence, typename Orientation>
PartFound KeyRows(std::span<const Sequence> sequences, std::span<const Orientation> orientations,
                  const HitColumns& columns, std::span<const std::uint64_t> sequence_ranks,
                  std::span<const std::uint64_t> orientation_ranks, std::uint64_t orientation_count,
                  std::size_t first, std::size_t end, std::span<std::int64_t> keys,
                  std::size_t* counts) {
  // Every span as a pointer of its own: the counts, which are written, could otherwise be the
  // spans' sizes, to be read again at every row.
  const Sequence* const sequence_codes = sequences.data();
  const Orientation* const orientation_codes = orientations.data();
  const std::int64_t* const starts = columns.starts.data();
  const std::int64_t* const ends = columns.ends.data();
  const std::uint64_t* const sequence_rank = sequence_ranks.data();
  const std::uint64_t* const orientation_rank = orientation_ranks.data();
  std::int64_t* const key_of = keys.data();
  const bool oriented = !orientations.empty();
  const std::size_t sequence_names = columns.sequence_names.size();
  const std::size_t orientation_names = columns.orientation_names.size();
  const std::uint64_t sign_bit = columns.unsigned_coordinates ? 0 : std::uint64_t{1} << 63;
  std::uint64_t unordered = 0;
  std::uint64_t long_length = 0;
  for (std::size_t row = first; row < end; ++row) {
    const Sequence sequence = sequence_codes[row];
    const Orientation orientation = oriented ? orientation_codes[row] : 0;
    const auto start = static_cast<std::uint64_t>(starts[row]);
    const auto hit_end = static_cast<std::uint64_t>(ends[row]);
    if (!HasName(sequence, sequence_names) ||
        (oriented && !HasName(orientation, orientation_names)) ||
        ((start | hit_end) & sign_bit) != 0) {
      return {row, unordered != 0, long_length != 0};
    }
    unordered |= hit_end < start;
    long_length |= hit_end - start > kMostHeldLength;
    const std::uint64_t key =
        sequence_rank[static_cast<std::size_t>(sequence)] * orientation_count +
        (oriented ? orientation_rank[static_cast<std::size_t>(orientation)] : 0);
    key_of[row] = static_cast<std::int64_t>(key);
    if (counts) ++counts[key];
  }
  return {std::nullopt, unordered != 0, long_length != 0};
}

// How many parts the rows are laid out in: as many as there are threads while the parts' counts
// of every group (a count a group a part) are a small share of the rows.
std::size_t LayoutParts(std::size_t rows, std::uint64_t groups, int threads) {
  const std::uint64_t parts = rows / (4 * std::max<std::uint64_t>(groups, 1));
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(parts, 1, static_cast<unsigned>(threads)));
}

// Numbers the groups of the rows into `keys`, on `threads` threads, counting the rows of each group
// of each of `parts` parts of the rows into `counts` (parts times groups entries, part by part).
// Throws std::bad_alloc when memory runs out.
Groups NumberGroups(const HitColumns& columns, std::span<std::int64_t> keys, int threads,
                    std::size_t& parts, std::vector<std::size_t>& counts) {
  const std::size_t rows = keys.size();
  // Named variables, not structured bindings: the threads' lambda below captures them.
  const std::pair<std::vector<std::uint64_t>, std::uint64_t> sequence_ranked =
      RanksOf(columns.sequence_names);
  const std::vector<std::uint64_t>& sequence_ranks = sequence_ranked.first;
  const std::uint64_t sequences = sequence_ranked.second;
  const bool oriented = CodeCount(columns.orientations) != 0;
  const std::pair<std::vector<std::uint64_t>, std::uint64_t> orientation_ranked =
      oriented ? RanksOf(columns.orientation_names)
               : std::pair<std::vector<std::uint64_t>, std::uint64_t>{{}, 1};
  const std::vector<std::uint64_t>& orientation_ranks = orientation_ranked.first;
  const std::uint64_t orientations = orientation_ranked.second;
  Groups groups;
  // The pairs of ranks number the groups directly while there are no more of them than the input
  // has rows and names; past that most pairs are absent, and the ones present are numbered apart.
  const std::uint64_t room =
      rows + columns.sequence_names.size() + columns.orientation_names.size();
  groups.dense = sequences <= room / std::max<std::uint64_t>(orientations, 1);
  groups.count = groups.dense ? sequences * orientations : 0;
  const auto key_parts = static_cast<std::size_t>(threads);
  // Counted in the same pass where every thread takes a part of its own.
  const bool counted = groups.dense && LayoutParts(rows, groups.count, threads) == key_parts;
  if (counted) counts.assign(key_parts * groups.count, 0);
  std::vector<PartFound> found(key_parts);
  const auto part_count = static_cast<std::ptrdiff_t>(key_parts);
  std::visit(
      [&](auto sequence_codes, auto orientation_codes) {
#pragma omp parallel for schedule(static, 1) num_threads(threads)
        for (std::ptrdiff_t p = 0; p < part_count; ++p) {
          const auto part = static_cast<std::size_t>(p);
          found[part] = KeyRows(sequence_codes, orientation_codes, columns, sequence_ranks,
                                orientation_ranks, orientations, PartBegin(rows, key_parts, part),
                                PartBegin(rows, key_parts, part + 1), keys,
                                counted ? counts.data() + part * groups.count : nullptr);
        }
      },
      columns.sequences, columns.orientations);
  for (const PartFound& part : found) {
    if (!groups.fault_row) groups.fault_row = part.fault_row;
    groups.ordered = groups.ordered && !part.unordered;
    groups.lengths_held = groups.lengths_held && !part.unordered && !part.long_length;
  }
  if (groups.fault_row) return groups;
  if (!groups.dense) {
    std::vector<std::int64_t> present(keys.begin(), keys.end());
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    const auto row_count = static_cast<std::ptrdiff_t>(rows);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::ptrdiff_t row = 0; row < row_count; ++row) {
      std::int64_t& key = keys[static_cast<std::size_t>(row)];
      key = std::lower_bound(present.begin(), present.end(), key) - present.begin();
    }
    groups.count = present.size();
  }
  if (counted) {
    parts = key_parts;
    return groups;
  }
  parts = LayoutParts(rows, groups.count, threads);
  counts.assign(parts * groups.count, 0);
  const auto layout_parts = static_cast<std::ptrdiff_t>(parts);
#pragma omp parallel for schedule(static, 1) num_threads(threads)
  for (std::ptrdiff_t p = 0; p < layout_parts; ++p) {
    const auto part = static_cast<std::size_t>(p);
    std::size_t* const these = counts.data() + part * groups.count;
    for (std::size_t row = PartBegin(rows, parts, part); row < PartBegin(rows, parts, part + 1);
         ++row) {
      ++these[static_cast<std::size_t>(keys[row])];
    }
  }
  return groups;
}

// Lays the rows out as hits in `hits`, group by group, each group's in row order, from their groups
// in `keys` and the counts of each group in each part of the rows; each part is laid out by a
// thread of its own. Each hit holds its length when `lengths_held`. Returns where each group's hits
// begin, with an entry past the last.
std::vector<std::size_t> LayOut(const HitColumns& columns, std::span<const std::int64_t> keys,
                                std::uint64_t groups, std::size_t parts,
                                std::vector<std::size_t>& counts, bool lengths_held, Hit* hits) {
  const std::size_t rows = keys.size();
  std::vector<std::size_t> firsts(groups + 1, 0);
  std::size_t next = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    firsts[g] = next;
    for (std::size_t part = 0; part < parts; ++part) {
      std::size_t& count = counts[part * groups + g];
      const std::size_t here = count;
      count = next;
      next += here;
    }
  }
  firsts[groups] = next;
  const std::span<const std::int64_t> starts = columns.starts;
  const std::span<const std::int64_t> ends = columns.ends;
  const std::uint64_t held_bits = lengths_held ? ~std::uint64_t{0} : 0;
  const auto part_count = static_cast<std::ptrdiff_t>(parts);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(parts))
  for (std::ptrdiff_t p = 0; p < part_count; ++p) {
    const auto part = static_cast<std::size_t>(p);
    std::size_t* const place = counts.data() + part * groups;
    for (std::size_t row = PartBegin(rows, parts, part); row < PartBegin(rows, parts, part + 1);
         ++row) {
      const auto start = static_cast<std::uint64_t>(starts[row]);
      const std::uint64_t length = (static_cast<std::uint64_t>(ends[row]) - start) & held_bits;
      new (&hits[place[static_cast<std::size_t>(keys[row])]++]) Hit(RowHit(start, row, length));
    }
  }
  return firsts;
}

// A cluster while the sweep holds it open: its reach (its bounds, join.h), its members so far, the
// row of its first member by start, and its number.
struct OpenCluster : ClusterReach {
  std::uint64_t count = 0;
  std::uint64_t first_row = 0;
  std::uint64_t number = 0;
};

// The sorted hits in their groups: group g is hits[firsts[g], firsts[g + 1]), which may be empty.
struct SortedHits {
  std::span<const Hit> hits;
  std::span<const std::size_t> firsts;

  // The group that holds hit `i`: of the groups that begin at or before it, the last.
  std::size_t GroupOf(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), i) -
                                    firsts.begin()) -
           1;
  }
  bool BeginsGroup(std::size_t i) const { return firsts[GroupOf(i)] == i; }
  // Where the group of hit `i` ends.
  std::size_t GroupEnd(std::size_t i) const { return firsts[GroupOf(i) + 1]; }
};

// Sweeps hits [first, end) of `sorted` (first < end) as the one sweep of every group in turn does,
// on from `open`, the cluster open before `first` that hit `first` joins (null: `first`
// opens a cluster), numbering the clusters it opens from `numbered` + 1. Calls member(row, number)
// for each hit and closed(cluster) for each cluster that closes before `end`; returns the cluster
// still open there.
template <typename EndOf, typename Member, typename Closed>
OpenCluster SweepRange(const SortedHits& sorted, std::size_t first, std::size_t end,
                       const OpenCluster* open, std::uint64_t numbered, const Joining& joining,
                       const EndOf& end_of, const Member& member, const Closed& closed) {
  std::size_t g = sorted.GroupOf(first);
  const auto opened = [&numbered](const Hit& hit, std::uint64_t hit_end) {
    return OpenCluster{{hit.start, hit_end}, 1, RowOf(hit), ++numbered};
  };
  std::size_t i = first;
  OpenCluster cluster;
  if (open) {
    cluster = *open;
  } else {
    cluster = opened(sorted.hits[i], end_of(sorted.hits[i]));
    member(RowOf(sorted.hits[i]), cluster.number);
    ++i;
  }
  for (; i < end; ++i) {
    const Hit& hit = sorted.hits[i];
    const std::uint64_t hit_end = end_of(hit);
    if (cluster.Takes(i != sorted.firsts[g + 1], hit.start, hit_end, joining)) {
      ++cluster.count;
    } else {
      while (sorted.firsts[g + 1] <= i) ++g;
      closed(cluster);
      cluster = opened(hit, hit_end);
    }
    member(RowOf(hit), cluster.number);
  }
  return cluster;
}

// What the sweep of a piece of the sorted hits finds on its own, as if no cluster were open where
// it begins: the clusters it opens, the first one's end and members, and the one open at its end
// (numbered within the piece).
struct PieceSweep {
  std::uint64_t opened = 0;
  std::uint64_t first_end = 0;
  std::uint64_t first_count = 0;
  OpenCluster last;
};

template <typename EndOf>
PieceSweep SweepPiece(const SortedHits& sorted, std::size_t first, std::size_t end,
                      const Joining& joining, const EndOf& end_of) {
  PieceSweep piece;
  piece.last = SweepRange(
      sorted, first, end, nullptr, 0, joining, end_of, [](std::size_t, std::uint64_t) {},
      [&piece](const OpenCluster& cluster) {
        if (cluster.number == 1) {
          piece.first_end = cluster.end;
          piece.first_count = cluster.count;
        }
      });
  piece.opened = piece.last.number;
  if (piece.opened == 1) {
    piece.first_end = piece.last.end;
    piece.first_count = piece.last.count;
  }
  return piece;
}

// The cluster open at the end of the piece [first, end) of `sorted` in the one sweep of the hits,
// from `open`, the cluster carried into the piece, which its first hit joins, and the piece's own
// sweep. Where a hit joins a cluster, it joins any cluster that begins no later and reaches no
// less (the joining test is monotone, which holds while no end lies below its start or only
// overlaps join): so the piece's first cluster joins `open` whole, and once a hit does not join
// `open`, the two sweeps agree from that hit on, each of its clusters numbered on from `open`.
template <typename EndOf>
OpenCluster CarryThrough(const SortedHits& sorted, std::size_t first, std::size_t end,
                         OpenCluster open, const PieceSweep& own, const Joining& joining,
                         const EndOf& end_of) {
  open.end = std::max(open.end, own.first_end);
  open.count += own.first_count;
  std::uint64_t joined = 1;  // the piece's own clusters that joined `open`
  const std::size_t after_first = first + own.first_count;
  const std::size_t stop = std::min(end, sorted.GroupEnd(first));
  ClusterReach swept;  // the piece's own open cluster, hit by hit
  std::size_t i = after_first;
  for (; i < stop; ++i) {
    const Hit& hit = sorted.hits[i];
    const std::uint64_t hit_end = end_of(hit);
    const bool opens = i == after_first || !swept.Takes(true, hit.start, hit_end, joining);
    if (opens) swept = {hit.start, hit_end};
    if (!open.Takes(true, hit.start, hit_end, joining)) break;
    ++open.count;
    if (opens) ++joined;
  }
  if (i == end) return open;
  OpenCluster last = own.last;
  last.number = open.number + own.opened - joined;
  return last;
}

struct Bounds {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Sweeps the sorted hits, numbering every row's cluster in `out.cluster` and setting `bounds` (and
// `summaries`, when not null) to one entry a cluster in number order. On several threads, while
// the joining test is monotone (see CarryThrough), the hits are cut into pieces (pieces.h) that
// threads sweep apart: each piece on its own first, then, in order, where the cluster open at
// the end of each piece is found and carried into the next, and last each piece again from the
// cluster carried into it, numbering its rows.
template <typename EndOf>
void SweepRows(const SortedHits& sorted, const Joining& joining, const EndOf& end_of, bool monotone,
               int threads, std::span<std::int64_t> cluster, std::vector<Bounds>& bounds,
               std::vector<MergedCluster>* summaries) {
  const std::size_t rows = sorted.hits.size();
  if (rows == 0) return;
  const auto member = [cluster](std::size_t row, std::uint64_t number) {
    cluster[row] = static_cast<std::int64_t>(number);
  };
  const auto summary_of = [](const OpenCluster& open) {
    return MergedCluster{static_cast<std::int64_t>(open.start), static_cast<std::int64_t>(open.end),
                         static_cast<std::int64_t>(open.count),
                         static_cast<std::int64_t>(open.first_row)};
  };
  const std::size_t pieces = PieceCount(rows);
  if (threads == 1 || !monotone || pieces == 1) {
    const auto closed = [&](const OpenCluster& open) {
      bounds.push_back(
          {static_cast<std::int64_t>(open.start), static_cast<std::int64_t>(open.end)});
      if (summaries) summaries->push_back(summary_of(open));
    };
    closed(SweepRange(sorted, 0, rows, nullptr, 0, joining, end_of, member, closed));
    return;
  }
  const auto piece_count = static_cast<std::ptrdiff_t>(pieces);
  std::vector<PieceSweep> own(pieces);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::ptrdiff_t p = 0; p < piece_count; ++p) {
    const auto piece = static_cast<std::size_t>(p);
    own[piece] = SweepPiece(sorted, PieceBegin(piece), PieceEnd(piece, rows), joining, end_of);
  }
  // carried[p]: the cluster carried into piece p, if any; numbered[p]: the clusters before it.
  std::vector<std::optional<OpenCluster>> carried(pieces + 1);
  std::vector<std::uint64_t> numbered(pieces + 1, 0);
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::size_t first = PieceBegin(piece);
    const std::size_t end = PieceEnd(piece, rows);
    OpenCluster last = own[piece].last;
    if (carried[piece]) {
      last = CarryThrough(sorted, first, end, *carried[piece], own[piece], joining, end_of);
    } else {
      last.number = numbered[piece] + own[piece].opened;
    }
    numbered[piece + 1] = last.number;
    if (end < rows && !sorted.BeginsGroup(end)) {
      const Hit& next = sorted.hits[end];
      if (Overlap(last.start, last.end, next.start, end_of(next), joining))
        carried[piece + 1] = last;
    }
  }
  bounds.resize(numbered[pieces]);
  if (summaries) summaries->resize(numbered[pieces]);
  const auto closed = [&](const OpenCluster& open) {
    bounds[open.number - 1] = {static_cast<std::int64_t>(open.start),
                               static_cast<std::int64_t>(open.end)};
    if (summaries) (*summaries)[open.number - 1] = summary_of(open);
  };
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::ptrdiff_t p = 0; p < piece_count; ++p) {
    const auto piece = static_cast<std::size_t>(p);
    const OpenCluster last = SweepRange(sorted, PieceBegin(piece), PieceEnd(piece, rows),
                                        carried[piece] ? &*carried[piece] : nullptr,
                                        numbered[piece], joining, end_of, member, closed);
    if (!carried[piece + 1]) closed(last);
  }
}

Error Cluster(const HitColumns& columns, const Joining& joining, int threads, RowClusters out,
              std::vector<MergedCluster>* summaries) {
  const std::size_t rows = columns.starts.size();
  if (rows == 0) return {};
  std::size_t parts = 1;
  std::vector<std::size_t> counts;
  const Groups groups = NumberGroups(columns, out.cluster, threads, parts, counts);
  if (groups.fault_row) return FaultOfRow(columns, *groups.fault_row);
  // The bounds are written only once the hits are no longer wanted, so the room of the bounds,
  // when it is one block, holds the hits meanwhile.
  BigArray<Hit> own;
  Hit* hits = nullptr;
  if (out.cluster_end.data() == out.cluster_start.data() + rows) {
    hits = reinterpret_cast<Hit*>(out.cluster_start.data());
  } else {
    if (!own.resize(rows)) return Error::OutOfMemory("");
    hits = own.data();
  }
  const std::span<Hit> table(hits, rows);
  const std::vector<std::size_t> firsts =
      LayOut(columns, out.cluster, groups.count, parts, counts, groups.lengths_held, hits);
  counts = {};
  if (!SortGroups(table, firsts, threads)) return Error::OutOfMemory("");

  const SortedHits sorted{table, firsts};
  const bool monotone = groups.ordered || joining.only_overlaps();
  std::vector<Bounds> bounds;
  if (summaries) summaries->clear();
  if (groups.lengths_held) {
    SweepRows(sorted, joining, HeldEnd{}, monotone, threads, out.cluster, bounds, summaries);
  } else {
    SweepRows(sorted, joining, ColumnEnd{columns.ends}, monotone, threads, out.cluster, bounds,
              summaries);
  }
  // The hits are spent: their room takes the bounds.
  const auto row_count = static_cast<std::ptrdiff_t>(rows);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::ptrdiff_t row = 0; row < row_count; ++row) {
    const Bounds& these = bounds[static_cast<std::size_t>(out.cluster[row]) - 1];
    out.cluster_start[static_cast<std::size_t>(row)] = these.start;
    out.cluster_end[static_cast<std::size_t>(row)] = these.end;
  }
  return {};
}

}  // namespace

Error ClusterColumns(const HitColumns& columns, const Joining& joining, int threads,
                     RowClusters out, std::vector<MergedCluster>* summaries) {
  if (Error error = CheckLengths(columns, out)) return error;
  if (summaries) summaries->clear();
  try {
    return Cluster(columns, joining, std::max(threads, 1), out, summaries);
  } catch (const std::bad_alloc&) {
    return Error::OutOfMemory("");
  }
}

namespace {

// The rows in member order, cluster by cluster: `firsts[c]` is where the rows of cluster c + 1
// begin, with an entry past the last. Each cluster's rows are in row order; SortMembers puts them
// in the command line's.
std::vector<std::size_t> RowsByCluster(std::span<const std::int64_t> cluster, std::size_t clusters,
                                       std::vector<std::size_t>& firsts) {
  firsts.assign(clusters + 1, 0);
  for (const std::int64_t number : cluster) ++firsts[static_cast<std::size_t>(number)];
  std::partial_sum(firsts.begin(), firsts.end(), firsts.begin());
  std::vector<std::size_t> next(firsts.begin(), firsts.end() - 1);
  std::vector<std::size_t> order(cluster.size());
  for (std::size_t row = 0; row < cluster.size(); ++row) {
    order[next[static_cast<std::size_t>(cluster[row]) - 1]++] = row;
  }
  return order;
}

// A member's field of `column` for the summary: an infinity without texts is named as Python
// writes it.
SummaryField FieldOf(const SummaryColumn& column, std::size_t row) {
  SummaryField field;
  if (!column.texts.empty()) field.text = column.texts[row];
  if (column.numbers.empty()) return field;
  field.has_number = true;
  field.number = column.numbers[row];
  if (column.texts.empty() && std::isinf(field.number))
    field.text = field.number > 0 ? "inf" : "-inf";
  return field;
}

// A row that could not be summarised, its text kept.
struct RowFault {
  SummaryFault fault;
  std::string text;
};

Error RowError(const RowFault& found, std::span<const SummaryColumn> columns) {
  const SummaryFault& fault = found.fault;
  switch (fault.kind) {
    case SummaryFault::Kind::kNotANumber:
      return Error::RowNotANumber(fault.line, columns[fault.column - 1].name, found.text,
                                  OperationName(fault.operation));
    case SummaryFault::Kind::kOutOfRange:
      return Error::RowOutOfRange(fault.line, columns[fault.column - 1].name, found.text);
    default:
      return SummaryError(fault, "");
  }
}

Error CheckSummaryInput(std::span<const std::int64_t> cluster, std::span<const std::int64_t> starts,
                        std::size_t clusters, std::span<const SummaryColumn> columns) {
  const std::size_t rows = cluster.size();
  if (starts.size() != rows) return Error::RowCountsDiffer(rows, starts.size());
  for (const SummaryColumn& column : columns) {
    for (const std::size_t length : {column.texts.size(), column.numbers.size()}) {
      if (length != 0 && length != rows) return Error::RowCountsDiffer(rows, length);
    }
  }
  for (std::size_t row = 0; row < rows; ++row) {
    if (cluster[row] < 1 || static_cast<std::uint64_t>(cluster[row]) > clusters) {
      return Error::RowMissing(row, "cluster");
    }
  }
  return {};
}

// Writes the results of `summary`'s members as cluster `number` (from 0) of `results`. False when
// memory runs out.
bool WriteResults(ClusterSummary& summary, std::size_t number,
                  std::vector<SummaryResults>& results) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    SummaryResults& these = results[i];
    std::uint64_t count = 0;
    const bool written = !these.numbers.empty()  ? summary.Number(i, these.numbers[number])
                         : !these.counts.empty() ? summary.Count(i, count)
                                                 : summary.AppendText(i, these.texts[number]);
    if (!written) return false;
    if (!these.counts.empty()) these.counts[number] = static_cast<std::int64_t>(count);
  }
  return true;
}

}  // namespace

Error SummariseColumns(std::span<const std::int64_t> cluster, std::span<const std::int64_t> starts,
                       std::size_t clusters, std::span<const SummaryColumn> columns,
                       std::span<const SummaryPair> pairs, int threads,
                       std::vector<SummaryResults>& results) {
  if (Error error = CheckSummaryInput(cluster, starts, clusters, columns)) return error;
  try {
    results.assign(pairs.size(), {});
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      switch (ResultKindOf(pairs[i].operation)) {
        case ResultKind::kNumber:
          results[i].numbers.assign(clusters, 0);
          break;
        case ResultKind::kCount:
          results[i].counts.assign(clusters, 0);
          break;
        case ResultKind::kText:
          results[i].texts.assign(clusters, {});
          break;
      }
    }
    std::vector<std::size_t> firsts;
    std::vector<std::size_t> order = RowsByCluster(cluster, clusters, firsts);
    const std::vector<SummaryPair> paired(pairs.begin(), pairs.end());
    std::optional<RowFault> first_fault;
    bool out_of_memory = false;
    const auto cluster_count = static_cast<std::ptrdiff_t>(clusters);
#pragma omp parallel num_threads(std::max(threads, 1))
    {
      std::optional<RowFault> mine;
      bool short_of_memory = false;
      try {
        ClusterSummary summary(paired);
        std::vector<SummaryField> fields(columns.size());
#pragma omp for schedule(dynamic, 64)
        for (std::ptrdiff_t c = 0; c < cluster_count; ++c) {
          const auto members = std::span<std::size_t>(order).subspan(
              firsts[static_cast<std::size_t>(c)],
              firsts[static_cast<std::size_t>(c) + 1] - firsts[static_cast<std::size_t>(c)]);
          std::stable_sort(members.begin(), members.end(), [starts](std::size_t a, std::size_t b) {
            return starts[a] < starts[b];
          });
          summary.Clear();
          bool whole = true;
          for (const std::size_t row : members) {
            for (std::size_t k = 0; k < columns.size(); ++k) fields[k] = FieldOf(columns[k], row);
            const SummaryFault fault = summary.Add(fields, row);
            if (!fault) continue;
            whole = false;
            if (fault.kind == SummaryFault::Kind::kOutOfMemory) {
              short_of_memory = true;
            } else if (!mine || row < mine->fault.line) {
              mine = RowFault{fault, std::string(fault.text)};
            }
          }
          // Every row is still looked at, so that the first at fault is named whatever the
          // order in which clusters are met.
          if (whole && !mine && !short_of_memory) {
            short_of_memory = !WriteResults(summary, static_cast<std::size_t>(c), results);
          }
        }
        summary.Release();
      } catch (const std::bad_alloc&) {
        short_of_memory = true;
      }
#pragma omp critical
      {
        out_of_memory = out_of_memory || short_of_memory;
        if (mine && (!first_fault || mine->fault.line < first_fault->fault.line)) {
          first_fault = std::move(mine);
        }
      }
    }
    if (first_fault) return RowError(*first_fault, columns);
    if (out_of_memory) return Error::OutOfMemory("");
  } catch (const std::bad_alloc&) {
    return Error::OutOfMemory("");
  }
  return {};
}

}  // namespace hitsweep
