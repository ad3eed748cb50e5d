// A set of cells of the 20x20 board. Cell number = row * 21 + col: column 20 of every row is a
// guard cell that never belongs to the board, so a shift by one column lands in the guard column
// instead of wrapping onto the next row, and one AND with BOARD removes every such stray bit.
// The set is a 512-bit value (cell i = bit i) kept as four 128-bit words, most significant
// first: words_[0] holds bits 384..511 and words_[3] bits 0..127.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrix {

__extension__ typedef unsigned __int128 u128;

inline constexpr std::uint32_t ROWS = 20;
inline constexpr std::uint32_t COLS = 20;
inline constexpr std::uint32_t STRIDE = 21;
inline constexpr std::uint32_t NUM_CELLS = ROWS * STRIDE;  // 420 cell numbers, 400 on the board

constexpr std::uint32_t cell_at(std::uint32_t row, std::uint32_t col) { return row * STRIDE + col; }

using CellTable = std::array<std::uint16_t, NUM_CELLS>;

class Bitboard {
 public:
  static constexpr std::size_t IMAGE_SIZE = 64;

  constexpr Bitboard() = default;

  // The value whose lowest 128 bits are `bits` (a shape mask, or a test fixture).
  static constexpr Bitboard from_low(u128 bits) {
    Bitboard b;
    b.words_[3] = bits;
    return b;
  }
  static Bitboard with_cell(std::uint32_t cell);
  static Bitboard place_shape(u128 shape, std::uint32_t col, std::uint32_t row);
  // The value of the four words in stored order, as word() gives them back.
  static constexpr Bitboard from_words(u128 w0, u128 w1, u128 w2, u128 w3) {
    return {w0, w1, w2, w3};
  }
  // Reads and writes the 64-byte image: the four words in stored order, each little-endian.
  static Bitboard from_image(const std::uint8_t* image);
  void write_image(std::uint8_t* image) const;
  // Writes 400 bytes, one per board cell in row-major order without the guard column: 1 where
  // the cell is in the set, 0 elsewhere.
  void write_cell_bytes(std::uint8_t* out) const;

  friend constexpr Bitboard operator|(const Bitboard& a, const Bitboard& b) {
    return {a.words_[0] | b.words_[0], a.words_[1] | b.words_[1], a.words_[2] | b.words_[2],
            a.words_[3] | b.words_[3]};
  }
  friend constexpr Bitboard operator&(const Bitboard& a, const Bitboard& b) {
    return {a.words_[0] & b.words_[0], a.words_[1] & b.words_[1], a.words_[2] & b.words_[2],
            a.words_[3] & b.words_[3]};
  }
  // Difference: the cells of a that are not in b.
  friend constexpr Bitboard operator-(const Bitboard& a, const Bitboard& b) {
    return {a.words_[0] & ~b.words_[0], a.words_[1] & ~b.words_[1], a.words_[2] & ~b.words_[2],
            a.words_[3] & ~b.words_[3]};
  }
  constexpr Bitboard& operator|=(const Bitboard& o) { return *this = *this | o; }
  constexpr Bitboard& operator&=(const Bitboard& o) { return *this = *this & o; }
  constexpr Bitboard& operator-=(const Bitboard& o) { return *this = *this - o; }
  friend constexpr bool operator==(const Bitboard&, const Bitboard&) = default;

  constexpr bool is_empty() const { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0; }
  // Written without early exits: the move listing runs this test millions of times per second.
  constexpr bool intersects(const Bitboard& o) const {
    return ((words_[0] & o.words_[0]) | (words_[1] & o.words_[1]) | (words_[2] & o.words_[2]) |
            (words_[3] & o.words_[3])) != 0;
  }
  bool contains(std::uint32_t cell) const;
  constexpr std::uint32_t count() const {
    std::uint32_t n = 0;
    for (u128 w : words_) {
      n += std::popcount(static_cast<std::uint64_t>(w)) +
           std::popcount(static_cast<std::uint64_t>(w >> 64));
    }
    return n;
  }
  constexpr u128 word(std::size_t i) const { return words_[i]; }

  // The 512-bit value shifted by k bit positions (k > 0 towards higher cell numbers); bits that
  // leave 0..511 are dropped. With constant k the word selection folds away after inlining.
  constexpr Bitboard shifted(int k) const;
  constexpr Bitboard edge_neighbours() const;
  constexpr Bitboard diagonal_neighbours() const;
  // The image of the set under a cell map of 420 entries.
  Bitboard permute(const CellTable& table) const;

  class Iterator;
  class Ones;
  // The cell numbers of the set in ascending order.
  constexpr Ones ones() const;

 private:
  constexpr Bitboard(u128 w0, u128 w1, u128 w2, u128 w3) : words_{w0, w1, w2, w3} {}
  [[noreturn]] static void invalid_translation(std::uint32_t col, std::uint32_t row);
  void set(std::uint32_t bit) { words_[3 - bit / 128] |= u128{1} << (bit % 128); }

  std::array<u128, 4> words_{};
};

constexpr Bitboard Bitboard::shifted(int k) const {
  const unsigned n = static_cast<unsigned>(k > 0 ? k : -k);
  if (n >= 512) return {};
  // Whole-word moves first, then one funnel shift across neighbouring words.
  const unsigned q = n / 128;
  const unsigned s = n % 128;
  Bitboard r;
  if (k > 0) {
    for (unsigned i = 0; i + q < 4; ++i) r.words_[i] = words_[i + q];
    if (s != 0) {
      for (unsigned i = 0; i < 3; ++i) {
        r.words_[i] = (r.words_[i] << s) | (r.words_[i + 1] >> (128 - s));
      }
      r.words_[3] <<= s;
    }
  } else {
    for (unsigned i = q; i < 4; ++i) r.words_[i] = words_[i - q];
    if (s != 0) {
      for (unsigned i = 3; i > 0; --i) {
        r.words_[i] = (r.words_[i] >> s) | (r.words_[i - 1] << (128 - s));
      }
      r.words_[0] >>= s;
    }
  }
  return r;
}

// Inline, and every word chosen without indexing: a step places four shapes, and a set built in
// memory word by word and read back whole would wait on each of its stores.
inline Bitboard Bitboard::place_shape(u128 shape, std::uint32_t col, std::uint32_t row) {
  if (row >= ROWS || col >= COLS) invalid_translation(col, row);
  // The mask spans at most two words once moved: word q from the bottom, and the one above it.
  const std::uint32_t offset = row * STRIDE + col;
  const std::uint32_t q = offset / 128;
  const std::uint32_t s = offset % 128;
  const u128 low = shape << s;
  const u128 high = s == 0 ? 0 : shape >> (128 - s);
  auto word = [&](std::uint32_t from_bottom) {
    return q == from_bottom ? low : q + 1 == from_bottom ? high : 0;
  };
  return {word(3), word(2), word(1), word(0)};
}

namespace detail {
constexpr Bitboard make_board() {
  Bitboard b;
  for (std::uint32_t row = 0; row < ROWS; ++row) {
    b |= Bitboard::from_low((u128{1} << COLS) - 1).shifted(static_cast<int>(row * STRIDE));
  }
  return b;
}
}  // namespace detail

inline constexpr Bitboard EMPTY{};

// Writes bit k of `bits` as the 0/1 byte out[k], for k < count <= 32.
void write_bit_bytes(std::uint32_t bits, std::size_t count, std::uint8_t* out);
// The 400 board cells: every cell below 420 whose column is not 20.
inline constexpr Bitboard BOARD = detail::make_board();

constexpr Bitboard Bitboard::edge_neighbours() const {
  return (shifted(1) | shifted(-1) | shifted(21) | shifted(-21)) & BOARD;
}

constexpr Bitboard Bitboard::diagonal_neighbours() const {
  return (shifted(20) | shifted(-20) | shifted(22) | shifted(-22)) & BOARD;
}

class Bitboard::Iterator {
 public:
  using value_type = std::uint32_t;
  using difference_type = std::ptrdiff_t;

  constexpr Iterator() = default;
  constexpr explicit Iterator(const Bitboard& b) : words_(b.words_) { advance(); }
  constexpr std::uint32_t operator*() const { return cell_; }
  constexpr Iterator& operator++() {
    advance();
    return *this;
  }
  constexpr void operator++(int) { advance(); }
  constexpr bool operator==(std::default_sentinel_t) const { return index_ == 4; }

 private:
  // Visits word 3 (cells 0..127) first, clearing each lowest set bit as it is yielded.
  constexpr void advance() {
    while (index_ < 4) {
      u128& w = words_[3 - index_];
      if (w != 0) {
        const auto low = static_cast<std::uint64_t>(w);
        const std::uint32_t bit = low != 0
                                      ? std::countr_zero(low)
                                      : 64 + std::countr_zero(static_cast<std::uint64_t>(w >> 64));
        cell_ = index_ * 128 + bit;
        w &= w - 1;
        return;
      }
      ++index_;
    }
  }

  std::array<u128, 4> words_{};
  std::uint32_t index_ = 0;
  std::uint32_t cell_ = 0;
};

class Bitboard::Ones {
 public:
  constexpr explicit Ones(const Bitboard& b) : board_(b) {}
  constexpr Iterator begin() const { return Iterator(board_); }
  constexpr std::default_sentinel_t end() const { return {}; }

 private:
  Bitboard board_;
};

constexpr Bitboard::Ones Bitboard::ones() const { return Ones(*this); }

}  // namespace kestrix

template <>
struct std::hash<kestrix::Bitboard> {
  std::size_t operator()(const kestrix::Bitboard& b) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::uint64_t half :
           {static_cast<std::uint64_t>(b.word(i)), static_cast<std::uint64_t>(b.word(i) >> 64)}) {
        h ^= half + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      }
    }
    return h;
  }
};
