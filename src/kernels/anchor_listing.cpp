#include "kernels/anchor_listing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "game/error.h"
#include "game/never_destroyed.h"

namespace kestrix::kernels {

namespace {

constexpr std::uint32_t CELLS_PER_ORIENTATION = ROWS * COLS;
constexpr std::size_t SPAN = AnchorListing::SPAN;
// Anchors lie in rows 0..19, below cell 448: the eighth lane never holds one.
constexpr std::size_t ANCHOR_LANES = 7;
constexpr std::size_t ANCHOR_CELLS = ANCHOR_LANES * 64;

// GRID_POSITION[a] is row * 20 + col for the cell a = row * 21 + col.
constexpr std::array<std::uint16_t, ANCHOR_CELLS> GRID_POSITION = [] {
  std::array<std::uint16_t, ANCHOR_CELLS> t{};
  for (std::uint32_t a = 0; a < t.size(); ++a) t[a] = static_cast<std::uint16_t>(a - a / STRIDE);
  return t;
}();

// at[r * SPAN + c] holds the anchors a whose cell a + r * 21 + c is a corner cell, and those
// whose cell there is blocked: the two sets as seen from the box corner of every placement
// whose cell (r, c) of the box lies there. Kept side by side, one index reaches both.
struct Offset {
  Lanes corner;
  Lanes blocked;
};
using OffsetSets = std::array<Offset, SPAN * SPAN>;

[[gnu::always_inline]] inline void fill_offsets(const Observation& observation, OffsetSets& at) {
  to_lanes(observation.corners[0], at[0].corner);
  to_lanes(observation.blocked[0], at[0].blocked);
  for (std::size_t r = 0; r < SPAN; ++r) {
    for (std::size_t c = 0; c < SPAN; ++c) {
      if (r == 0 && c == 0) continue;
      const Offset& from = c == 0 ? at[(r - 1) * SPAN] : at[r * SPAN + c - 1];
      Offset& to = at[r * SPAN + c];
      if (c == 0) {
        shift_down<STRIDE>(from.corner, to.corner);
        shift_down<STRIDE>(from.blocked, to.blocked);
      } else {
        shift_down<1>(from.corner, to.corner);
        shift_down<1>(from.blocked, to.blocked);
      }
    }
  }
}

// The anchors at which `shape` covers a corner cell, and those of them at which it also
// avoids every blocked cell.
[[gnu::always_inline]] inline void shape_anchors(const AnchorListing::Shape& shape,
                                                 const OffsetSets& at, Lanes& touching,
                                                 Lanes& legal) {
  const Offset& a = at[shape.cells[0]];
  const Offset& b = at[shape.cells[1]];
  const Offset& c = at[shape.cells[2]];
  const Offset& d = at[shape.cells[3]];
  const Offset& e = at[shape.cells[4]];
  touching = (a.corner | b.corner | c.corner | d.corner | e.corner) & shape.anchors;
  legal = touching & ~(a.blocked | b.blocked | c.blocked | d.blocked | e.blocked);
}

// Whether the observer has a piece and a corner cell at all: without either it has no legal
// placement, and the tables need not be filled.
inline bool may_have_placements(const Observation& observation) {
  return (observation.pieces[0] & ALL_PIECES_MASK) != 0 && !observation.corners[0].is_empty();
}

inline bool holds(const Observation& observation, const AnchorListing::Shape& shape) {
  return ((observation.pieces[0] >> shape.piece) & 1u) != 0;
}

// The listing, written once and compiled for each vector width below: the legal anchors of
// each orientation, appended one anchor at a time. Not split further: its parts share the
// table of offset sets, which lives in registers and on the stack.
[[gnu::always_inline]] inline std::size_t list_placements(const AnchorListing::Shapes& shapes,
                                                          const Observation& observation,
                                                          std::uint16_t* out) {
  if (!may_have_placements(observation)) return 0;
  OffsetSets at;
  fill_offsets(observation, at);
  std::size_t count = 0;
  for (std::uint32_t o = 0; o < shapes.size(); ++o) {
    if (!holds(observation, shapes[o])) continue;
    Lanes touching, legal;
    shape_anchors(shapes[o], at, touching, legal);
    if (is_empty(touching)) continue;
    const std::uint32_t first_slot = o * CELLS_PER_ORIENTATION;
    for (std::size_t lane = 0; lane < ANCHOR_LANES; ++lane) {
      for (std::uint64_t bits = legal[lane]; bits != 0; bits &= bits - 1) {
        const std::size_t anchor = lane * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        out[count++] = static_cast<std::uint16_t>(first_slot + GRID_POSITION[anchor]);
      }
    }
  }
  return count;
}

// The number of anchors in `legal`.
[[gnu::always_inline]] inline std::uint32_t count_anchors(const Lanes& legal) {
  std::uint32_t count = 0;
  for (std::size_t lane = 0; lane < ANCHOR_LANES; ++lane) {
    count += static_cast<std::uint32_t>(__builtin_popcountll(legal[lane]));
  }
  return count;
}

// The anchor of rank `rank` (from 0) in ascending order among those of `legal`, which has more.
[[gnu::always_inline]] inline std::size_t anchor_of_rank(const Lanes& legal, std::uint32_t rank) {
  std::size_t lane = 0;
  for (;; ++lane) {
    const auto held = static_cast<std::uint32_t>(__builtin_popcountll(legal[lane]));
    if (rank < held) break;
    rank -= held;
  }
  std::uint64_t bits = legal[lane];
  for (; rank != 0; --rank) bits &= bits - 1;
  return lane * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// The pick written once for the widths without a compress: a first pass counts each
// orientation's legal anchors, which takes a few population counts where listing them takes a
// step per anchor, and the drawn orientation's legal set is found again to turn its drawn anchor
// into an action index. The legal list runs by orientation, then anchor, so the rank within the
// list is a rank among the orientations' counts, then among the anchors of one.
[[gnu::always_inline]] inline std::optional<std::uint16_t> pick_by_counting(
    const AnchorListing::Shapes& shapes, const Observation& observation, RandomStream& stream) {
  if (!may_have_placements(observation)) return std::nullopt;
  OffsetSets at;
  fill_offsets(observation, at);
  std::array<std::uint32_t, AnchorListing::NUM_ORIENTATIONS> counts;
  std::uint32_t total = 0;
  for (std::uint32_t o = 0; o < shapes.size(); ++o) {
    counts[o] = 0;
    if (!holds(observation, shapes[o])) continue;
    Lanes touching, legal;
    shape_anchors(shapes[o], at, touching, legal);
    counts[o] = count_anchors(legal);
    total += counts[o];
  }
  if (total == 0) return std::nullopt;
  std::uint32_t rank = stream.below(total);
  std::uint32_t o = 0;
  for (; rank >= counts[o]; ++o) rank -= counts[o];
  Lanes touching, legal;
  shape_anchors(shapes[o], at, touching, legal);
  return static_cast<std::uint16_t>(o * CELLS_PER_ORIENTATION +
                                    GRID_POSITION[anchor_of_rank(legal, rank)]);
}

std::size_t list_generic(const AnchorListing::Shapes& shapes, const Observation& observation,
                         std::uint16_t* out) {
  return list_placements(shapes, observation, out);
}

std::optional<std::uint16_t> pick_generic(const AnchorListing::Shapes& shapes,
                                          const Observation& observation, RandomStream& stream) {
  return pick_by_counting(shapes, observation, stream);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t list_avx2(const AnchorListing::Shapes& shapes,
                                                      const Observation& observation,
                                                      std::uint16_t* out) {
  return list_placements(shapes, observation, out);
}

__attribute__((target("avx2,popcnt"))) std::optional<std::uint16_t> pick_avx2(
    const AnchorListing::Shapes& shapes, const Observation& observation, RandomStream& stream) {
  return pick_by_counting(shapes, observation, stream);
}

// The legal anchors of an orientation come in 16-bit chunks, numbered 32 to an orientation of
// which the last four never hold an anchor; most chunks that hold any hold one or two. A branch per
// anchor, or per chunk, costs more in mispredictions than the rest of the listing, so the AVX-512
// listing goes in two passes with one loop each: the first notes every orientation's legal anchors
// and appends the numbers of its chunks that hold any, packed by a compress; the second turns the
// anchors of each noted chunk into action indices, sixteen at a time, by another compress. The
// vector port that runs the compress is the second pass's bottleneck, so the loop keeps other work
// off it: the indices stay 32 bits wide until a batch of them is narrowed, and the loop's masks
// and broadcasts are read from memory rather than moved from general registers.
constexpr std::size_t CHUNKS_PER_ORIENTATION = 32;
constexpr std::size_t ANCHORS_PER_CHUNK = 16;

// GRID_POSITION widened to 32 bits, a chunk's sixteen anchors to a vector.
alignas(64) constexpr std::array<std::uint32_t, ANCHOR_CELLS> GRID_POSITION_32 = [] {
  std::array<std::uint32_t, ANCHOR_CELLS> t{};
  for (std::size_t a = 0; a < t.size(); ++a) t[a] = GRID_POSITION[a];
  return t;
}();

constexpr std::size_t SLOTS_HELD = 512;

// The first action index of every orientation, for a broadcast from memory.
constexpr std::array<std::uint32_t, AnchorListing::NUM_ORIENTATIONS> FIRST_SLOTS = [] {
  std::array<std::uint32_t, AnchorListing::NUM_ORIENTATIONS> t{};
  for (std::uint32_t o = 0; o < t.size(); ++o) t[o] = o * CELLS_PER_ORIENTATION;
  return t;
}();

struct ChunkTables {
  Lanes legal[AnchorListing::NUM_ORIENTATIONS];
  // o * CHUNKS_PER_ORIENTATION + j for chunk j of orientation o, in ascending order; room for
  // every chunk, and for the sixteen entries that a store writes at the end.
  std::array<std::uint32_t, AnchorListing::NUM_ORIENTATIONS * CHUNKS_PER_ORIENTATION + 16> chunks;
  // The action indices of the second pass, 32 bits wide as the compress writes them, until
  // SLOTS_HELD of them are narrowed to the output; room for a chunk's store beyond that.
  std::array<std::uint32_t, SLOTS_HELD + ANCHORS_PER_CHUNK> slots;
};

__attribute__((target("avx512f,avx512bw"))) std::size_t note_chunks(
    const AnchorListing::Shapes& shapes, const Observation& observation, ChunkTables& tables) {
  OffsetSets at;
  fill_offsets(observation, at);
  const __m512i first_16 = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i next_16 = _mm512_add_epi32(first_16, _mm512_set1_epi32(ANCHORS_PER_CHUNK));
  std::size_t noted = 0;
  for (std::uint32_t o = 0; o < shapes.size(); ++o) {
    if (!holds(observation, shapes[o])) continue;
    Lanes touching;
    Lanes& legal = tables.legal[o];
    shape_anchors(shapes[o], at, touching, legal);
    __m512i bits;
    std::memcpy(&bits, &legal, sizeof bits);
    const __mmask32 held = _mm512_test_epi16_mask(bits, bits);
    const __m512i base = _mm512_set1_epi32(static_cast<int>(o * CHUNKS_PER_ORIENTATION));
    const auto low = static_cast<__mmask16>(held);
    const auto high = static_cast<__mmask16>(held >> 16);
    std::uint32_t* end = tables.chunks.data() + noted;
    _mm512_storeu_si512(end, _mm512_maskz_compress_epi32(low, _mm512_add_epi32(first_16, base)));
    end += __builtin_popcount(low);
    _mm512_storeu_si512(end, _mm512_maskz_compress_epi32(high, _mm512_add_epi32(next_16, base)));
    noted += static_cast<std::size_t>(__builtin_popcount(held));
  }
  return noted;
}

// Turns the first `count` entries of `slots` into 16-bit action indices at `out`.
__attribute__((target("avx512f,avx512bw"))) void narrow(const std::uint32_t* slots,
                                                        std::size_t count, std::uint16_t* out) {
  for (std::size_t k = 0; k < count; k += ANCHORS_PER_CHUNK) {
    const std::size_t n = std::min(count - k, ANCHORS_PER_CHUNK);
    _mm512_mask_cvtepi32_storeu_epi16(out + k, static_cast<__mmask16>((1u << n) - 1),
                                      _mm512_loadu_si512(slots + k));
  }
}

__attribute__((target("avx512f,avx512bw"))) std::size_t list_avx512(
    const AnchorListing::Shapes& shapes, const Observation& observation, std::uint16_t* out) {
  if (!may_have_placements(observation)) return 0;
  ChunkTables tables;
  const std::size_t noted = note_chunks(shapes, observation, tables);
  // Chunk o * CHUNKS_PER_ORIENTATION + j is the j-th 16-bit word of orientation o's legal set.
  const auto* legal_chunks = reinterpret_cast<const unsigned char*>(tables.legal);
  std::size_t count = 0;
  std::size_t held = 0;
  for (std::size_t k = 0; k < noted; ++k) {
    const std::uint32_t chunk = tables.chunks[k];
    const std::uint32_t o = chunk / CHUNKS_PER_ORIENTATION;
    const std::uint32_t j = chunk % CHUNKS_PER_ORIENTATION;
    std::uint16_t picks;
    std::memcpy(&picks, legal_chunks + sizeof picks * chunk, sizeof picks);
    const __m512i grid = _mm512_load_si512(GRID_POSITION_32.data() + ANCHORS_PER_CHUNK * j);
    const __m512i first_slot = _mm512_set1_epi32(static_cast<int>(FIRST_SLOTS[o]));
    _mm512_storeu_si512(tables.slots.data() + held,
                        _mm512_maskz_compress_epi32(picks, _mm512_add_epi32(grid, first_slot)));
    held += static_cast<std::size_t>(__builtin_popcount(picks));
    if (held >= SLOTS_HELD) {
      narrow(tables.slots.data(), held, out + count);
      count += std::exchange(held, 0);
    }
  }
  narrow(tables.slots.data(), held, out + count);
  return count + held;
}

// For a pick only the number of legal anchors and the drawn one are needed, so the first pass
// keeps the nonzero 32-bit words of each legal set themselves, packed by a compress, with their
// numbers beside them: the count is then a run over one dense array, and no anchor but the
// drawn one is turned into an index.
constexpr std::size_t WORDS_PER_ORIENTATION = 16;
constexpr std::size_t ANCHORS_PER_WORD = 32;

struct WordTables {
  // Room for every word, and for the sixteen entries that a store writes at the end.
  std::array<std::uint32_t, AnchorListing::NUM_ORIENTATIONS * WORDS_PER_ORIENTATION + 16> words;
  // o * WORDS_PER_ORIENTATION + j for word j of orientation o, beside each word.
  std::array<std::uint32_t, AnchorListing::NUM_ORIENTATIONS * WORDS_PER_ORIENTATION + 16> numbers;
};

__attribute__((target("avx512f,avx512bw"))) std::size_t note_words(
    const AnchorListing::Shapes& shapes, const Observation& observation, WordTables& tables) {
  OffsetSets at;
  fill_offsets(observation, at);
  const __m512i first_16 = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::size_t noted = 0;
  for (std::uint32_t o = 0; o < shapes.size(); ++o) {
    if (!holds(observation, shapes[o])) continue;
    Lanes touching, legal;
    shape_anchors(shapes[o], at, touching, legal);
    __m512i bits;
    std::memcpy(&bits, &legal, sizeof bits);
    const __mmask16 held = _mm512_test_epi32_mask(bits, bits);
    const __m512i numbers =
        _mm512_add_epi32(first_16, _mm512_set1_epi32(static_cast<int>(o * WORDS_PER_ORIENTATION)));
    _mm512_storeu_si512(tables.words.data() + noted, _mm512_maskz_compress_epi32(held, bits));
    _mm512_storeu_si512(tables.numbers.data() + noted, _mm512_maskz_compress_epi32(held, numbers));
    noted += static_cast<std::size_t>(__builtin_popcount(held));
  }
  return noted;
}

__attribute__((target("avx512f,avx512bw,bmi2"))) std::optional<std::uint16_t> pick_avx512(
    const AnchorListing::Shapes& shapes, const Observation& observation, RandomStream& stream) {
  if (!may_have_placements(observation)) return std::nullopt;
  WordTables tables;
  const std::size_t noted = note_words(shapes, observation, tables);
  std::uint32_t count = 0;
  for (std::size_t k = 0; k < noted; ++k) count += __builtin_popcount(tables.words[k]);
  if (count == 0) return std::nullopt;
  std::uint32_t rank = stream.below(count);
  for (std::size_t k = 0;; ++k) {
    const std::uint32_t word = tables.words[k];
    const auto held = static_cast<std::uint32_t>(__builtin_popcount(word));
    if (rank < held) {
      const std::uint32_t number = tables.numbers[k];
      const std::uint32_t anchor = number % WORDS_PER_ORIENTATION * ANCHORS_PER_WORD +
                                   __builtin_ctz(_pdep_u32(1u << rank, word));
      return static_cast<std::uint16_t>(FIRST_SLOTS[number / WORDS_PER_ORIENTATION] +
                                        GRID_POSITION[anchor]);
    }
    rank -= held;
  }
}
#endif

}  // namespace

const AnchorListing& AnchorListing::get(Vectors vectors) {
  switch (vectors) {
    case Vectors::Avx512: {
      static const NeverDestroyed<AnchorListing> LISTING(ActionSet::get(), Vectors::Avx512);
      return LISTING.get();
    }
    case Vectors::Avx2: {
      static const NeverDestroyed<AnchorListing> LISTING(ActionSet::get(), Vectors::Avx2);
      return LISTING.get();
    }
    default: {
      static const NeverDestroyed<AnchorListing> LISTING(ActionSet::get(), Vectors::Generic);
      return LISTING.get();
    }
  }
}

// Each orientation's shape is the cells of its placement at the board's top-left corner (every
// orientation fits there); its anchors are the box corners at which the grid holds a placement.
AnchorListing::AnchorListing(const ActionSet& set, Vectors vectors)
    : list_(list_generic), pick_(pick_generic) {
  require(vectors);
  for (std::uint32_t o = 0; o < NUM_ORIENTATIONS; ++o) {
    Shape& shape = shapes_[o];
    const auto origin = set.at_slot(o * CELLS_PER_ORIENTATION);
    if (!origin) internal_error("An orientation has no placement at the top-left corner");
    const Action& action = set.action(*origin);
    shape.piece = index(action.piece_type);
    std::size_t n = 0;
    for (const std::uint32_t cell : action.cells.ones()) {
      const std::uint32_t row = cell / STRIDE;
      const std::uint32_t col = cell % STRIDE;
      if (n == SPAN || row >= SPAN || col >= SPAN) {
        internal_error("An orientation does not fit in a box of five by five cells");
      }
      shape.cells[n++] = static_cast<std::uint8_t>(row * SPAN + col);
    }
    for (std::size_t k = n; k < SPAN; ++k) shape.cells[k] = shape.cells[0];
    Bitboard anchors;
    for (std::uint32_t row = 0; row < ROWS; ++row) {
      for (std::uint32_t col = 0; col < COLS; ++col) {
        if (set.at_slot(o * CELLS_PER_ORIENTATION + row * COLS + col)) {
          anchors |= Bitboard::with_cell(cell_at(row, col));
        }
      }
    }
    to_lanes(anchors, shape.anchors);
  }
#if defined(__x86_64__)
  if (vectors == Vectors::Avx512) {
    list_ = list_avx512;
    pick_ = pick_avx512;
  }
  if (vectors == Vectors::Avx2) {
    list_ = list_avx2;
    pick_ = pick_avx2;
  }
#endif
}

}  // namespace kestrix::kernels
