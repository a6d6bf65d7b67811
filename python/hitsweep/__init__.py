"""hitsweep's single-linkage clusters of hits held in pandas frames or numpy arrays.

The clusters, their numbers and their bounds are those the command line finds on the same hits:
hits on one sequence (and in one orientation, the ``on`` columns) join a cluster when they overlap
it or start at most ``min_dist`` after its end, on half-open coordinates (those of the command
line's ``-i bed``); clusters are numbered from 1 by sequence, then orientation, both in byte-wise
order of their names, then position. The returned rows stay in the frame's order.

``cluster`` and ``merge`` take bioframe's arguments (``min_dist``, ``cols``, ``on``), so that a
bioframe user can switch by changing the module's name; they take a PyRanges too, as its frame.
"""

import os
import sys

# OpenMP's threads spin while they wait unless told otherwise, which takes cores from the threads
# being waited for; GCC's runtime reads the policy once, when it is loaded, which is just below.
if not any(name in os.environ for name in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KMP_BLOCKTIME")):
    os.environ["OMP_WAIT_POLICY"] = "passive"

import numpy as np
import pandas as pd

from hitsweep._hitsweep import __version__
from hitsweep._hitsweep import cluster_codes as _cluster_codes
from hitsweep._hitsweep import most_threads as _MOST_THREADS
from hitsweep._hitsweep import summarise as _summarise
from hitsweep._hitsweep import summary_kinds as _summary_kinds

__all__ = ["cluster", "merge", "cluster_arrays", "__version__"]

_DEFAULT_COLS = ("chrom", "start", "end")
_PYRANGES_COLS = ("Chromosome", "Start", "End")
_INT64_MAX = np.iinfo(np.int64).max
_UINT64_MAX = np.iinfo(np.uint64).max
# Floats hold every whole number below this exactly; past it a number read as a float may be
# another.
_EXACT_FLOATS = 2.0**53
# What an orientation that is missing reads as, as the command line writes a strand it is not given.
_NO_ORIENTATION = "."


def _not_unsigned(row, field, text):
    return ValueError(f"hitsweep: row {row}: {field} '{text}' is not an unsigned integer")


def _too_large(row, field, text):
    return ValueError(f"hitsweep: row {row}: {field} '{text}' is larger than {_UINT64_MAX}")


def _first(mask):
    return int(np.flatnonzero(mask)[0])


def _unsigned(array, field):
    """A column of whole numbers as uint64, for a run past int64's range: a negative one is
    refused here, since the core then reads the column's bits as unsigned numbers."""
    if array.dtype != np.uint64:
        negative = array < 0
        if negative.any():
            row = _first(negative)
            raise _not_unsigned(row, field, int(array[row]))
    return np.ascontiguousarray(array, dtype=np.uint64)


def _exact_integer(value):
    """A number that pandas reads as one, as a Python int when it is a whole number, else None."""
    if isinstance(value, (bool, np.bool_)):
        return None
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, str):
        try:
            return int(value)
        except ValueError:
            pass
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return int(number) if np.isfinite(number) and number == np.floor(number) else None


def _exact_coordinates(array, field):
    """An object column of numbers, some too large for a float to hold exactly, read one by one."""
    numbers = []
    for row, value in enumerate(array):
        number = _exact_integer(value)
        if number is None:
            raise _not_unsigned(row, field, value)
        if number > _UINT64_MAX:
            raise _too_large(row, field, value)
        numbers.append(number)
    if not numbers or max(numbers) <= _INT64_MAX:
        # Negative ones are refused by the core, as in any int64 column.
        return np.array(numbers, dtype=np.int64)
    for row, number in enumerate(numbers):
        if number < 0:
            raise _not_unsigned(row, field, array[row])
    return np.array(numbers, dtype=np.uint64)


def _coordinates(values, field):
    """The values as a contiguous int64 array, the same memory when they are one already, or as
    a uint64 one when some lie past int64's range (as the command line's do, up to 2^64 - 1)."""
    if isinstance(values, pd.Series):
        if pd.api.types.is_extension_array_dtype(values.dtype):
            values = values.astype(object)
        values = values.to_numpy()
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"hitsweep: {field} is not a column of numbers")
    if array.dtype == np.int64:
        return np.ascontiguousarray(array)
    kind = array.dtype.kind
    if kind == "i":
        return array.astype(np.int64)
    if kind == "u":
        # int(): numpy compares uint64 with a Python int as floats, which take 2^63 + 1 for 2^63.
        if array.dtype.itemsize == 8 and array.size and int(array.max()) > _INT64_MAX:
            return np.ascontiguousarray(array, dtype=np.uint64)
        return array.astype(np.int64)
    if kind == "f":
        with np.errstate(invalid="ignore"):
            whole = np.isfinite(array) & (array == np.floor(array))
            within = whole & (array >= -(2.0**63)) & (array < 2.0**64)
        if not within.all():
            row = _first(~within)
            if whole[row] and array[row] > 0:
                raise _too_large(row, field, array[row])
            raise _not_unsigned(row, field, array[row])
        if array.size and array.max() >= 2.0**63:
            return _unsigned(array, field)
        return array.astype(np.int64)
    if kind == "O":
        # Numbers of mixed types: each read as a number, the first that is none named.
        numbers = pd.to_numeric(pd.Series(array), errors="coerce")
        bad = np.flatnonzero(numbers.isna().to_numpy())
        if bad.size:
            row = int(bad[0])
            raise _not_unsigned(row, field, array[row])
        numbers = numbers.to_numpy()
        # pandas gives floats, or the objects themselves, for numbers past int64's range among
        # others: those are read again exactly.
        if numbers.dtype == object or (
            numbers.dtype.kind == "f" and numbers.size and np.abs(numbers).max() >= _EXACT_FLOATS
        ):
            return _exact_coordinates(array, field)
        return _coordinates(numbers, field)
    bad_row = 0
    raise _not_unsigned(bad_row, field, array[bad_row] if array.size else "")


def _name(value):
    return value if isinstance(value, bytes) else str(value)


def _names_column(values):
    """A column of names as pandas takes it: a Series, a Categorical or an array as it is."""
    if isinstance(values, (pd.Series, pd.Categorical, np.ndarray)):
        return values
    return np.asarray(values, dtype=object)


def _shown(text):
    """Bytes as the command line's messages show a field: a control, a byte past ASCII, a
    backslash or a quote as \\xNN, and no more than 64 bytes."""
    shown = "".join(
        chr(byte) if 0x20 <= byte < 0x7F and byte not in b"\\'" else f"\\x{byte:02x}"
        for byte in text[:64]
    )
    return shown + "..." if len(text) > 64 else shown


def _check_encodable(codes, names, field):
    """Refuses, naming its first row, a name that UTF-8 cannot encode: a str with a lone
    surrogate, which no file of hits can hold. A category no row uses is left out."""
    unencodable = []
    for code, name in enumerate(names):
        if isinstance(name, str) and not name.isascii():
            try:
                name.encode()
            except UnicodeEncodeError:
                unencodable.append(code)
    if not unencodable:
        return
    used = np.flatnonzero(np.isin(codes, unencodable))
    if used.size:
        row = int(used[0])
        shown = _shown(names[codes[row]].encode("utf-8", "surrogatepass"))
        raise ValueError(f"hitsweep: row {row}: {field} '{shown}' is not UTF-8 text: "
                         "it holds a lone surrogate")
    for code in unencodable:
        names[code] = ""


def _codes(values, field="sequence"):
    """(codes, names) of a column of names: an integer code a row, a name a code. A categorical
    column gives its own codes, as narrow as they are. A missing sequence is coded -1; a missing
    orientation is one of '.', as on the command line."""
    if isinstance(values, pd.Categorical):
        codes, names = values.codes, [_name(c) for c in values.categories]
    elif isinstance(values, pd.Series) and isinstance(values.dtype, pd.CategoricalDtype):
        codes, names = values.cat.codes.to_numpy(), [_name(c) for c in values.cat.categories]
    else:
        try:
            codes, uniques = pd.factorize(values, sort=False)
        except TypeError:
            raise ValueError(f"hitsweep: {field} holds values that are not names") from None
        codes, names = codes.astype(np.int64, copy=False), [_name(u) for u in uniques]
    _check_encodable(codes, names, field)
    if field == "orientation":
        missing = codes < 0
        if missing.any():
            # Codes of equal names are one orientation, so '.' may be there already.
            codes = np.where(missing, len(names), codes.astype(np.int64))
            names.append(_NO_ORIENTATION)
    return codes, names


def _combined_codes(columns):
    """(codes, names) of the combinations of several columns of names, a combination's name its
    parts joined by NUL bytes, so that names order as the tuples of their parts do."""
    if len(columns) == 1:
        return _codes(columns[0], "orientation")
    parts = [_codes(column, "orientation") for column in columns]
    parts = [(codes.astype(np.int64), names) for codes, names in parts]
    combined = np.zeros(len(columns[0]), dtype=np.int64)
    for codes, names in parts:
        combined = combined * len(names) + codes
        combined, _ = pd.factorize(combined, sort=False)
        combined = combined.astype(np.int64, copy=False)
    first_rows = np.unique(combined, return_index=True)[1]
    names = []
    for row in first_rows:
        pieces = [names_of[codes[row]] for codes, names_of in parts]
        pieces = [p if isinstance(p, bytes) else p.encode() for p in pieces]
        names.append(b"\0".join(pieces))
    return combined, names


def _threads(threads):
    if (
        isinstance(threads, bool)
        or not isinstance(threads, (int, np.integer))
        or not 0 <= threads <= _MOST_THREADS
    ):
        raise ValueError(f"hitsweep: threads {threads!r} is not a number of threads "
                         f"(0: every core), at most {_MOST_THREADS}")
    if threads == 0:
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        return min(cores, _MOST_THREADS)
    return int(threads)


def _distance(min_dist):
    if min_dist is None:
        return -1.0
    try:
        return float(min_dist)
    except (TypeError, ValueError):
        raise ValueError(f"hitsweep: distance {min_dist!r} is not a number") from None


def _code_column(codes, room):
    """The codes as the core reads them: narrow ones (a categorical column's own) where they lie;
    int64 ones, which pandas makes for the call alone, moved into `room`, where the results go,
    so that they take no memory of their own during the run."""
    if codes.dtype.itemsize < 8 and codes.dtype.kind == "i":
        return np.ascontiguousarray(codes)
    room[:] = codes
    return room


def _run(sequences, starts, ends, orientations, distance, threads, summarise):
    """(cluster, cluster_start, cluster_end, summaries): the rows' clusters and bounds, and when
    asked for, the clusters' (start, end, count, first row) in number order, else None. The
    bounds are uint64 when a coordinate lies past int64's range, else int64."""
    sequence_codes, sequence_names = sequences
    distance, threads = _distance(distance), _threads(threads)
    unsigned = starts.dtype == np.uint64 or ends.dtype == np.uint64
    if unsigned:
        starts, ends = _unsigned(starts, "start"), _unsigned(ends, "end")
    if len(sequence_codes) != len(starts) or len(ends) != len(starts):
        raise ValueError(f"hitsweep: columns of {len(starts)} and "
                         f"{len(ends) if len(ends) != len(starts) else len(sequence_codes)} rows")
    found = np.empty((3, len(starts)), dtype=np.int64)
    sequence_codes = _code_column(sequence_codes, found[0])
    del sequences
    orientation_codes, orientation_names = None, []
    if orientations is not None:
        orientation_codes, orientation_names = orientations
        if len(orientation_codes) != len(starts):
            raise ValueError(f"hitsweep: columns of {len(starts)} and {len(orientation_codes)} rows")
        orientation_codes = _code_column(orientation_codes, found[1])
        del orientations
    # The core reads uint64 coordinates in their bits, and writes the bounds in them.
    table = _cluster_codes(found, sequence_codes, sequence_names, orientation_codes,
                           orientation_names, starts.view(np.int64), ends.view(np.int64), unsigned,
                           distance, threads, summarise)
    bound = np.uint64 if unsigned else np.int64
    summaries = None
    if summarise:
        summaries = (table[:, 0].view(bound), table[:, 1].view(bound), table[:, 2], table[:, 3])
    return found[0], found[1].view(bound), found[2].view(bound), summaries


def cluster_arrays(sequences, starts, ends, orientations=None, distance=0, threads=1):
    """Clusters of hits given as arrays, one element a hit. Returns (cluster, cluster_start,
    cluster_end), arrays in the hits' order: int64, the bounds uint64 when a coordinate lies past
    int64's range. ``starts`` and ``ends`` are read in place when they are contiguous int64 (or
    such uint64) arrays."""
    starts = _coordinates(starts, "start")
    ends = _coordinates(ends, "end")
    sequences = _codes(_names_column(sequences))
    if orientations is not None:
        orientations = _codes(_names_column(orientations), "orientation")
    cluster, cluster_start, cluster_end, _ = _run(sequences, starts, ends, orientations, distance,
                                                  threads, False)
    return cluster, cluster_start, cluster_end


def _pyranges_frame(df):
    """The frame of a PyRanges, or None for anything else (pyranges is not imported for this)."""
    pyranges = sys.modules.get("pyranges")
    if pyranges is None or not isinstance(df, pyranges.PyRanges):
        return None
    frame = df.df
    if frame.empty and frame.columns.empty:
        # An empty PyRanges keeps no columns: its frame is one of none of its rows.
        return pd.DataFrame({name: np.array([], dtype=object if name == "Chromosome" else np.int64)
                             for name in _PYRANGES_COLS})
    return frame


def _columns(df, cols, on):
    """(frame, cols, on): a PyRanges is its frame, its columns named as pyranges names them and
    its strand an ``on`` column when it is stranded, as pyranges' own cluster and merge take it."""
    ranges = _pyranges_frame(df)
    if ranges is not None:
        cols = _PYRANGES_COLS if cols is None else cols
        on = ["Strand"] if on is None and df.stranded and "Strand" in ranges.columns else on
        df = ranges
    if not isinstance(df, pd.DataFrame):
        raise ValueError("hitsweep: the hits are not a pandas DataFrame or a PyRanges")
    cols = list(_DEFAULT_COLS if cols is None else cols)
    if len(cols) != 3:
        raise ValueError("hitsweep: cols names 3 columns: the sequence, the start and the end")
    on = [] if on is None else ([on] if isinstance(on, str) else list(on))
    for name in cols + on:
        if name not in df.columns:
            raise ValueError(f"hitsweep: no column '{name}' in the frame")
    return df, cols, on


def _cluster_frame(df, min_dist, cols, on, threads, summarise):
    df, (chrom, start, end), on = _columns(df, cols, on)
    starts = _coordinates(df[start], "start")
    found = _run(
        _codes(df[chrom]),
        starts,
        _coordinates(df[end], "end"),
        _combined_codes([df[name] for name in on]) if on else None,
        min_dist,
        threads,
        summarise,
    )
    return df, (chrom, start, end), on, found, _start_order(starts)


def _start_order(starts):
    """int64 keys that order the rows as their starts do: uint64 starts with their top bit
    flipped, so that those past int64's range still come last."""
    if starts.dtype == np.uint64:
        return (starts ^ np.uint64(1 << 63)).view(np.int64)
    return starts


def cluster(
    df,
    min_dist=0,
    cols=None,
    on=None,
    return_input=True,
    return_cluster_ids=True,
    return_cluster_intervals=True,
    threads=1,
):
    """The frame's hits in clusters: the frame (unless ``return_input`` is false) with the columns
    ``cluster`` (numbered from 1), ``cluster_start`` and ``cluster_end``, rows in the frame's
    order; the frame's own columns are shared with it, not copied (copy the result before writing
    into them). ``cols`` names the sequence, start and end columns (``chrom``, ``start``, ``end``);
    ``on`` the columns that split sequences further, such as a strand. ``min_dist`` is the
    command line's DISTANCE (None or negative: overlapping hits only). Coordinates are half-open,
    as bioframe's: where only overlaps join, book-ended rows share no base and stay apart. A
    PyRanges is taken as its frame (``df``), whose columns ``Chromosome``, ``Start`` and ``End``
    are the default ``cols``, and ``Strand`` the default ``on`` when it is stranded; the result is
    a frame in that frame's order. The bounds are int64, or uint64 when a coordinate lies past
    int64's range."""
    df, _, _, found, _ = _cluster_frame(df, min_dist, cols, on, threads, False)
    added = {}
    if return_cluster_ids:
        added["cluster"] = found[0]
    if return_cluster_intervals:
        added["cluster_start"] = found[1]
        added["cluster_end"] = found[2]
    if return_input and not df.columns.is_unique:
        out = df.copy(deep=False)
        for name, column in added.items():
            out[name] = column
        return out
    # Made from the columns as they are: assigning a column to a frame copies it, and the result
    # would hold the frame's coordinates and its own results twice over.
    columns = {name: df[name] for name in df.columns} if return_input else {}
    columns.update(added)
    return pd.DataFrame(columns, index=df.index, copy=False)


def _listed(names):
    """One name or several, as a list."""
    if isinstance(names, (list, tuple, pd.Index, np.ndarray, pd.Series)):
        return list(names)
    return [names]


def _texts(column):
    """The column's values as the command line reads them from a file the frame is written to:
    each as ``str`` writes it (floats as ``repr``), ``.`` where missing."""
    texts = column.astype(str).to_numpy(dtype=object)
    texts[pd.isna(column).to_numpy()] = "."
    return texts.tolist()


def _numbers(column):
    """The column as float64, NaN where missing, when it holds numbers (not booleans); else None,
    and the numeric operations read its texts."""
    dtype = column.dtype
    if (pd.api.types.is_bool_dtype(dtype) or not pd.api.types.is_numeric_dtype(dtype)
            or pd.api.types.is_complex_dtype(dtype)):
        return None
    return column.to_numpy(dtype=np.float64, na_value=np.nan)


def _summary_plan(df, columns, operations):
    """The frame's columns to summarise, each once, and the (place from 1, operation, kind) of
    each pair, paired as the command line pairs -c and -o."""
    if (columns is None) != (operations is None):
        given, missing = ("columns", "operations") if operations is None else ("operations",
                                                                              "columns")
        raise ValueError(f"hitsweep: {given} needs {missing} as well")
    if columns is None:
        return [], []
    names = _listed(columns)
    for name in names:
        if name not in df.columns:
            raise ValueError(f"hitsweep: no column '{name}' in the frame")
    unique = list(dict.fromkeys(names))
    places = [unique.index(name) + 1 for name in names]
    return unique, _summary_kinds(places, [str(op) for op in _listed(operations)])


def _summary_columns(df, unique, kinds):
    """(name, texts or None, numbers or None) of each column: the texts where a pair takes them,
    the numbers where a numeric pair can take them instead of the texts."""
    wanted = []
    for place, name in enumerate(unique, start=1):
        column = df[name]
        pairs = [(op, kind) for at, op, kind in kinds if at == place]
        numbers = _numbers(column) if any(kind == "number" for _, kind in pairs) else None
        needs_texts = any(kind == "text" or op == "count_distinct" for op, kind in pairs) or (
            numbers is None and any(kind == "number" for _, kind in pairs))
        wanted.append((str(name), _texts(column) if needs_texts else None, numbers))
    return wanted


def merge(df, min_dist=0, cols=None, on=None, value=None, threads=1, columns=None,
          operations=None):
    """One row a cluster, in number order: the sequence, start and end columns (``cols``), the
    ``on`` columns, ``n_intervals`` (the number of hits) and, when ``value`` names a column of
    numbers, its least and largest value in the cluster (``min_value``, ``max_value``). A missing
    orientation is written as '.'. A PyRanges is taken as ``cluster`` takes it.

    ``columns`` (one column of the frame or several) and ``operations`` (one of the command
    line's ``-o`` names for every column, or one for each) add a column ``<column>_<operation>``
    for each pair, paired as ``-c`` and ``-o`` pair: the command line's results on the frame
    written to a file, with missing values as ``.``. The numeric operations (sum, mean, median,
    min, max, absmin, absmax, stdev) give float64, NaN where no member has a number (missing
    values are left out); count and count_distinct give int64; first, last, distinct, collapse and
    mode give the command line's texts."""
    frame, _, _ = _columns(df, cols, on)
    unique, kinds = _summary_plan(frame, columns, operations)
    df, (chrom, start, end), on, found, start_order = _cluster_frame(
        df, min_dist, cols, on, threads, True)
    starts, ends, counts, first_rows = found[3]
    out = pd.DataFrame({chrom: df[chrom].iloc[first_rows].to_numpy()})
    if isinstance(df[chrom].dtype, pd.CategoricalDtype):
        out[chrom] = pd.Categorical(out[chrom], dtype=df[chrom].dtype)
    out[start] = starts
    out[end] = ends
    for name in on:
        orientations = df[name].iloc[first_rows].to_numpy()
        missing = pd.isna(orientations)
        if missing.any():
            orientations = np.where(missing, _NO_ORIENTATION, orientations.astype(object))
        out[name] = orientations
    out["n_intervals"] = counts
    if value is not None:
        if value not in df.columns:
            raise ValueError(f"hitsweep: no column '{value}' in the frame")
        numbers = pd.to_numeric(df[value], errors="coerce").to_numpy(dtype=np.float64)
        bad = np.flatnonzero(np.isnan(numbers) & ~pd.isna(df[value]).to_numpy())
        if bad.size:
            row = int(bad[0])
            raise ValueError(f"hitsweep: row {row}: {value} '{df[value].iloc[row]}' is not a number")
        ranges = pd.Series(numbers).groupby(found[0]).agg(["min", "max"])
        out["min_value"] = ranges["min"].to_numpy()
        out["max_value"] = ranges["max"].to_numpy()
    if kinds:
        results = _summarise(found[0], start_order, len(counts),
                             _summary_columns(df, unique, kinds),
                             [place for place, _, _ in kinds], [op for _, op, _ in kinds],
                             _threads(threads))
        for (place, op, kind), result in zip(kinds, results):
            if kind == "text":
                result = np.array(result, dtype=object)
            out.insert(len(out.columns), f"{unique[place - 1]}_{op}", result,
                       allow_duplicates=True)
    return out
