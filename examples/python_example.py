"""The bundled example's hits clustered from a pandas frame: each hit's cluster, then one row a
cluster. Run with the package on the path: PYTHONPATH=build/python python3 examples/python_example.py
"""

import pathlib

import pandas as pd

import hitsweep

hits = pd.read_csv(
    pathlib.Path(__file__).with_name("hits.txt"),
    sep=" ",
    names=["name", "chrom", "strand", "start", "end", "value"],
)

# The command line's `hitsweep -f tsv examples/hits.txt 10`: each hit with its cluster.
clustered = hitsweep.cluster(hits, 10, on=["strand"])
print(clustered.to_string(index=False))
print()
# `-f clusters`: one row a cluster, with the range of the value column.
print(hitsweep.merge(hits, 10, on=["strand"], value="value").to_string(index=False))
