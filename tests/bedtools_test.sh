#!/usr/bin/env bash
# bedtools_test.sh HITSWEEP [HITS]
# On generated files of each text format (and a BED headed by column names, which bedtools skips
# too), the loci of `-i FORMAT -f bed` are those of
# `bedtools merge -s -d D` on the same hits as BED (sorted first, as bedtools needs), at several
# distances (-1 among them: only hits that share a base join, book-ended ones stay apart), on 1
# and 4 threads and within a memory limit. VCF has no strand: its loci are those of
# `bedtools merge -d D`; so are those of BED with --ignore-strand, every strand '.'. With
# --genome-order the loci are the same, in the order of `sort -k1,1 -k2,2n`, which -f bed has
# without it: bedtools intersect -sorted and tabix take it as it is. SAM and BAM (where
# samtools makes it) are held to `bedtools bamtobed` through the same merge. Skipped (77) where
# bedtools is not installed. HITS (3000 unless given) is the number of generated hits, spread so
# that clusters of many are as frequent at any number.
set -euo pipefail
hitsweep="$1"
hits="${2:-3000}"
command -v bedtools >/dev/null || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "FAIL: $*"; exit 1; }

# The hits of every format, as BED6 (0-based), from one stream of random numbers; every tenth
# followed by one book-ended to it, which at a negative distance shares no base with it.
awk -v seed=7 -v hits="$hits" 'BEGIN { srand(seed); span = int(hits * 200 / 3)
  for (i = 0; i < hits; i++) {
    chrom = "c" int(rand() * 3); start = int(rand() * span); len = 2 + int(rand() * 300)  # BLAST tells a strand from two bases on
    strand = rand() < 0.5 ? "+" : "-"
    printf "%s\t%d\t%d\th%d\t%d\t%s\n", chrom, start, start + len, i, int(rand() * 100), strand
    if (i % 10 == 0) {
      printf "%s\t%d\t%d\tb%d\t%d\t%s\n", chrom, start + len, start + len + 2 + int(rand() * 300), i,
        int(rand() * 100), strand
    }
  } }' >hits.bed6
awk -F '\t' -v OFS='\t' 'BEGIN { print "track name=t"; print "#c" }
  { print $1, $2, $3, $4, (NR % 5 ? $5 : "."), $6 }' hits.bed6 >in.bed
awk -F '\t' -v OFS='\t' 'BEGIN { print "##gff-version 3" }
  { print $1, "src", "gene", $2 + 1, $3, ".", $6, ".", "ID=" $4 }' hits.bed6 >in.gff
awk -F '\t' -v OFS='\t' '{ print $4, $1, 100, $3 - $2, 0, 0, 1, $3 - $2,
  ($6 == "+" ? $2 + 1 : $3), ($6 == "+" ? $3 : $2 + 1), "1e-5", 50 }' hits.bed6 >in.blast
awk -F '\t' -v OFS='\t' '{ print $4, 1000, 0, $3 - $2, $6, $1, 300000, $2, $3, 10, 10, 60 }' \
  hits.bed6 >in.paf
awk -F '\t' -v OFS='\t' 'BEGIN { print "##fileformat=VCFv4.2"
  print "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO" }
  { ref = substr("ACGTACGTACGTACGTACGT", 1, 1 + ($3 - $2) % 20)
    print $1, $2 + 1, $4, ref, "N", ".", "PASS", "." }' hits.bed6 >in.vcf
awk -F '\t' -v OFS='\t' '!/^#/ { print $1, $2 - 1, $2 - 1 + length($4) }' in.vcf >vcf.bed

# SAM, then BAM: the same loci through CIGARs of matches, deletions and clips, and unmapped
# records among them; the reference is bedtools bamtobed's reading of the BAM.
have_samtools=$(command -v samtools || true)
awk -F '\t' -v OFS='\t' 'BEGIN { print "@HD\tVN:1.6"; for (c = 0; c < 3; c++) print "@SQ\tSN:c" c "\tLN:300000" }
  { len = $3 - $2; flag = $6 == "+" ? 0 : 16
    if (NR % 3 == 0) cigar = len "M"
    else if (NR % 3 == 1 && len > 2) cigar = "1M" (len - 2) "D1M"
    else cigar = "3S" len "M2I"
    print $4, flag, $1, $2 + 1, $5, cigar, "*", 0, 0, "*", "*"
    if (NR % 7 == 0) print "u" NR, 4, "*", 0, 0, "*", "*", 0, 0, "*", "*" }' hits.bed6 >in.sam
if [[ -n "$have_samtools" ]]; then samtools view -b -o in.bam in.sam; fi

sort -k1,1 -k2,2n hits.bed6 >sorted.bed6
# A first line of column names, as pandas writes a frame, which bedtools skips too.
{ printf 'chrom\tstart\tend\tname\tscore\tstrand\n'; cat hits.bed6; } >headed.bed
{ printf 'chrom\tstart\tend\tname\tscore\tstrand\n'; cat sorted.bed6; } >sorted-headed.bed
sort -k1,1 -k2,2n vcf.bed >sorted-vcf.bed
for d in -1 0 10 500; do
  bedtools merge -s -d "$d" -c 6 -o distinct -i sorted.bed6 | sort >want-$d
  bedtools merge -s -d "$d" -c 6 -o distinct -i sorted-headed.bed | sort | cmp -s - want-$d ||
    fail "bedtools merge does not skip the line of column names"
  bedtools merge -d "$d" -i sorted-vcf.bed | sort >want-vcf-$d
  if [[ -n "$have_samtools" ]]; then
    bedtools bamtobed -i in.bam | sort -k1,1 -k2,2n |
      bedtools merge -s -d "$d" -c 6 -o distinct | sort >want-sam-$d
  fi
  bedtools merge -d "$d" -i sorted.bed6 | awk -v OFS='\t' '{ print $0, "." }' | sort >want-any-$d
  for options in "" "-t 4" "-S 16M" "-S 16M -t 4"; do
    for format in bed gff blast paf; do
      # shellcheck disable=SC2086
      "$hitsweep" -q $options -i "$format" -f bed "in.$format" "$d" | cut -f 1-3,6 | sort >got ||
        fail "$format at $d ($options) exited with $?"
      cmp -s got want-$d || fail "$format at distance $d ($options): not the loci of bedtools merge -s"
    done
    # shellcheck disable=SC2086
    "$hitsweep" -q $options -i bed -f bed headed.bed "$d" | cut -f 1-3,6 | sort >got ||
      fail "headed bed at $d ($options) exited with $?"
    cmp -s got want-$d || fail "headed bed at distance $d ($options): not the loci of bedtools merge -s"
    # shellcheck disable=SC2086
    "$hitsweep" -q $options -i vcf -f bed in.vcf "$d" | cut -f 1-3 | sort >got
    cmp -s got want-vcf-$d || fail "vcf at distance $d ($options): not the loci of bedtools merge"
    if [[ -n "$have_samtools" ]]; then
      for file in in.sam in.bam; do
        # shellcheck disable=SC2086
        "$hitsweep" -q $options -i sam -f bed "$file" "$d" | cut -f 1-3,6 | sort >got
        cmp -s got want-sam-$d || fail "$file at distance $d ($options): not the loci of bamtobed | merge -s"
      done
    fi
    # shellcheck disable=SC2086
    "$hitsweep" -q $options --ignore-strand -i bed -f bed in.bed "$d" | cut -f 1-3,6 | sort >got
    cmp -s got want-any-$d ||
      fail "bed --ignore-strand at distance $d ($options): not the loci of bedtools merge"
    # shellcheck disable=SC2086
    "$hitsweep" -q $options --genome-order -i bed -f bed in.bed "$d" >ordered
    LC_ALL=C sort -s -c -k1,1 -k2,2n ordered ||
      fail "bed --genome-order at distance $d ($options): not in genome order"
    cut -f 1-3,6 ordered | sort >got
    cmp -s got want-$d || fail "bed --genome-order at distance $d ($options): not the loci of bedtools merge -s"
    # -f bed is in that order without the option: bedtools intersect -sorted reads it, and finds
    # in each locus its own hits (those of other loci share no base with it), and tabix indexes it.
    # shellcheck disable=SC2086
    "$hitsweep" -q $options -i bed -f bed in.bed "$d" | cmp -s - ordered ||
      fail "bed at distance $d ($options): not the order of --genome-order"
    bedtools intersect -sorted -s -c -a ordered -b sorted.bed6 | awk '$7 != $5 { bad = 1 } END { exit bad }' ||
      fail "bed at distance $d ($options): not its loci's hits in bedtools intersect -sorted"
    if command -v tabix >/dev/null; then
      bgzip -c ordered >ordered.bed.gz && tabix -f -p bed ordered.bed.gz ||
        fail "bed at distance $d ($options): not indexed by tabix"
    fi
  done
done
# Every summary operation over the score column, against merge's own, at every thread count and
# within a limit, on the sorted file that merge reads, so that members of equal starts come in
# the same order; -c 4 -o collapse, first and last also hold that order to merge's.
for op in count count_distinct sum mean median min max absmin absmax stdev first last distinct \
  collapse mode; do
  col=5
  [[ $op = collapse || $op = first || $op = last ]] && col=4
  bedtools merge -s -d 10 -c 6,$col -o distinct,$op -i sorted.bed6 | sort >want-op
  for options in "" "-t 4 -S 16M"; do
    # shellcheck disable=SC2086
    "$hitsweep" -q $options -i bed -f bed -c $col -o $op sorted.bed6 10 | cut -f 1-3,6,7 | sort >got ||
      fail "-o $op ($options) exited with $?"
    cmp -s got want-op || fail "-c $col -o $op ($options): not the column of bedtools merge"
  done
done
# Scores of '.', every format's missing value, among the numbers, some clusters all '.': the text
# operations and count are merge's own. The numeric ones leave the '.' out, where merge writes
# '.' for the whole cluster, so they are held to bedtools map of each cluster's locus over the
# members with a number, which writes '.' for a locus with none, as hitsweep does then.
awk -F '\t' -v OFS='\t' '{ if (NR % 11 == 0) $5 = $5 "." NR % 8
  if (NR % 3 == 0 || ($1 == "c2" && $2 % 5 == 0)) $5 = "."; print }' sorted.bed6 >dotted.bed6
awk -F '\t' '$5 != "."' dotted.bed6 >numbers.bed6
for op in count count_distinct first last distinct collapse mode; do
  bedtools merge -s -d 10 -c 6,5 -o distinct,$op -i dotted.bed6 | sort >want-op
  for options in "" "-t 4 -S 16M"; do
    # shellcheck disable=SC2086
    "$hitsweep" -q $options -i bed -f bed -c 5 -o $op dotted.bed6 10 | cut -f 1-3,6,7 | sort >got ||
      fail "-o $op over '.' ($options) exited with $?"
    cmp -s got want-op || fail "-c 5 -o $op over '.' ($options): not the column of bedtools merge"
  done
done
for op in sum mean median min max absmin absmax stdev; do
  for options in "" "-t 4 -S 16M"; do
    # shellcheck disable=SC2086
    "$hitsweep" -q $options -i bed -f bed -c 5 -o $op dotted.bed6 10 | sort -k1,1 -k2,2n >got ||
      fail "-o $op over '.' ($options) exited with $?"
    cut -f 1-6 got | bedtools map -s -a - -b numbers.bed6 -c 5 -o $op >want-op
    cmp -s got want-op || fail "-c 5 -o $op over '.' ($options): not bedtools map's over the numbers"
  done
done
# A text format's tsv, and so the order of members of equal starts, is the same within a limit
# (where a shrunk build reads it in many chunks).
"$hitsweep" -q -i bed -f tsv sorted.bed6 10 >want-tsv
"$hitsweep" -q -t 4 -S 16M -i bed -f tsv sorted.bed6 10 | cmp -s - want-tsv ||
  fail "-i bed -f tsv within -S 16M: not the tsv of a run without a limit"
# -f best against the greatest score of each cluster's tsv lines, the first of equals.
"$hitsweep" -q -i bed -f tsv hits.bed6 10 |
  awk -F '\t' -v OFS='\t' '{ c = $7; if (!(c in best) || $5 > score[c]) { best[c] = $0; score[c] = $5 } }
    END { for (c in best) print best[c] }' | sort >want-best
for options in "" "-t 4 -S 16M"; do
  # shellcheck disable=SC2086
  "$hitsweep" -q $options -i bed -f best hits.bed6 10 | sort >got
  cmp -s got want-best || fail "-f best ($options): not the best line of each cluster's tsv"
done
echo "all formats agree with bedtools merge"
