// Memory figures of the engine as JSON: the sizes of its values, the catalogue's footprint, and
// the heap allocations of each per-move operation over the corpus. This program replaces the
// global operator new with a counting one, which is why it is not part of the timed binary.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "corpus.h"
#include "random_game.h"

namespace {

std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kestrix::ActionSet;
using kestrix::Game;
using kestrix::bench::corpus;
using kestrix::bench::Position;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

template <typename T>
std::size_t held(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::size_t catalogue_bytes(const ActionSet& set) {
  std::size_t bytes =
      held(set.actions) + held(set.grid) + held(set.cover_offsets) + held(set.cover_actions);
  for (const auto& table : set.agent_tables) bytes += held(table);
  return bytes;
}

// Allocations per call of `op` over every corpus position, after one untimed warm-up pass so
// that buffers the caller reuses have their capacity.
double allocations_per_call(const std::function<void(const Position&)>& op) {
  for (const Position& p : corpus()) op(p);
  allocations = 0;
  for (const Position& p : corpus()) op(p);
  return static_cast<double>(allocations) / static_cast<double>(corpus().size());
}

}  // namespace

int main() {
  const std::size_t before = resident_bytes();
  const ActionSet& set = ActionSet::get();
  const std::size_t catalogue_resident = resident_bytes() - before;

  std::vector<std::uint16_t> moves;
  std::vector<std::uint8_t> mask(ActionSet::GRID_SIZE);
  const std::pair<const char*, std::function<void(const Position&)>> ops[] = {
      {"observe", [](const Position& p) { (void)p.game.observe(p.mover); }},
      {"observed_moves", [&](const Position& p) { p.game.observed_moves(p.observation, moves); }},
      {"grid_mask", [&](const Position& p) { set.grid_mask(p.moves, mask.data()); }},
      {"placement_masks", [](const Position& p) { (void)p.game.placement_masks(p.mover); }},
      {"update_done", [](const Position& p) { Game(p.game).update_done(); }},
      {"step", [](const Position& p) { (void)Game(p.game).step(p.step_slot); }},
      {"step_refused", [](const Position& p) { (void)Game(p.game).step(ActionSet::GRID_SIZE); }},
      {"to_bytes", [](const Position& p) { (void)p.game.to_bytes(); }},
      {"from_bytes", [](const Position& p) { (void)Game::from_bytes(p.bytes); }},
  };

  std::printf("{\n");
  std::printf("  \"sizeof_game\": %zu,\n", sizeof(Game));
  std::printf("  \"sizeof_observation\": %zu,\n", sizeof(kestrix::Observation));
  std::printf("  \"sizeof_action\": %zu,\n", sizeof(kestrix::Action));
  std::printf("  \"catalogue_bytes_held\": %zu,\n", catalogue_bytes(set));
  std::printf("  \"catalogue_resident_bytes\": %zu,\n", catalogue_resident);
  std::printf("  \"positions\": %zu,\n", corpus().size());
  std::printf("  \"allocations_per_call\": {\n");
  for (const auto& [name, op] : ops) {
    std::printf("    \"%s\": %g,\n", name, allocations_per_call(op));
  }
  kestrix::bench::play_random_game(0, moves);
  allocations = 0;
  const Game game = kestrix::bench::play_random_game(0, moves);
  std::printf("    \"random_game_per_placement\": %g\n  }\n}\n",
              static_cast<double>(allocations) / static_cast<double>(game.ply()));
  return 0;
}
