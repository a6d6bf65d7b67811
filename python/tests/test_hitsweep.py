"""The Python package against the command line, bioframe and pyranges on generated frames, its
errors, and its install. Every file is written under pytest's tmp_path."""

import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import hitsweep

BINARY = os.environ.get("HITSWEEP_BINARY", "")
BUILD_DIR = os.environ.get("HITSWEEP_BUILD_DIR", "")
SOURCE_DIR = pathlib.Path(os.environ.get("HITSWEEP_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

# Sequence names whose byte order differs from their order of first appearance and from any
# order that ignores case; orientations likewise.
SEQUENCES = ["chr2", "chr10", "Chr1", "chrX", "ß", "chr1"]
STRANDS = ["+", "-", "."]


def generated(seed, rows, span, longest=60):
    random = np.random.default_rng(seed)
    starts = random.integers(0, span, rows)
    return pd.DataFrame(
        {
            "name": [f"h{i}" for i in range(rows)],
            "chrom": random.choice(SEQUENCES, rows),
            "strand": random.choice(STRANDS, rows),
            "start": starts,
            "end": starts + random.integers(0, longest, rows),
            "value": random.integers(0, 1000, rows) / 8,
        }
    )


def command_line(tmp_path, df, distance, form):
    """The command line's table of `form` on the frame's hits as BED, whose coordinates are
    half-open as a frame's are, as rows of words (a tsv row: the BED6 line and the cluster)."""
    hits = tmp_path / "hits.bed"
    df[["chrom", "start", "end", "name", "value", "strand"]].to_csv(
        hits, sep="\t", header=False, index=False
    )
    distance = -1 if distance is None else distance
    done = subprocess.run(
        [BINARY, "-q", "-i", "bed", "-f", form, str(hits), str(distance)],
        capture_output=True,
        check=True,
    )
    return [line.split("\t") for line in done.stdout.decode().splitlines()]


needs_binary = pytest.mark.skipif(not os.path.exists(BINARY), reason="HITSWEEP_BINARY not set")

FRAMES = [
    # seed, rows, span, distance
    (1, 1, 100, 0),
    (2, 200, 2000, 0),
    (3, 2000, 20000, 10),
    (4, 5000, 5000, -1),
    (5, 3000, 10**6, 500),
    (11, 5000, 5000, None),
]


@needs_binary
@pytest.mark.parametrize("seed,rows,span,distance", FRAMES)
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("categorical", [False, True])
def test_cluster_is_the_command_lines(tmp_path, seed, rows, span, distance, threads, categorical):
    df = generated(seed, rows, span)
    expected = {
        name: int(number)
        for _, _, _, name, *_, number in command_line(tmp_path, df, distance, "tsv")
    }
    bounds = {
        int(number): (int(start), int(end))
        for number, _, _, start, end, *_ in command_line(tmp_path, df, distance, "clusters")
    }
    if categorical:
        df["chrom"] = df["chrom"].astype("category")
        df["strand"] = df["strand"].astype("category")
    found = hitsweep.cluster(df, distance, on=["strand"], threads=threads)
    assert list(found.index) == list(df.index)
    assert found["cluster"].tolist() == [expected[name] for name in df["name"]]
    assert list(zip(found["cluster_start"], found["cluster_end"])) == [
        bounds[expected[name]] for name in df["name"]
    ]


@needs_binary
@pytest.mark.parametrize("seed,rows,span,distance", FRAMES)
def test_merge_is_the_command_lines_clusters(tmp_path, seed, rows, span, distance):
    df = generated(seed, rows, span)
    expected = [
        [sequence, int(start), int(end), orientation, int(hits), float(low), float(high)]
        for _, sequence, orientation, start, end, hits, low, high in command_line(
            tmp_path, df, distance, "clusters"
        )
    ]
    merged = hitsweep.merge(df, distance, on="strand", value="value", threads=2)
    assert list(merged.columns) == [
        "chrom", "start", "end", "strand", "n_intervals", "min_value", "max_value"
    ]
    assert merged.values.tolist() == expected


OPERATIONS = ["count", "count_distinct", "sum", "mean", "median", "min", "max", "absmin", "absmax",
              "stdev", "first", "last", "distinct", "collapse", "mode"]
NUMERIC = ["sum", "mean", "median", "min", "max", "absmin", "absmax", "stdev"]


def with_missing(df, seed):
    """The frame with values missing from some rows and from every row of some clusters' worth
    (a sequence's hits on one strand), and labels that repeat, for the texts' operations."""
    random = np.random.default_rng(seed)
    df = df.copy()
    df.loc[random.random(len(df)) < 0.3, "value"] = np.nan
    df.loc[(df["chrom"] == "chrX") & (df["strand"] == "-"), "value"] = np.nan
    df["label"] = random.choice(["x", "y", "z1", "10"], len(df))
    df.loc[random.random(len(df)) < 0.2, "label"] = None
    return df


def shown(result, kind):
    """A result of the package as the command line writes it."""
    if kind == "number":
        return "." if np.isnan(result) else f"{result:.10g}"
    return str(result)


@needs_binary
@pytest.mark.parametrize("seed,rows,span,distance", [(11, 1, 100, 0), (12, 500, 3000, 0),
                                                     (13, 3000, 20000, 10)])
@pytest.mark.parametrize("threads", [1, 4])
def test_merge_summaries_are_the_command_lines(tmp_path, seed, rows, span, distance, threads):
    df = with_missing(generated(seed, rows, span), seed)
    bed = tmp_path / "hits.bed"
    df[["chrom", "start", "end", "label", "value", "strand"]].to_csv(
        bed, sep="\t", header=False, index=False, na_rep=".")
    # The labels are words: the operations on texts alone.
    on_labels = [op for op in OPERATIONS if op not in NUMERIC]
    columns = ["value"] * len(OPERATIONS) + ["label"] * len(on_labels)
    operations = OPERATIONS + on_labels
    done = subprocess.run(
        [BINARY, "-q", "-i", "bed", "-f", "clusters", "-c",
         ",".join("5" if column == "value" else "4" for column in columns),
         "-o", ",".join(operations), str(bed), str(distance)],
        capture_output=True, check=True)
    expected = [line.split("\t")[8:] for line in done.stdout.decode().splitlines()]
    merged = hitsweep.merge(df, distance, on="strand", threads=threads, columns=columns,
                            operations=operations)
    names = [f"{column}_{op}" for column, op in zip(columns, operations)]
    assert list(merged.columns)[5:] == names
    kinds = ["number" if merged[name].dtype == np.float64 else "other" for name in names]
    got = [[shown(merged[name].iloc[row], kind) for name, kind in zip(names, kinds)]
           for row in range(len(merged))]
    assert got == expected
    assert [merged[f"value_{op}"].dtype for op in ["count", "sum", "first"]] == [
        np.int64, np.float64, object]


def test_cluster_arrays_and_threads_agree():
    df = generated(6, 20000, 50000)
    one = hitsweep.cluster_arrays(df["chrom"].to_numpy(), df["start"].to_numpy(),
                                  df["end"].to_numpy(), df["strand"].to_numpy(), 3)
    framed = hitsweep.cluster(df, 3, on="strand")
    for threads in [2, 3, 8, 0]:
        other = hitsweep.cluster_arrays(df["chrom"], df["start"], df["end"], df["strand"], 3,
                                        threads=threads)
        for a, b in zip(one, other):
            assert np.array_equal(a, b)
    assert np.array_equal(one[0], framed["cluster"].to_numpy())
    # Names as lists, a numpy array of strings and a Categorical.
    listed = hitsweep.cluster_arrays(df["chrom"].tolist(), df["start"].tolist(),
                                     df["end"].tolist(), pd.Categorical(df["strand"]), 3)
    fixed = hitsweep.cluster_arrays(df["chrom"].to_numpy(dtype=str), df["start"], df["end"],
                                    df["strand"].to_numpy(dtype=str), 3)
    for a, b, c in zip(one, listed, fixed):
        assert np.array_equal(a, b) and np.array_equal(a, c)
    assert all(a.dtype == np.int64 for a in one)


@needs_binary
@pytest.mark.parametrize("distance", [0, 40, None])
def test_threads_agree_with_the_command_line_where_clusters_are_long(tmp_path, distance):
    # Dense hits on few groups: chains of clusters run across the stretches of sorted hits that
    # threads sweep apart.
    df = generated(21, 120000, 300000, longest=30)
    expected = {
        name: int(number)
        for _, _, _, name, *_, number in command_line(tmp_path, df, distance, "tsv")
    }
    wanted = [expected[name] for name in df["name"]]
    one = hitsweep.cluster(df, distance, on="strand")
    assert one["cluster"].tolist() == wanted
    for threads in [2, 3, 8]:
        found = hitsweep.cluster(df, distance, on="strand", threads=threads)
        for column in ["cluster", "cluster_start", "cluster_end"]:
            assert np.array_equal(found[column].to_numpy(), one[column].to_numpy()), threads


def test_threads_agree_where_ends_lie_below_starts():
    df = generated(22, 60000, 150000, longest=30)
    below = np.random.default_rng(22).random(len(df)) < 0.02
    df.loc[below, "end"] = df.loc[below, "start"] - 7
    df.loc[below & (df["end"] < 0), "end"] = 0
    for distance in [0, 25, None]:
        one = hitsweep.cluster(df, distance, on="strand")
        for threads in [2, 8]:
            found = hitsweep.cluster(df, distance, on="strand", threads=threads)
            assert np.array_equal(found["cluster"].to_numpy(), one["cluster"].to_numpy())
            assert np.array_equal(found["cluster_end"].to_numpy(), one["cluster_end"].to_numpy())


@pytest.mark.parametrize("categories", [3, 300, 40000])
def test_categorical_codes_of_every_width(categories):
    # pandas keeps a categorical's codes in as few bytes as its categories need (int8, int16,
    # int32); they are read where they lie, with their unused categories and missing rows.
    df = generated(23, 5000, 20000)
    names = df["chrom"].tolist()
    extra = [f"unused{i}" for i in range(categories - len(SEQUENCES))]
    coded = df.assign(chrom=pd.Categorical(names, categories=extra + SEQUENCES),
                      strand=df["strand"].astype("category"))
    assert coded["chrom"].cat.codes.dtype.itemsize == (1 if categories < 128 else
                                                        2 if categories < 32768 else 4)
    plain = hitsweep.cluster(df, 5, on="strand")
    for threads in [1, 4]:
        found = hitsweep.cluster(coded, 5, on="strand", threads=threads)
        assert np.array_equal(found["cluster"].to_numpy(), plain["cluster"].to_numpy())
    coded.loc[1234, "chrom"] = np.nan
    with pytest.raises(ValueError, match="hitsweep: row 1234: sequence is missing"):
        hitsweep.cluster(coded, 5, on="strand", threads=4)


def test_several_on_columns_split_in_tuple_order():
    df = pd.DataFrame({
        "chrom": ["c"] * 6,
        "start": [1, 2, 3, 4, 5, 6],
        "end": [9, 9, 9, 9, 9, 9],
        "strand": ["-", "+", "+", "-", "+", "+"],
        "kind": ["b", "a", "ab", "b", "a", "ab"],
    })
    found = hitsweep.cluster(df, 0, on=["strand", "kind"])
    # (+, a) < (+, ab) < (-, b), byte-wise: '+' is 0x2b, '-' 0x2d.
    assert found["cluster"].tolist() == [3, 1, 2, 3, 1, 2]


def test_frame_is_left_as_it_was_and_options_of_bioframe():
    df = generated(7, 50, 300)
    before = df.copy()
    only = hitsweep.cluster(df, 0, return_input=False, return_cluster_intervals=False)
    assert list(only.columns) == ["cluster"]
    renamed = df.rename(columns={"chrom": "seq", "start": "s", "end": "e"})
    again = hitsweep.cluster(renamed, 0, cols=("seq", "s", "e"))
    assert again["cluster"].tolist() == only["cluster"].tolist()
    pd.testing.assert_frame_equal(df, before)
    # A column of the results' name is replaced where it stands; repeated names are kept.
    renamed = df.rename(columns={"value": "cluster"})
    assert list(hitsweep.cluster(renamed, 0).columns) == list(renamed.columns) + [
        "cluster_start", "cluster_end"]
    repeated = df.set_axis(["name", "chrom", "strand", "start", "end", "name"], axis=1)
    found = hitsweep.cluster(repeated, 0)
    assert list(found.columns) == list(repeated.columns) + ["cluster", "cluster_start", "cluster_end"]
    assert found["cluster"].tolist() == only["cluster"].tolist()


def test_contiguous_int64_coordinates_are_not_copied():
    column = pd.Series(np.arange(10, dtype=np.int64))
    assert np.shares_memory(hitsweep._coordinates(column, "start"), column.to_numpy())


ACCEPTED = [
    # what, frame, options of cluster and merge ("pyranges": the frame as a PyRanges; "min_dist",
    # 0 unless given), clusters
    ("empty", pd.DataFrame({"chrom": [], "start": [], "end": []}), {}, []),
    ("whole floats", pd.DataFrame({"chrom": ["a", "a"], "start": [1.0, 5.0], "end": [3.0, 9.0]}),
     {}, [1, 2]),
    ("nullable and narrow integers",
     pd.DataFrame({"chrom": ["a", "a"], "start": pd.array([1, 2], dtype="Int64"),
                   "end": np.array([3, 9], dtype=np.uint16)}), {}, [1, 1]),
    ("numbers as objects", pd.DataFrame({"chrom": ["a", "a"], "start": [1, "7"], "end": [3, 9]},
                                        dtype=object), {}, [1, 2]),
    ("sequences of mixed types", pd.DataFrame({"chrom": [2, "1", b"0"], "start": [1, 1, 1],
                                               "end": [2, 2, 2]}), {}, [3, 2, 1]),
    ("unused categories", pd.DataFrame({"chrom": pd.Categorical(["b", "b"], categories=["z", "b"]),
                                        "start": [1, 5], "end": [2, 6]}), {}, [1, 2]),
    ("uint64 past int64's range, up to the command line's 2^64 - 1",
     pd.DataFrame({"chrom": ["a"] * 4,
                   "start": np.array([2**64 - 2, 2**63, 5, 2**63 + 4], dtype=np.uint64),
                   "end": np.array([2**64 - 1, 2**63 + 10, 9, 2**63 + 11], dtype=np.uint64)}),
     {}, [3, 2, 1, 2]),
    ("numbers as objects past int64's range, read exactly",
     pd.DataFrame({"chrom": ["a"] * 3, "start": [1, "7", 2**63 + 1], "end": [3, 9, 2**63 + 1]},
                  dtype=object), {}, [1, 2, 3]),
    ("whole floats past int64's range",
     pd.DataFrame({"chrom": ["a", "a"], "start": [2.0**63, 1.0], "end": [2.0**63 + 2048, 3.0]}),
     {}, [2, 1]),
    ("a missing strand is '.', as on the command line",
     pd.DataFrame({"chrom": ["a"] * 3, "start": [1, 2, 3], "end": [5, 6, 7],
                   "strand": [".", np.nan, "+"]}), {"on": "strand"}, [2, 2, 1]),
    ("a PyRanges: its frame, its column names and its strand",
     pd.DataFrame({"Chromosome": ["b", "a", "a", "a"], "Start": [5, 1, 3, 5], "End": [9, 4, 6, 7],
                   "Strand": ["+", "-", "+", "+"]}), {"pyranges": True}, [1, 1, 2, 3]),
    ("an empty PyRanges, whose frame has no columns",
     pd.DataFrame({"Chromosome": [], "Start": [], "End": []}), {"pyranges": True}, []),
    # Only overlaps joining (None, or a negative distance), book-ended rows share no base.
    ("book-ended apart where only overlaps join",
     pd.DataFrame({"chrom": ["a"] * 3, "start": [10, 20, 40], "end": [20, 30, 50]}),
     {"min_dist": None}, [1, 2, 3]),
    ("the same at a negative distance",
     pd.DataFrame({"chrom": ["a"] * 3, "start": [10, 20, 40], "end": [20, 30, 50]}),
     {"min_dist": -1}, [1, 2, 3]),
    ("book-ended together at distance 0",
     pd.DataFrame({"chrom": ["a"] * 3, "start": [10, 20, 40], "end": [20, 30, 50]}),
     {}, [1, 1, 2]),
    # A double holds every whole number up to 2^53 only: there, 3 apart would round to 2.
    ("coordinates past 2^53, 3 apart at distance 2",
     pd.DataFrame({"chrom": ["a", "a"], "start": [2**53, 2**53 + 5],
                   "end": [2**53 + 2, 2**53 + 7]}), {"min_dist": 2}, [1, 2]),
]


@pytest.mark.parametrize("what,df,options,clusters", ACCEPTED, ids=[case[0] for case in ACCEPTED])
def test_frames_accepted(what, df, options, clusters):
    options = dict(options)
    start, end = "start", "end"
    if options.pop("pyranges", False):
        df = pytest.importorskip("pyranges").PyRanges(df)
        start, end = "Start", "End"
    distance = options.pop("min_dist", 0)
    found = hitsweep.cluster(df, distance, **options)
    assert found["cluster"].tolist() == clusters
    assert found["cluster"].dtype == np.int64
    # Every row's bounds, and merge's, are exactly its cluster's least start and largest end.
    merged = hitsweep.merge(df, distance, **options)
    assert not merged.isna().any().any()
    assert len(merged) == len(set(clusters))
    for number, members in found.groupby("cluster"):
        least = min(int(x) for x in members[start])
        largest = max(int(x) for x in members[end])
        assert set(members["cluster_start"].tolist()) == {least}
        assert set(members["cluster_end"].tolist()) == {largest}
        summary = merged.iloc[number - 1]
        assert [int(summary[start]), int(summary[end]), summary["n_intervals"]] == [
            least, largest, len(members)]


def frame(**columns):
    base = {"chrom": ["a", "a", "a"], "start": [1, 2, 3], "end": [5, 6, 7]}
    base.update(columns)
    return pd.DataFrame(base)


REFUSED = [
    (frame(start=[1, np.nan, 3]), {}, "hitsweep: row 1: start 'nan' is not an unsigned integer"),
    (frame(end=[5, 6.5, 7]), {}, "hitsweep: row 1: end '6.5' is not an unsigned integer"),
    (frame(end=[5, 6, np.inf]), {}, "hitsweep: row 2: end 'inf' is not an unsigned integer"),
    (frame(start=[1, 2, -3]), {}, "hitsweep: row 2: start '-3' is not an unsigned integer"),
    (frame(start=[-1.0, 2, 3]), {}, "hitsweep: row 0: start '-1' is not an unsigned integer"),
    (frame(start=[1, "x", 3]), {}, "hitsweep: row 1: start 'x' is not an unsigned integer"),
    (frame(start=pd.Series([1, None, 3], dtype=object)), {}, "hitsweep: row 1: start 'None' is not an unsigned integer"),
    (frame(end=pd.Series([5, 6, 2**64], dtype=object)), {},
     "hitsweep: row 2: end '18446744073709551616' is larger than 18446744073709551615"),
    (frame(start=[1, 2, -3], end=np.array([5, 6, 2**63], dtype=np.uint64)), {},
     "hitsweep: row 2: start '-3' is not an unsigned integer"),
    (frame(start=[True, False, True]), {}, "hitsweep: row 0: start 'True' is not an unsigned integer"),
    (frame(chrom=["a", None, "a"]), {}, "hitsweep: row 1: sequence is missing"),
    (frame(chrom=pd.Categorical(["a", np.nan, "a"])), {}, "hitsweep: row 1: sequence is missing"),
    (frame(chrom=["a", "\ud800", "a"]), {},
     "hitsweep: row 1: sequence '\\xed\\xa0\\x80' is not UTF-8 text: it holds a lone surrogate"),
    (frame(chrom=[["a"], ["b"], ["a"]]), {}, "hitsweep: sequence holds values that are not names"),
    (frame(), {"on": "strand"}, "hitsweep: no column 'strand' in the frame"),
    (frame().drop(columns="end"), {}, "hitsweep: no column 'end' in the frame"),
    (frame(), {"cols": ("chrom", "start")},
     "hitsweep: cols names 3 columns: the sequence, the start and the end"),
    (frame(), {"threads": -1},
     "hitsweep: threads -1 is not a number of threads (0: every core), at most 1024"),
    (frame(), {"threads": 1025},
     "hitsweep: threads 1025 is not a number of threads (0: every core), at most 1024"),
    (frame(), {"min_dist": "far"}, "hitsweep: distance 'far' is not a number"),
    (frame(score=["1", "x", "."]), {"columns": "score", "operations": "sum"},
     "hitsweep: row 1: score is 'x', expected a number for sum"),
    (frame(score=[1, np.nan, -np.inf]), {"columns": ["score"], "operations": ["collapse", "mean"]},
     "hitsweep: row 2: score is '-inf', expected a number for mean"),
    (frame(score=["1e400", "2", "x"]), {"columns": "score", "operations": "max"},
     "hitsweep: row 0: score '1e400' is out of the range of a 64-bit float"),
    (frame(flag=[True, False, True]), {"columns": "flag", "operations": "sum"},
     "hitsweep: row 0: flag is 'True', expected a number for sum"),
    (frame(), {"columns": ["start", "end"], "operations": ["sum", "mean", "max"]},
     "hitsweep: 2 columns and 3 operations do not pair: give one operation for each column, one "
     "operation for all the columns, or one column for all the operations"),
    (frame(), {"columns": [], "operations": "sum"},
     "hitsweep: 0 columns and 1 operations do not pair: give one operation for each column, one "
     "operation for all the columns, or one column for all the operations"),
    (frame(), {"columns": "start", "operations": "average"},
     "hitsweep: operation 'average' is not one of count, count_distinct, sum, mean, median, min, "
     "max, absmin, absmax, stdev, first, last, distinct, collapse or mode"),
    (frame(), {"columns": "score", "operations": "sum"}, "hitsweep: no column 'score' in the frame"),
    (frame(), {"columns": "start"}, "hitsweep: columns needs operations as well"),
    (frame(), {"operations": "sum"}, "hitsweep: operations needs columns as well"),
]


@pytest.mark.parametrize("df,options,message", REFUSED, ids=[case[2] for case in REFUSED])
def test_frames_refused(df, options, message):
    run = hitsweep.merge if {"columns", "operations"} & options.keys() else hitsweep.cluster
    with pytest.raises(ValueError) as raised:
        run(df, **options)
    assert str(raised.value) == message


def test_merge_names_a_value_that_is_no_number():
    df = frame(value=[1, "x", 3])
    with pytest.raises(ValueError, match=r"^hitsweep: row 1: value 'x' is not a number$"):
        hitsweep.merge(df, 0, value="value")
    with pytest.raises(ValueError, match=r"^hitsweep: no column 'score' in the frame$"):
        hitsweep.merge(df, 0, value="score")


SUMMARISED = [
    # what, values of one cluster's three members, operation, result
    ("nullable integers, a missing one left out", pd.array([1, None, 4], dtype="Int64"), "mean",
     2.5),
    ("numbers held as objects and texts", pd.Series([1, "2.5", "."], dtype=object), "sum", 3.5),
    ("none left", [np.nan, np.nan, np.nan], "median", np.nan),
    ("missing values are '.' to the texts' operations", [1.5, np.nan, 3.0], "collapse",
     "1.5,.,3.0"),
    ("categories are texts", pd.Categorical(["b", "a", "b"]), "mode", "b"),
    ("count counts every member", ["a", None, "a"], "count", 3),
]


@pytest.mark.parametrize("what,values,op,result", SUMMARISED, ids=[c[0] for c in SUMMARISED])
def test_merge_summaries_of_each_kind_of_column(what, values, op, result):
    merged = hitsweep.merge(frame(score=values), 0, columns="score", operations=op)
    got = merged[f"score_{op}"].tolist()
    assert len(got) == 1 and (got[0] == result or np.isnan(got[0]) and np.isnan(result))


def test_merge_summaries_order_members_by_start_past_int64s_range():
    top = 2**63
    df = pd.DataFrame({"chrom": ["a"] * 3, "n": ["x", "y", "z"],
                       "start": np.array([top + 10, 5, top + 1], dtype=np.uint64),
                       "end": np.array([top + 20, 6, top + 11], dtype=np.uint64)})
    merged = hitsweep.merge(df, 0, columns="n", operations="collapse")
    assert merged["n_collapse"].tolist() == ["y", "z,x"]
    assert merged["start"].tolist() == [5, top + 1]


def relabelled(labels):
    """The partition of `labels`, each label replaced by the position of its first row."""
    first = {}
    return [first.setdefault(label, i) for i, label in enumerate(labels)]


@pytest.mark.parametrize("seed,rows,span,distance", [(8, 3000, 30000, 0), (9, 3000, 30000, 25),
                                                     (10, 4000, 4000, 3), (12, 4000, 4000, None)])
def test_partition_is_bioframes_and_pyranges(seed, rows, span, distance):
    bioframe = pytest.importorskip("bioframe")
    pyranges = pytest.importorskip("pyranges")
    df = generated(seed, rows, span)
    # pyranges takes strands of + and - only.
    df["strand"] = df["strand"].replace(".", "+")
    found = hitsweep.cluster(df, distance, on=["strand"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = bioframe.cluster(df, min_dist=distance, on=["strand"])
        ranges = pyranges.PyRanges(
            df.rename(columns={"chrom": "Chromosome", "start": "Start", "end": "End",
                               "strand": "Strand"})
        ).cluster(strand=True, slack=-1 if distance is None else distance).df
    assert relabelled(found["cluster"]) == relabelled(theirs["cluster"])
    assert found["cluster_start"].tolist() == theirs["cluster_start"].tolist()
    assert found["cluster_end"].tolist() == theirs["cluster_end"].tolist()
    ranges = ranges.set_index(ranges["name"].str[1:].astype(int)).sort_index()
    # Where only overlaps join, pyranges (slack=-1) keeps an empty row apart even within
    # another, bioframe (None) and hitsweep do not: the rows without one are compared.
    full = (df["end"] > df["start"]).to_numpy() if distance is None else slice(None)
    assert (relabelled(found["cluster"].to_numpy()[full])
            == relabelled(ranges["Cluster"].to_numpy()[full]))
    merged = bioframe.merge(df, min_dist=distance, on=["strand"])
    ours = hitsweep.merge(df, distance, on=["strand"])
    key = ["chrom", "strand", "start", "end", "n_intervals"]
    assert (ours[key].sort_values(key).values.tolist()
            == merged[key].sort_values(key).values.tolist())
    # The summaries of values with some missing: count as bioframe's merge counts, the numeric
    # operations as pandas aggregates bioframe's clusters, leaving NaN out.
    df = with_missing(df, seed)
    numeric = {"sum": "sum", "mean": "mean", "median": "median", "min": "min", "max": "max",
               "stdev": "std"}
    ours = hitsweep.merge(df, distance, on=["strand"], columns="value",
                          operations=["count", *numeric])
    assert ours["value_count"].tolist() == ours["n_intervals"].tolist()
    theirs = bioframe.cluster(df, min_dist=distance, on=["strand"])
    groups = theirs.groupby(["chrom", "strand", "cluster_start", "cluster_end"])["value"]
    pandas = groups.agg(["sum", "mean", "median", "min", "max"])
    pandas["std"] = groups.std(ddof=0)
    pandas["sum"] = groups.sum(min_count=1)
    ours = ours.set_index(["chrom", "strand", "start", "end"]).sort_index()
    pandas = pandas.sort_index()
    for op, name in numeric.items():
        np.testing.assert_allclose(ours[f"value_{op}"].to_numpy(), pandas[name].to_numpy(),
                                   rtol=1e-12, atol=1e-9)


@needs_binary
def test_version_is_the_command_lines():
    done = subprocess.run([BINARY, "--version"], capture_output=True, check=True)
    assert done.stdout.decode() == f"hitsweep {hitsweep.__version__}\n"


def test_example_script_prints_what_the_docs_show():
    script = SOURCE_DIR / "examples" / "python_example.py"
    done = subprocess.run([sys.executable, str(script)], capture_output=True, check=True,
                          cwd=SOURCE_DIR / "examples")
    docs = (SOURCE_DIR / "docs" / "python.md").read_text()
    shown = docs.split("<!-- example output -->\n```\n", 1)[1].split("```", 1)[0]
    assert done.stdout.decode() == shown
    assert done.stderr == b""


@pytest.mark.skipif(not BUILD_DIR, reason="HITSWEEP_BUILD_DIR not set")
def test_installed_package_is_found_by_its_python(tmp_path):
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(tmp_path)],
                   capture_output=True, check=True)
    packages = list(tmp_path.glob("lib/python3*/dist-packages"))
    assert len(packages) == 1
    environment = dict(os.environ, PYTHONPATH=str(packages[0]))
    done = subprocess.run(
        [sys.executable, "-c",
         "import hitsweep, pandas as pd; print(hitsweep.__file__); "
         "print(hitsweep.cluster(pd.DataFrame({'chrom': ['a', 'a'], 'start': [1, 9], "
         "'end': [3, 10]}), 6)['cluster'].tolist())"],
        capture_output=True, check=True, env=environment, cwd=tmp_path)
    location, clusters = done.stdout.decode().splitlines()
    assert location.startswith(str(packages[0]))
    assert clusters == "[1, 1]"
