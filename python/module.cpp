// The Python module's native half: numpy columns handed to ClusterColumns (arrays/columns.h) as
// they are, without the interpreter's lock while the clusters are found. The package (hitsweep/)
// turns frames into these columns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "arrays/columns.h"
#include "base/error.h"
#include "base/parallel.h"
#include "hits/summary.h"

namespace py = pybind11;

namespace {

using Column = py::array_t<std::int64_t, py::array::c_style>;

std::span<const std::int64_t> Span(const Column& column) {
  return {column.data(), static_cast<std::size_t>(column.size())};
}

[[noreturn]] void Raise(const hitsweep::Error& error) {
  const std::string message = hitsweep::ErrorMessage(error);
  if (error.kind == hitsweep::ErrorKind::kOutOfMemory) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
  } else {
    PyErr_SetString(PyExc_ValueError, message.c_str());
  }
  throw py::error_already_set();
}

// A data frame's coordinates are half-open, as bioframe and pyranges read them: where only
// overlaps join, book-ended rows stay apart, as with bioframe's min_dist=None.
hitsweep::Joining FramesJoining(double distance) {
  return hitsweep::Joining(distance, hitsweep::Bounds::kHalfOpen);
}

// The codes of `codes`, signed integers of 1, 2, 4 or 8 bytes in one run of memory (a categorical
// column's own codes are as narrow as its categories allow), read where they lie.
hitsweep::CodeColumn CodesOf(const py::array& codes, const char* field) {
  const py::dtype type = codes.dtype();
  if (codes.ndim() != 1 || (codes.flags() & py::array::c_style) == 0 || type.kind() != 'i') {
    throw py::value_error(std::string("hitsweep: the ") + field +
                          " codes are not one run of signed integers");
  }
  const auto rows = static_cast<std::size_t>(codes.size());
  const void* const data = codes.data();
  switch (type.itemsize()) {
    case 1:
      return std::span(static_cast<const std::int8_t*>(data), rows);
    case 2:
      return std::span(static_cast<const std::int16_t*>(data), rows);
    case 4:
      return std::span(static_cast<const std::int32_t*>(data), rows);
    case 8:
      return std::span(static_cast<const std::int64_t*>(data), rows);
    default:
      throw py::value_error(std::string("hitsweep: the ") + field +
                            " codes are not integers of 1, 2, 4 or 8 bytes");
  }
}

// Clusters the hits whose sequence codes are `sequence_codes` (and orientation codes
// `orientation_codes`, when not None), coordinates `starts` and `ends` (the bits of unsigned ones
// when `unsigned_coordinates`), writing each row's cluster number, cluster start and cluster end
// over found[0], found[1] and found[2]. Int64 codes may be found[0] and found[1] themselves: the
// codes are read before anything is written over them, so the run needs no room for them of its
// own. Returns an array of one row a cluster (start, end, count, first row) when asked for, else
// None. The bounds are in the coordinates' bits.
py::object ClusterCodes(Column& found, const py::array& sequence_codes,
                        const std::vector<std::string>& sequence_names,
                        const std::optional<py::array>& orientation_codes,
                        const std::vector<std::string>& orientation_names, const Column& starts,
                        const Column& ends, bool unsigned_coordinates, double distance, int threads,
                        bool summarise) {
  const auto rows = static_cast<std::size_t>(starts.size());
  if (found.ndim() != 2 || found.shape(0) != 3 ||
      static_cast<std::size_t>(found.shape(1)) != rows) {
    throw py::value_error("hitsweep: the results' room is not of 3 rows of one a hit");
  }
  std::int64_t* const room = found.mutable_data();
  const hitsweep::CodeColumn orientations =
      orientation_codes ? CodesOf(*orientation_codes, "orientation")
                        : hitsweep::CodeColumn(std::span<const std::int64_t>());
  const hitsweep::HitColumns columns{CodesOf(sequence_codes, "sequence"),
                                     sequence_names,
                                     orientations,
                                     orientation_names,
                                     Span(starts),
                                     Span(ends),
                                     unsigned_coordinates};
  const hitsweep::RowClusters out{{room, rows}, {room + rows, rows}, {room + 2 * rows, rows}};
  std::vector<hitsweep::MergedCluster> summaries;
  hitsweep::Error error;
  {
    py::gil_scoped_release unlocked;
    error = hitsweep::ClusterColumns(columns, FramesJoining(distance), threads, out,
                                     summarise ? &summaries : nullptr);
  }
  if (error) Raise(error);
  if (!summarise) return py::none();
  static_assert(sizeof(hitsweep::MergedCluster) == 4 * sizeof(std::int64_t));
  Column table({static_cast<py::ssize_t>(summaries.size()), py::ssize_t{4}});
  std::copy(summaries.begin(), summaries.end(),
            reinterpret_cast<hitsweep::MergedCluster*>(table.mutable_data()));
  return table;
}

// The (column, operation) pairs of `columns` (places from 1) and `operations` (names), paired as
// the command line pairs -c and -o; raises ValueError with the command line's problem.
std::vector<hitsweep::SummaryPair> Paired(const std::vector<std::uint32_t>& columns,
                                          const std::vector<std::string>& operations) {
  const std::vector<std::string_view> names(operations.begin(), operations.end());
  std::vector<hitsweep::SummaryPair> pairs;
  std::string problem;
  if (!hitsweep::PairSummaryLists(columns, names, pairs, problem)) {
    throw py::value_error(hitsweep::UsageMessage(problem));
  }
  return pairs;
}

// The pairs as (column, operation, kind), kind "number", "count" or "text": what each pair needs
// of its column, and what its results are.
std::vector<std::tuple<std::uint32_t, std::string, std::string>> SummaryKinds(
    const std::vector<std::uint32_t>& columns, const std::vector<std::string>& operations) {
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> kinds;
  for (const hitsweep::SummaryPair& pair : Paired(columns, operations)) {
    const hitsweep::ResultKind kind = hitsweep::ResultKindOf(pair.operation);
    kinds.emplace_back(pair.column, std::string(hitsweep::OperationName(pair.operation)),
                       kind == hitsweep::ResultKind::kNumber  ? "number"
                       : kind == hitsweep::ResultKind::kCount ? "count"
                                                              : "text");
  }
  return kinds;
}

using Numbers = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One column to summarise, as the package hands it: its name, its texts (or None) and its
// numbers (or None).
using GivenColumn =
    std::tuple<std::string, std::optional<std::vector<std::string>>, std::optional<Numbers>>;

// The summaries of the columns over the clusters `cluster` (numbers from 1 to `clusters`, a row's
// in place) whose members are taken by `starts`, one result a pair of `pair_columns` (places from 1
// in `columns`) and `operations`: an array of float64 or int64, or a list of str, one entry a
// cluster.
py::list Summarise(const Column& cluster, const Column& starts, std::size_t clusters,
                   const std::vector<GivenColumn>& columns,
                   const std::vector<std::uint32_t>& pair_columns,
                   const std::vector<std::string>& operations, int threads) {
  const std::vector<hitsweep::SummaryPair> pairs = Paired(pair_columns, operations);
  std::vector<hitsweep::SummaryColumn> summarised;
  for (const auto& [name, texts, numbers] : columns) {
    hitsweep::SummaryColumn these;
    these.name = name;
    if (texts) these.texts = *texts;
    if (numbers) these.numbers = {numbers->data(), static_cast<std::size_t>(numbers->size())};
    summarised.push_back(std::move(these));
  }
  std::vector<hitsweep::SummaryResults> results;
  hitsweep::Error error;
  {
    py::gil_scoped_release unlocked;
    error = hitsweep::SummariseColumns(Span(cluster), Span(starts), clusters, summarised, pairs,
                                       threads, results);
  }
  if (error) Raise(error);
  py::list out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const hitsweep::SummaryResults& these = results[i];
    switch (hitsweep::ResultKindOf(pairs[i].operation)) {
      case hitsweep::ResultKind::kNumber:
        out.append(py::array_t<double>(static_cast<py::ssize_t>(these.numbers.size()),
                                       these.numbers.data()));
        break;
      case hitsweep::ResultKind::kCount:
        out.append(Column(static_cast<py::ssize_t>(these.counts.size()), these.counts.data()));
        break;
      case hitsweep::ResultKind::kText:
        out.append(py::cast(these.texts));
        break;
    }
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_hitsweep, module) {
  module.doc() = "hitsweep's clustering of hits held in columns";
  module.def("cluster_codes", &ClusterCodes, py::arg("found").noconvert(),
             py::arg("sequence_codes").noconvert(), py::arg("sequence_names"),
             py::arg("orientation_codes").noconvert(), py::arg("orientation_names"),
             py::arg("starts"), py::arg("ends"), py::arg("unsigned_coordinates"),
             py::arg("distance"), py::arg("threads"), py::arg("summarise"));
  module.def("summary_kinds", &SummaryKinds, py::arg("columns"), py::arg("operations"));
  module.def("summarise", &Summarise, py::arg("cluster"), py::arg("starts"), py::arg("clusters"),
             py::arg("columns"), py::arg("pair_columns"), py::arg("operations"),
             py::arg("threads"));
  module.attr("__version__") = HITSWEEP_VERSION;
  // The command line's most threads, which the package holds its callers to as well.
  module.attr("most_threads") = hitsweep::kMostThreads;
}
