// The class PyObservation, as Python would write it:
//
//   class PyObservation:  # instances come only from PyKestrix.observe
//       observation: bytes  # (agent, row, col) = 4 x 20 x 20, occupied cells
//       corners: bytes      # 4 x 20 x 20, cells each agent's next piece can attach to
//       blocked: bytes      # 4 x 20 x 20, cells each agent can never fill
//       pieces: bytes       # (agent, piece) = 4 x 21, pieces still held
//       done: bytes         # 4, agents out of moves
//       action_mask: bytes  # 91 x 20 x 20, the observer's legal action indices
//
// Agents are in the observer's relative order and cells in its frame.
#include "python/py_observation.h"

#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "python/borrow.h"
#include "python/cast.h"
#include "python/errors.h"
#include "python/heap_type.h"
#include "python/once.h"
#include "python/ref.h"

namespace kestrix::python {

namespace {

constexpr std::size_t CELLS_PER_PLANE = ROWS * COLS;
constexpr std::size_t PLANES_SIZE = NUM_AGENTS * CELLS_PER_PLANE;

using Planes = std::array<std::uint8_t, PLANES_SIZE>;

// The arrays live inside the object, so an observation is a single allocation.
struct PyObservation {
  PyObject ob_base;
  Planes observation;
  Planes corners;
  Planes blocked;
  std::array<std::uint8_t, NUM_AGENTS * NUM_PIECE_TYPES> pieces;
  std::array<std::uint8_t, NUM_AGENTS> done;
  std::array<std::uint8_t, ActionSet::GRID_SIZE> action_mask;
  BorrowFlag borrow;
};

// Writes plane j from sets[j]: cell (row, col) at byte j * 400 + row * 20 + col.
void write_planes(Planes& planes, const std::array<Bitboard, NUM_AGENTS>& sets) {
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    sets[j].write_cell_bytes(planes.data() + j * CELLS_PER_PLANE);
  }
}

// Writes every array of `self` with the observation of `agent`.
void fill(PyObservation& self, const Game& game, std::size_t agent) {
  // Reused by every call on this thread, so the move list allocates only while it grows.
  thread_local std::vector<std::uint16_t> moves;
  const Observation seen = game.observe(agent);
  game.observed_moves(seen, moves);
  write_planes(self.observation, seen.occupied);
  write_planes(self.corners, seen.corners);
  write_planes(self.blocked, seen.blocked);
  for (std::size_t j = 0; j < NUM_AGENTS; ++j) {
    write_bit_bytes(seen.pieces[j], NUM_PIECE_TYPES, self.pieces.data() + j * NUM_PIECE_TYPES);
    self.done[j] = seen.done[j];
  }
  game.action_set().grid_mask(moves, self.action_mask.data());
}

template <auto Field>
PyObject* get_bytes(PyObject* obj, void*) {
  auto* self = reinterpret_cast<PyObservation*>(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto& bytes = self->*Field;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<Py_ssize_t>(bytes.size()));
}

PyGetSetDef GETSET[] = {
    {"observation", get_bytes<&PyObservation::observation>, nullptr,
     "The occupied cells in (agent, row, col) order.", nullptr},
    {"corners", get_bytes<&PyObservation::corners>, nullptr,
     "The cells each agent's next piece can attach to, in (agent, row, col) order.", nullptr},
    {"blocked", get_bytes<&PyObservation::blocked>, nullptr,
     "The cells each agent can never fill, in (agent, row, col) order.", nullptr},
    {"pieces", get_bytes<&PyObservation::pieces>, nullptr,
     "The pieces each agent still has, in (agent, piece) order.", nullptr},
    {"done", get_bytes<&PyObservation::done>, nullptr, "Whether each agent is out of moves.",
     nullptr},
    {"action_mask", get_bytes<&PyObservation::action_mask>, nullptr,
     "The action mask over the flattened action grid.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* DOC =
    "An observation as bytes of 0/1, cheap to wrap with `numpy.frombuffer`. Agents are in\n"
    "agent-relative order, see `Observation`.";

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_dealloc, as_slot(dealloc_instance)},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

PyType_Spec TYPE_SPEC = {
    "builtins.PyObservation",
    sizeof(PyObservation),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    SLOTS,
};

constinit ProcessObject TYPE;

}  // namespace

PyTypeObject* observation_type() {
  return reinterpret_cast<PyTypeObject*>(TYPE.get([] { return PyType_FromSpec(&TYPE_SPEC); }));
}

PyObject* new_observation(const Game& game, std::size_t agent) {
  PyTypeObject* type = observation_type();
  if (type == nullptr) return nullptr;
  // Every byte of the arrays is written below, so the 41 KB are not zeroed first as the
  // generic allocation routine would.
  void* memory = PyObject_Malloc(sizeof(PyObservation));
  if (memory == nullptr) return PyErr_NoMemory();
  Ref obj(PyObject_Init(static_cast<PyObject*>(memory), type));
  auto* self = reinterpret_cast<PyObservation*>(obj.get());
  new (&self->borrow) BorrowFlag(0);
  if (!translated([&] { fill(*self, game, agent); })) return nullptr;
  return obj.release();
}

}  // namespace kestrix::python
