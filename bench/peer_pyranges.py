"""The job as a pyranges user does it: read a BED6 file, cluster by strand, write a cluster column.

    python3 peer_pyranges.py BED SLACK OUT

Writes chrom, start, end, name, score, strand and the cluster number, tab-separated.
"""
import sys

import pyranges


def main():
    bed, slack, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ranges = pyranges.read_bed(bed)
    clustered = ranges.cluster(strand=True, slack=slack)
    clustered.df.to_csv(
        out, sep="\t", header=False, index=False,
        columns=["Chromosome", "Start", "End", "Name", "Score", "Strand", "Cluster"])


if __name__ == "__main__":
    main()
