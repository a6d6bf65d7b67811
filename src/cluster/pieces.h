// The pieces of the sweep: the sorted hits, counted through the whole table whatever the groups,
// cut into pieces of limits::kPieceHits hits, which threads sweep and format apart. Every road
// that writes clusters (the sweep of a table, the stream sweep of runs, the gather of shards)
// writes a piece's clusters as one block, a cluster going with the piece of its last member, so
// that the output meets the progress lines at the same places on every road.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/thresholds.h"

namespace hitsweep {

// The piece that holds hit `hit`, counting from 0.
constexpr std::uint64_t PieceOf(std::uint64_t hit) { return hit / limits::kPieceHits; }

// The number of pieces of `hits` hits.
constexpr std::size_t PieceCount(std::size_t hits) {
  return (hits + limits::kPieceHits - 1) / limits::kPieceHits;
}

// The hits of piece `piece` of `hits` hits: [PieceBegin(piece), PieceEnd(piece, hits)).
constexpr std::size_t PieceBegin(std::size_t piece) { return piece * limits::kPieceHits; }
constexpr std::size_t PieceEnd(std::size_t piece, std::size_t hits) {
  return std::min(PieceBegin(piece) + limits::kPieceHits, hits);
}

}  // namespace hitsweep
