"""Clusters of a frame in memory: hitsweep.cluster on 1, 2 and 8 threads against bioframe.cluster and
pyranges' cluster, on the same frame of genome-like hits, each run in a process of its own.

    python3 frames.py BED DISTANCE RUNS

BED (BED6, from bench/generate) is read once into a frame (chrom and strand categorical, start and
end int64) kept as a pickle beside it. Each run loads it, then times the call alone and measures
the memory it adds: the peak resident size during the call (the kernel's high-water mark, reset
once the frame is loaded) over the resident size before it. pyranges' row includes making the
PyRanges from the frame, which its users do too. Before timing, every tool's partition of the
rows is checked to be hitsweep's. Prints a row a tool: the median seconds, the largest memory
added in MB and in bytes a row, beside the frame's own columns.
"""

import gc
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time
import warnings

TOOLS = ["hitsweep_t1", "hitsweep_t2", "hitsweep_t8", "bioframe", "pyranges"]


def resident_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def load(bed):
    import pandas as pd

    cached = pathlib.Path(str(bed) + ".frame.pickle")
    if not cached.exists():
        frame = pd.read_csv(bed, sep="\t", header=None, usecols=[0, 1, 2, 5],
                            names=["chrom", "start", "end", "strand"],
                            dtype={"chrom": "category", "start": "int64", "end": "int64",
                                   "strand": "category"})
        frame.to_pickle(cached)
    return pd.read_pickle(cached)


def run(tool, frame, distance):
    if tool.startswith("hitsweep"):
        import hitsweep

        out = hitsweep.cluster(frame, distance, on=["strand"], threads=int(tool[-1]))
        return out["cluster"].to_numpy()
    warnings.simplefilter("ignore")
    if tool == "bioframe":
        import bioframe

        return bioframe.cluster(frame, min_dist=distance, on=["strand"])["cluster"].to_numpy()
    import pyranges

    ranges = pyranges.PyRanges(frame.rename(columns={
        "chrom": "Chromosome", "start": "Start", "end": "End", "strand": "Strand"}))
    clustered = ranges.cluster(strand=True, slack=distance)
    return clustered


def one_run(bed, tool, distance, labels_out):
    import numpy as np

    frame = load(bed)
    if tool.startswith("hitsweep"):
        import hitsweep  # noqa: F401  (the import is not the call's cost)
    elif tool == "bioframe":
        import bioframe  # noqa: F401
    else:
        import pyranges  # noqa: F401
        frame["row"] = np.arange(len(frame))
    gc.collect()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = resident_kb("VmRSS")
    began = time.perf_counter()
    found = run(tool, frame, distance)
    seconds = time.perf_counter() - began
    peak = resident_kb("VmHWM")
    if labels_out:
        if tool == "pyranges":
            table = found.df
            labels = np.empty(len(frame), dtype=np.int64)
            labels[table["row"].to_numpy()] = table["Cluster"].to_numpy()
        else:
            labels = found
        np.save(labels_out, labels)
    frame_bytes = int(frame[["chrom", "start", "end", "strand"]].memory_usage(index=False).sum())
    return {"seconds": seconds, "added_kb": peak - before, "rows": len(frame),
            "frame_bytes": frame_bytes}


def same_partition(a, b):
    import numpy as np
    import pandas as pd

    first_a = pd.factorize(a)[0]
    first_b = pd.factorize(b)[0]
    return bool(np.array_equal(first_a, first_b))


def main():
    if sys.argv[1] == "--one":
        _, _, bed, tool, distance, labels_out = sys.argv
        print(json.dumps(one_run(bed, tool, float(distance), labels_out)))
        return
    bed, distance, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    here = pathlib.Path(bed).parent
    load(bed)

    def child(tool, labels_out=""):
        done = subprocess.run([sys.executable, __file__, "--one", bed, tool, distance, labels_out],
                              check=True, capture_output=True, text=True)
        return json.loads(done.stdout)

    import numpy as np

    for tool in TOOLS:
        child(tool, str(here / f"labels.{tool}.npy"))
    reference = np.load(here / "labels.hitsweep_t1.npy")
    for tool in TOOLS[1:]:
        if not same_partition(reference, np.load(here / f"labels.{tool}.npy")):
            sys.exit(f"FAIL: {tool}'s clusters are not hitsweep's")
    times = {tool: [] for tool in TOOLS}
    for _ in range(runs):
        for tool in TOOLS:
            times[tool].append(child(tool))
    print("| tool | seconds | memory added (MB) | bytes a row | frame's columns (MB) |")
    print("|---|---|---|---|---|")
    for tool in TOOLS:
        seconds = statistics.median(t["seconds"] for t in times[tool])
        added = max(t["added_kb"] for t in times[tool]) * 1024
        rows = times[tool][0]["rows"]
        frame = times[tool][0]["frame_bytes"]
        print(f"| {tool} | {seconds:.2f} | {added / 1e6:.0f} | {added / rows:.1f} | "
              f"{frame / 1e6:.0f} |")


if __name__ == "__main__":
    main()
