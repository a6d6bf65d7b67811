// Every size threshold of the program, in one place. A build with HITSWEEP_SMALL_LIMITS sets each
// to a few items, so that tests and fuzzing on tiny inputs walk the paths that large inputs take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hitsweep::limits {

#if defined(HITSWEEP_SMALL_LIMITS)
inline constexpr bool kSmall = true;
#else
inline constexpr bool kSmall = false;
#endif

// Sort: below this many hits a group is left to a comparison sort.
inline constexpr std::size_t kRadixThreshold = kSmall ? 4 : 2048;
// Sort: the most hits the scratch room holds; larger groups are split in place first.
inline constexpr std::size_t kScratchHits = kSmall ? 8 : std::size_t{1} << 20;
// Sort: a larger group still gets room of its own when it holds at most this share (one in so
// many) of all the hits.
inline constexpr std::size_t kScratchShare = kSmall ? 4 : 16;
// Sort and layout: bits of one radix digit, so 2^kDigitBits buckets in one pass.
inline constexpr int kDigitBits = kSmall ? 2 : 11;

// Input: the most bytes asked of one read(2) call, and the first block for a stream of unknown
// size.
inline constexpr std::size_t kMaxRead = kSmall ? 64 : std::size_t{1} << 30;
// Input: the bytes of a regular file that one thread reads at a time on several threads.
inline constexpr std::size_t kReadPiece = kSmall ? 96 : std::size_t{64} << 20;
// The same within a memory limit, where a chunk is read at a time.
inline constexpr std::size_t kChunkReadPiece = kSmall ? 32 : std::size_t{4} << 20;
// The bytes of a chunk's text whose records or lines one thread finds at a time (a multiple of 64).
inline constexpr std::size_t kScanPiece = kSmall ? 128 : std::size_t{1} << 20;
inline constexpr std::size_t kFirstStreamBlock = kSmall ? 64 : std::size_t{4} << 20;
// The bytes of text whose CRC-32 one thread computes at a time before the pieces are combined.
inline constexpr std::size_t kCrcPiece = kSmall ? 8 : std::size_t{4} << 20;
// The longest text one call of zlib's CRC combine is told of (its length type may be 32 bits).
inline constexpr std::size_t kCrcCombineStep = kSmall ? 5 : std::size_t{1} << 30;

// Text formats: the bytes ahead of a line that are searched for carriage returns at once (a line
// that goes on past them is searched to its end).
inline constexpr std::size_t kReturnLookAhead = kSmall ? 3 : std::size_t{16} << 10;

// -t 0: the bytes of input text that keep one more thread busy, and the fewest threads it runs
// on (or every core, where there are fewer) whatever the input's size.
inline constexpr std::uint64_t kTextPerThread = kSmall ? 64 : std::uint64_t{48} << 20;
inline constexpr int kFewestAutoThreads = 4;

// Alignments: the most bytes of BAM records, and of the lines made of them, that one thread
// decodes at a time.
inline constexpr std::size_t kAlignmentPiece = kSmall ? 96 : std::size_t{1} << 20;

// Reader: the fewest bytes of a chunk that a thread reads apart.
inline constexpr std::size_t kLeastChunk = kSmall ? 1 : std::size_t{64} << 10;
// Reader: the hits room is first sized from this many records' worth of the input.
inline constexpr std::size_t kFirstHits = kSmall ? 2 : std::size_t{1} << 16;
// Group index: sequences of this many bytes or more have their length found again in the input
// (it must fit 24 bits).
inline constexpr std::size_t kLongSequence = kSmall ? 4 : (std::size_t{1} << 24) - 1;
// Group index: the short pairs found lately that it keeps apart at first (a power of two; grown
// where groups come back). Each part of a text read on threads has an index of its own.
inline constexpr std::size_t kRecentPairs = kSmall ? 4 : 2048;
// Group index: the slots a fresh index starts with (a power of two).
inline constexpr std::size_t kFirstSlots = kSmall ? 4 : 1024;

// Memory: blocks of this many bytes or more get a mapping of their own from malloc, given back to
// the system when freed. Not shrunk: no path depends on it, and a mapping for each of the shrunk
// build's many small blocks costs it a system call apiece.
inline constexpr std::size_t kOwnMapping = std::size_t{128} << 10;
// --max-memory: the shares of the limit that the sizes below cap, and why, are PlanMemory's
// (settings.h).
// --max-memory: the least limit a run may be given.
inline constexpr std::size_t kLeastMemory = kSmall ? std::size_t{256} << 10 : std::size_t{16} << 20;
// --max-memory: the most bytes of text read as one chunk (else half the limit).
inline constexpr std::size_t kMostChunk = kSmall ? 64 : SIZE_MAX;
// --max-memory: the longest record read, as a share of the limit (one in so many).
inline constexpr std::size_t kRecordShare = 2;
// --max-memory: the most runs merged at once (else as many as a quarter of the limit can read).
inline constexpr std::size_t kMostRunsMerged = kSmall ? 3 : SIZE_MAX;
// --max-memory: the most bytes of lines of an open cluster, or of closed clusters not yet written,
// held in memory (else an eighth of the limit).
inline constexpr std::size_t kMostHeldLines = kSmall ? 40 : SIZE_MAX;
// --max-memory: the bytes after which a block of a spill file is written.
inline constexpr std::size_t kSpillBlock = kSmall ? 48 : std::size_t{256} << 10;
// --max-memory: the most files a spill file's blocks are written to side by side, one a thread.
inline constexpr std::size_t kMostSpillLanes = 8;
// --max-memory: the hits of one piece of a run that a thread writes apart from the others.
inline constexpr std::size_t kRunPieceHits = kSmall ? 3 : std::size_t{1} << 14;
// --max-memory: the ranges of the merged runs for each thread that sweeps them, so that a thread
// whose range is long does not hold the others up.
inline constexpr std::size_t kRangesPerThread = 4;
// --max-memory: the most blocks of runs, group records in them, and the longest sequence, with
// which the merged runs are cut into ranges for threads (else they are swept on one thread).
inline constexpr std::size_t kMostRangeBlocks = kSmall ? 4096 : std::size_t{1} << 18;
inline constexpr std::size_t kMostRangeMarks = kSmall ? 512 : std::size_t{1} << 16;
inline constexpr std::size_t kLongestRangeSequence = kSmall ? 16 : 256;
// --max-memory: what a unit of the merged runs that a thread sweeps costs to keep for each run,
// its reader's place and group texts, for the most units the budget keeps.
inline constexpr std::size_t kUnitPlaceBytes = 2 * kLongestRangeSequence + 64;
// Output: the most bytes of progress lines gathered before they are written.
inline constexpr std::size_t kOutputBuffer = kSmall ? 256 : std::size_t{1} << 20;
// Gather: the bytes each shard's output is read in at a time, at most (a line longer than this is
// read whole), and the least, however many shards share the memory limit.
inline constexpr std::size_t kGatherRead = kSmall ? 16 : std::size_t{256} << 10;
inline constexpr std::size_t kLeastGatherRead = kSmall ? 4 : std::size_t{4} << 10;
// Gather: the most bytes of output held before they are written (else an eighth of the limit),
// past a line.
inline constexpr std::size_t kGatherHeld = kSmall ? 40 : std::size_t{4} << 20;
// Sweep: the hits of one piece of the sweep, swept and formatted apart from the others
// (pieces.h).
inline constexpr std::size_t kPieceHits = kSmall ? 3 : std::size_t{1} << 14;
// Sweep in genome order: the bytes of report held before they are written, past a cluster, so
// that a sequence's clusters are written as they are merged instead of held whole.
inline constexpr std::size_t kGenomeOrderHeld = kSmall ? 64 : std::size_t{1} << 20;
// Sweep: the pieces in work at once for each thread, formatted ahead of their turn to be written.
inline constexpr std::size_t kPiecesPerThread = 3;
// Hits: the farthest from a record's first byte that its `end` may start for its hit to point at
// it (within 14 bits); a record whose `end` lies farther is split again when it is wanted.
inline constexpr std::size_t kEndReach = kSmall ? 160 : (std::size_t{1} << 14) - 1;

// Report within a memory limit: a cluster of more members than this, of a form with a line per
// member, is written in parts, a member at a time, so that no block holds all of it.
inline constexpr std::size_t kPartedCluster = kSmall ? 1 : 256;
// Report: a cluster of more hits than this has left the cache by the time it closes, so its
// records are fetched again before it is printed.
inline constexpr std::size_t kFetchedCluster = kSmall ? 2 : 256;
// Summary: the first room, in items, of a column's held texts and numbers; it doubles as it fills.
inline constexpr std::size_t kFirstSummaryItems = kSmall ? 1 : 64;

}  // namespace hitsweep::limits
