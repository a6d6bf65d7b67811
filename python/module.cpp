// The Python module's native half: numpy columns handed to ClusterColumns (arrays/columns.h) as
// they are, without the interpreter's lock while the clusters are found. The package (hitsweep/)
// turns frames into these columns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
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

// Clusters the hits whose sequence codes are found[0] (and orientation codes found[1], when
// `oriented`), coordinates `starts` and `ends`, writing each row's cluster number, cluster start
// and cluster end over found[0], found[1] and found[2]: the codes are read before anything is
// written over them, so the run needs no room for them of its own. Returns an array of one row a
// cluster (start, end, count, first row) when asked for, else None.
py::object ClusterCodes(Column& found, const std::vector<std::string>& sequence_names,
                        bool oriented, const std::vector<std::string>& orientation_names,
                        const Column& starts, const Column& ends, double distance, int threads,
                        bool summarise) {
  const auto rows = static_cast<std::size_t>(starts.size());
  if (found.ndim() != 2 || found.shape(0) != 3 ||
      static_cast<std::size_t>(found.shape(1)) != rows) {
    throw py::value_error("hitsweep: the results' room is not of 3 rows of one a hit");
  }
  std::int64_t* const room = found.mutable_data();
  const std::span<const std::int64_t> sequences(room, rows);
  const std::span<const std::int64_t> orientations(room + rows, oriented ? rows : 0);
  const hitsweep::HitColumns columns{sequences,         sequence_names, orientations,
                                     orientation_names, Span(starts),   Span(ends)};
  const hitsweep::RowClusters out{{room, rows}, {room + rows, rows}, {room + 2 * rows, rows}};
  std::vector<hitsweep::MergedCluster> summaries;
  hitsweep::Error error;
  {
    py::gil_scoped_release unlocked;
    error =
        hitsweep::ClusterColumns(columns, distance, threads, out, summarise ? &summaries : nullptr);
  }
  if (error) Raise(error);
  if (!summarise) return py::none();
  static_assert(sizeof(hitsweep::MergedCluster) == 4 * sizeof(std::int64_t));
  Column table({static_cast<py::ssize_t>(summaries.size()), py::ssize_t{4}});
  std::copy(summaries.begin(), summaries.end(),
            reinterpret_cast<hitsweep::MergedCluster*>(table.mutable_data()));
  return table;
}

}  // namespace

PYBIND11_MODULE(_hitsweep, module) {
  module.doc() = "hitsweep's clustering of hits held in columns";
  module.def("cluster_codes", &ClusterCodes, py::arg("found").noconvert(),
             py::arg("sequence_names"), py::arg("oriented"), py::arg("orientation_names"),
             py::arg("starts"), py::arg("ends"), py::arg("distance"), py::arg("threads"),
             py::arg("summarise"));
}
