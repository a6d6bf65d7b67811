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
#include <vector>

#include "arrays/columns.h"
#include "base/error.h"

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

// Returns (found, summaries): `found` an array of 3 rows of as many columns as there are hits
// (cluster number, cluster start, cluster end), `summaries` an array of one row a cluster (start,
// end, count, first row) when asked for, else None.
py::tuple ClusterCodes(const Column& sequences, const std::vector<std::string>& sequence_names,
                       const std::optional<Column>& orientations,
                       const std::vector<std::string>& orientation_names, const Column& starts,
                       const Column& ends, double distance, int threads, bool summarise) {
  const auto rows = static_cast<py::ssize_t>(starts.size());
  Column found({py::ssize_t{3}, rows});
  std::int64_t* const room = found.mutable_data();
  const auto length = static_cast<std::size_t>(rows);
  const hitsweep::HitColumns columns{
      Span(sequences),
      sequence_names,
      orientations ? Span(*orientations) : std::span<const std::int64_t>{},
      orientation_names,
      Span(starts),
      Span(ends)};
  const hitsweep::RowClusters out{
      {room, length}, {room + length, length}, {room + 2 * length, length}};
  std::vector<hitsweep::ClusterSummary> summaries;
  hitsweep::Error error;
  {
    py::gil_scoped_release unlocked;
    error =
        hitsweep::ClusterColumns(columns, distance, threads, out, summarise ? &summaries : nullptr);
  }
  if (error) Raise(error);
  if (!summarise) return py::make_tuple(found, py::none());
  static_assert(sizeof(hitsweep::ClusterSummary) == 4 * sizeof(std::int64_t));
  Column table({static_cast<py::ssize_t>(summaries.size()), py::ssize_t{4}});
  std::copy(summaries.begin(), summaries.end(),
            reinterpret_cast<hitsweep::ClusterSummary*>(table.mutable_data()));
  return py::make_tuple(found, table);
}

}  // namespace

PYBIND11_MODULE(_hitsweep, module) {
  module.doc() = "hitsweep's clustering of hits held in columns";
  module.def("cluster_codes", &ClusterCodes, py::arg("sequences"), py::arg("sequence_names"),
             py::arg("orientations"), py::arg("orientation_names"), py::arg("starts"),
             py::arg("ends"), py::arg("distance"), py::arg("threads"), py::arg("summarise"));
}
