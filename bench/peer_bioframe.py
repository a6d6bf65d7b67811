"""The job as a bioframe user does it: read a BED6 file, cluster by strand, write a cluster column.

    python3 peer_bioframe.py BED MIN_DIST OUT

Writes chrom, start, end, name, score, strand and the cluster number, tab-separated.
"""
import sys

import bioframe


def main():
    bed, min_dist, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    frame = bioframe.read_table(bed, schema="bed6")
    clustered = bioframe.cluster(frame, min_dist=min_dist, on=["strand"])
    clustered.to_csv(
        out, sep="\t", header=False, index=False,
        columns=["chrom", "start", "end", "name", "score", "strand", "cluster"])


if __name__ == "__main__":
    main()
