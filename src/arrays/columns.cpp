#include "arrays/columns.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "base/memory.h"
#include "cluster/join.h"
#include "cluster/sort.h"
#include "hits/summary.h"
#include "hits/table.h"

namespace hitsweep {
namespace {

// The most rows: a hit's place holds its row in 40 bits.
constexpr std::uint64_t kMostRows = std::uint64_t{1} << 40;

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
       {columns.sequences.size(), columns.ends.size(), out.cluster.size(), out.cluster_start.size(),
        out.cluster_end.size()}) {
    if (length != rows) return Error::RowCountsDiffer(rows, length);
  }
  if (!columns.orientations.empty() && columns.orientations.size() != rows) {
    return Error::RowCountsDiffer(rows, columns.orientations.size());
  }
  if (rows >= kMostRows) return Error::TooManyRows();
  return {};
}

// The first row at fault, its fields checked in the order sequence, orientation, start, end.
Error CheckRows(const HitColumns& columns) {
  const auto has_name = [](std::int64_t code, std::size_t names) {
    return code >= 0 && static_cast<std::uint64_t>(code) < names;
  };
  const bool oriented = !columns.orientations.empty();
  const bool signed_coordinates = !columns.unsigned_coordinates;
  for (std::size_t row = 0; row < columns.starts.size(); ++row) {
    if (!has_name(columns.sequences[row], columns.sequence_names.size())) {
      return Error::RowMissing(row, "sequence");
    }
    if (oriented && !has_name(columns.orientations[row], columns.orientation_names.size())) {
      return Error::RowMissing(row, "orientation");
    }
    if (signed_coordinates && columns.starts[row] < 0) {
      return Error::RowNotUnsigned(row, "start", std::to_string(columns.starts[row]));
    }
    if (signed_coordinates && columns.ends[row] < 0) {
      return Error::RowNotUnsigned(row, "end", std::to_string(columns.ends[row]));
    }
  }
  return {};
}

// Sets keys[row] to the row's group, numbered densely in walk order, and returns the number of
// groups. Throws std::bad_alloc when memory runs out.
std::uint64_t NumberGroups(const HitColumns& columns, std::span<std::int64_t> keys) {
  const auto [sequence_ranks, sequences] = RanksOf(columns.sequence_names);
  const bool oriented = !columns.orientations.empty();
  const auto [orientation_ranks, orientations] =
      oriented ? RanksOf(columns.orientation_names)
               : std::pair<std::vector<std::uint64_t>, std::uint64_t>{{}, 1};
  const std::size_t rows = keys.size();
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint64_t orientation =
        oriented ? orientation_ranks[static_cast<std::size_t>(columns.orientations[row])] : 0;
    const std::uint64_t sequence = sequence_ranks[static_cast<std::size_t>(columns.sequences[row])];
    keys[row] = static_cast<std::int64_t>(sequence * orientations + orientation);
  }
  // The pairs of ranks number the groups directly while there are no more of them than the input
  // has rows and names; past that most pairs are absent, and the ones present are numbered apart.
  const std::uint64_t room =
      rows + columns.sequence_names.size() + columns.orientation_names.size();
  if (sequences <= room / std::max<std::uint64_t>(orientations, 1)) {
    return sequences * orientations;
  }
  std::vector<std::int64_t> present(keys.begin(), keys.end());
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  for (std::int64_t& key : keys) {
    key = std::lower_bound(present.begin(), present.end(), key) - present.begin();
  }
  return present.size();
}

// Calls closed(first, end, start, cluster_end) for every cluster of `hits`, a group sorted by
// start, in order: the cluster holds hits[first, end).
template <typename Closed>
void SweepGroup(std::span<const Hit> hits, std::span<const std::int64_t> ends,
                const Joining& joining, const Closed& closed) {
  if (hits.empty()) return;
  const auto end_of = [ends](const Hit& hit) {
    return static_cast<std::uint64_t>(ends[hit.record.name_at]);
  };
  std::size_t first = 0;
  ClusterReach open{hits[0].start, end_of(hits[0])};
  for (std::size_t i = 1; i < hits.size(); ++i) {
    const std::uint64_t hit_end = end_of(hits[i]);
    if (open.Takes(true, hits[i].start, hit_end, joining)) continue;
    closed(first, i, open.start, open.end);
    first = i;
    open = {hits[i].start, hit_end};
  }
  closed(first, hits.size(), open.start, open.end);
}

struct Bounds {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Lays the rows out as hits in `hits`, group by group in row order, from their groups in `keys`;
// returns where each group's hits begin, with an entry past the last.
std::vector<std::size_t> LayOut(std::span<const std::int64_t> starts,
                                std::span<const std::int64_t> keys, std::uint64_t groups,
                                Hit* hits) {
  std::vector<std::size_t> firsts(groups + 1, 0);
  for (const std::int64_t key : keys) ++firsts[static_cast<std::size_t>(key) + 1];
  std::partial_sum(firsts.begin(), firsts.end(), firsts.begin());
  std::vector<std::size_t> next(firsts.begin(), firsts.end() - 1);
  for (std::size_t row = 0; row < keys.size(); ++row) {
    RecordPlace place;
    place.name_at = row;
    new (&hits[next[static_cast<std::size_t>(keys[row])]++])
        Hit{static_cast<std::uint64_t>(starts[row]), place};
  }
  return firsts;
}

Error Cluster(const HitColumns& columns, const Joining& joining, int threads, RowClusters out,
              std::vector<MergedCluster>* summaries) {
  const std::size_t rows = columns.starts.size();
  const std::uint64_t groups = NumberGroups(columns, out.cluster);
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
  const std::vector<std::size_t> firsts = LayOut(columns.starts, out.cluster, groups, hits);
  if (!SortGroups(table, firsts, threads)) return Error::OutOfMemory("");

  const auto group_hits = [&](std::size_t g) {
    return std::span<const Hit>(table.subspan(firsts[g], firsts[g + 1] - firsts[g]));
  };
  const auto group_count = static_cast<std::ptrdiff_t>(groups);
  std::vector<std::uint64_t> before(groups + 1, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::ptrdiff_t g = 0; g < group_count; ++g) {
    std::uint64_t count = 0;
    SweepGroup(group_hits(static_cast<std::size_t>(g)), columns.ends, joining,
               [&count](std::size_t, std::size_t, std::uint64_t, std::uint64_t) { ++count; });
    before[static_cast<std::size_t>(g) + 1] = count;
  }
  std::partial_sum(before.begin(), before.end(), before.begin());
  const std::uint64_t clusters = before[groups];
  std::vector<Bounds> bounds(clusters);
  if (summaries) summaries->assign(clusters, MergedCluster{});
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (std::ptrdiff_t g = 0; g < group_count; ++g) {
    const std::span<const Hit> these = group_hits(static_cast<std::size_t>(g));
    std::uint64_t number = before[static_cast<std::size_t>(g)];
    SweepGroup(
        these, columns.ends, joining,
        [&](std::size_t first, std::size_t end, std::uint64_t start, std::uint64_t last) {
          bounds[number] = {static_cast<std::int64_t>(start), static_cast<std::int64_t>(last)};
          if (summaries) {
            (*summaries)[number] = {static_cast<std::int64_t>(start),
                                    static_cast<std::int64_t>(last),
                                    static_cast<std::int64_t>(end - first),
                                    static_cast<std::int64_t>(these[first].record.name_at)};
          }
          ++number;
          for (std::size_t i = first; i < end; ++i) {
            out.cluster[these[i].record.name_at] = static_cast<std::int64_t>(number);
          }
        });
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
  if (Error error = CheckRows(columns)) return error;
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
