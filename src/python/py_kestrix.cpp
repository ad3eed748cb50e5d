// The class PyKestrix, as Python would write it:
//
//   class PyKestrix:
//       num_actions = 36400
//       action_grid_shape = (91, 20, 20)
//       reward_modes = ("score", "win_share", "rank")
//       piece_names = ("I1", "I2", ..., "I5")  # the 21 piece types in catalogue order
//
//       def __new__(cls) -> PyKestrix: ...     # a new game
//       def reset(self) -> None: ...
//       def copy(self) -> PyKestrix: ...       # also __copy__ and __deepcopy__(_memo)
//       def to_bytes(self) -> bytes: ...       # also __getstate__
//       def __setstate__(self, state: bytes) -> None: ...
//       @staticmethod
//       def from_bytes(data: bytes) -> PyKestrix: ...
//       # read-only properties: agents, agent_selection, terminations, rewards, scores,
//       # is_over, ply
//       def outcome(self, mode: str) -> list[float] | None: ...
//       def observe(self, agent_idx: int) -> PyObservation: ...
//       def step(self, action_idx: int | None) -> None: ...
//       def render(self) -> None: ...
//
//   def legal_actions(game: PyKestrix, agent_idx: int) -> array.array:  # of the module, "H"
//
// step, reset and __setstate__ take the object's exclusive borrow, everything else a shared one.
#include "python/py_kestrix.h"

#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "game/game.h"
#include "kernels/anchor_listing.h"
#include "python/args.h"
#include "python/borrow.h"
#include "python/cast.h"
#include "python/class_attributes.h"
#include "python/errors.h"
#include "python/heap_type.h"
#include "python/once.h"
#include "python/py_observation.h"
#include "python/ref.h"
#include "python/reward_modes.h"
#include "python/sequences.h"
#include "python/stdout_writer.h"

namespace kestrix::python {

namespace {

// The game lives inside the object, so creating, copying and freeing a game object is one
// allocation and a flat copy. Game holds 128-bit words and needs 16-byte alignment, which the
// interpreter's object allocator gives every block on 64-bit platforms.
struct PyKestrix {
  // Must stay the first member: as_kestrix and the type's basicsize rely on the object header
  // lying at the start of the struct.
  PyObject ob_base;
  Game game;
  // Guards `game`: methods and getters take a borrow of it before they read or change the game,
  // and hold it until they return.
  BorrowFlag borrow;
};

static_assert(alignof(PyKestrix) <= 16);

PyKestrix* as_kestrix(PyObject* obj) { return reinterpret_cast<PyKestrix*>(obj); }

// A new instance of `type` holding a copy of `game`, or null with an error set.
PyObject* new_instance(PyTypeObject* type, const Game& game) {
  // Returns zeroed memory that holds a reference to the type, which dealloc_instance gives back.
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj == nullptr) return nullptr;
  auto* self = as_kestrix(obj);
  // The allocator runs no constructors, so both members are constructed in place; plain assignment
  // would act on objects that do not exist yet. Deallocation runs no destructors either, so
  // neither member may come to own memory or Python references unless dealloc_instance changes
  // too.
  new (&self->game) Game(game);
  new (&self->borrow) BorrowFlag(0);
  return obj;
}

// The game read from the byte form passed for `param`, or empty with an error set.
std::optional<Game> read_game(PyObject* arg, const char* param) {
  const auto bytes = to_byte_string(arg, param);
  if (!bytes) return std::nullopt;
  const auto game = translated([&] { return Game::from_bytes(*bytes); });
  if (!game) return std::nullopt;
  // Two layers of optional: the outer one is empty after a C++ exception, whose Python error is
  // already set; the inner one is empty when the bytes are no valid state, and for that case the
  // error has to be raised here.
  if (!*game) {
    PyErr_SetString(PyExc_ValueError, "Not a game state written by to_bytes() of this version");
    return std::nullopt;
  }
  return **game;
}

PyObject* new_game(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!bind_no_arguments("PyKestrix.__new__()", args, kwargs)) return nullptr;
  // The first game of the process builds the action catalogue.
  const auto game = translated([] { return Game(); });
  if (!game) return nullptr;
  return new_instance(type, *game);
}

PyObject* reset_game(PyObject* obj, PyObject*) {
  auto* self = as_kestrix(obj);
  // The guard's destructor frees the flag on every way out, the failing ones included. A refused
  // guard has raised its error already, so the caller only returns null.
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  if (!translated([&] { self->game.reset(); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* copy_game(PyObject* obj, PyObject*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // The return value is made before `borrow` is destroyed, so no step or reset can change the game
  // while it is being copied.
  return wrap_game(self->game);
}

constexpr const char* DEEPCOPY_PARAMS[] = {"_memo"};
constexpr Signature DEEPCOPY = {"PyKestrix.__deepcopy__()", DEEPCOPY_PARAMS};

// The memo is left to copy.deepcopy, which looks the game up before calling and records the
// copy afterwards.
PyObject* deepcopy_game(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Bound only so that a wrong call gets the usual argument errors; the value is not used. The
  // borrow is taken in copy_game.
  PyObject* memo = nullptr;
  if (!bind_arguments(DEEPCOPY, args, nargs, kwnames, &memo)) return nullptr;
  return copy_game(obj, nullptr);
}

PyObject* write_bytes(PyObject* obj, PyObject*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // The bytes object is created at its final size with its contents unset, and the game writes
  // straight into it. That is allowed only while no other code has seen the object. If writing
  // fails, the Ref drops it; on success release() passes the reference to the caller.
  Ref bytes(PyBytes_FromStringAndSize(nullptr, Game::BYTES_SIZE));
  if (!bytes) return nullptr;
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
  if (!translated([&] { self->game.to_bytes(out); })) return nullptr;
  return bytes.release();
}

constexpr const char* SETSTATE_PARAMS[] = {"state"};
constexpr Signature SETSTATE = {"PyKestrix.__setstate__()", SETSTATE_PARAMS};

PyObject* set_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* state = nullptr;
  if (!bind_arguments(SETSTATE, args, nargs, kwnames, &state)) return nullptr;
  auto* self = as_kestrix(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // The state is decoded into a separate Game and assigned only once it is complete, so bad input
  // leaves this object's game as it was.
  const auto game = read_game(state, "state");
  if (!game) return nullptr;
  self->game = *game;
  Py_RETURN_NONE;
}

constexpr const char* FROM_BYTES_PARAMS[] = {"data"};
constexpr Signature FROM_BYTES = {"PyKestrix.from_bytes()", FROM_BYTES_PARAMS};

// A static method, so the first parameter carries no instance. It needs no borrow, since it
// touches no existing game object.
PyObject* read_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* data = nullptr;
  if (!bind_arguments(FROM_BYTES, args, nargs, kwnames, &data)) return nullptr;
  const auto game = read_game(data, "data");
  if (!game) return nullptr;
  return wrap_game(*game);
}

constexpr const char* OUTCOME_PARAMS[] = {"mode"};
constexpr Signature OUTCOME = {"PyKestrix.outcome()", OUTCOME_PARAMS};

PyObject* outcome_in_mode(PyObject* obj, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(OUTCOME, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto text = to_text(arg, "mode");
  if (!text) return nullptr;
  const auto mode = reward_mode_named(*text);
  // %U needs a str object, which `arg` is known to be once to_text has accepted it.
  if (!mode) return PyErr_Format(PyExc_ValueError, "Unknown reward mode %U", arg);
  const auto outcome = translated([&] { return self->game.outcome(*mode); });
  if (!outcome) return nullptr;
  // An empty inner result is no error: it means that the game is not over, and the caller gets
  // None. A failure has already returned on the line before.
  if (!*outcome) Py_RETURN_NONE;
  const auto& rewards = **outcome;
  // Each single-precision reward widens to a double exactly.
  return new_list(rewards.size(), [&](std::size_t i) { return PyFloat_FromDouble(rewards[i]); });
}

constexpr const char* OBSERVE_PARAMS[] = {"agent_idx"};
constexpr Signature OBSERVE = {"PyKestrix.observe()", OBSERVE_PARAMS};

PyObject* observe_agent(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(OBSERVE, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto agent = to_size(arg, "agent_idx");
  if (!agent) return nullptr;
  // Agents count from 0, so an index equal to the count is refused as well: with four agents 3
  // passes and 4 raises "Unknown agent 4".
  if (*agent >= self->game.num_agents()) {
    return PyErr_Format(PyExc_ValueError, "Unknown agent %zu", *agent);
  }
  // The observation is made while the shared borrow is still held, so it describes one state of
  // the game.
  return new_observation(self->game, *agent);
}

constexpr const char* LEGAL_PARAMS[] = {"game", "agent_idx"};
constexpr Signature LEGAL = {"legal_actions()", LEGAL_PARAMS};

// Returns a new reference, which ARRAY_TYPE then keeps for the life of the process. If the import
// fails, its error stays set and null goes back, so a later call tries again.
PyObject* create_array_type() {
  Ref module(PyImport_ImportModule("array"));
  return module ? PyObject_GetAttrString(module.get(), "array") : nullptr;
}

constinit ProcessObject ARRAY_TYPE;

// The listing of the batch writes the legal slots of an observation in ascending order in a
// few vector operations per orientation, where the engine's move list comes in another order
// and would have to be sorted.
PyObject* array_of_legal(const Game& game, std::size_t agent) {
  PyObject* array_type = ARRAY_TYPE.get(create_array_type);
  if (array_type == nullptr) return nullptr;
  // Reused by every call on this thread, so the list allocates only on the thread's first call.
  thread_local std::vector<std::uint16_t> slots;
  // The resize belongs inside translated() because it may throw when memory runs out. The buffer
  // gets room for every action, as the listing is given only a pointer and no length; the count it
  // returns tells how many entries are valid.
  const auto count = translated([&] {
    slots.resize(ActionSet::NUM_ACTIONS);
    return kernels::AnchorListing::get().list(game.observe(agent), slots.data());
  });
  if (!count) return nullptr;
  // Copies only the valid entries, at two bytes each: three legal actions give 6 bytes. As this is
  // a copy, the next call on the thread can overwrite `slots` without changing an array already
  // returned.
  Ref bytes(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(slots.data()),
                                      static_cast<Py_ssize_t>(*count * sizeof(std::uint16_t))));
  if (!bytes) return nullptr;
  Ref code(PyUnicode_FromString("H"));
  if (!code) return nullptr;
  // The vector call borrows its arguments, so both Refs must outlive it. Given the type code and a
  // bytes object, array.array reads the bytes as machine values, the form in which they lie in
  // `slots`.
  PyObject* call_args[] = {code.get(), bytes.get()};
  return PyObject_Vectorcall(array_type, call_args, 2, nullptr);
}

constexpr const char* STEP_PARAMS[] = {"action_idx"};
constexpr Signature STEP = {"PyKestrix.step()", STEP_PARAMS};

PyObject* step_game(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(STEP, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_kestrix(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // None gives no action: the pass of a finished agent, refused for any other.
  std::optional<std::uint32_t> action;
  if (arg != Py_None) {
    action = to_uint32(arg, "action_idx");
    // Tested inside the branch, because an empty `action` means a failed conversion only here;
    // after None it is a valid argument for the game.
    if (!action) return nullptr;
  }
  const auto refusal = translated([&] { return self->game.step(action); });
  if (!refusal) return nullptr;
  // A value in the inner optional is the game's reason for refusing the action, which becomes an
  // AssertionError. An exception thrown by the engine has already returned above with its own
  // error.
  if (*refusal) {
    return PyErr_Format(PyExc_AssertionError, "Invalid action: %s", (*refusal)->message().c_str());
  }
  Py_RETURN_NONE;
}

PyObject* render_game(PyObject* obj, PyObject*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // Making the text and printing it share one translated call, so a C++ exception from either
  // becomes a Python error.
  if (!translated([&] { print_line(self->game.board_text()); })) return nullptr;
  Py_RETURN_NONE;
}

// as_method erases the real signatures, so the flags must match each function: METH_NOARGS calls
// it with two parameters, METH_FASTCALL | METH_KEYWORDS with four. The part of a doc string before
// "--" becomes the method's text signature. Since __getstate__ returns bytes and __setstate__
// reads them, pickle can rebuild a game by creating a new one and then setting its state.
PyMethodDef METHODS[] = {
    {"reset", as_method(reset_game), METH_NOARGS, "reset($self)\n--\n\n"},
    {"copy", as_method(copy_game), METH_NOARGS,
     "copy($self)\n--\n\nAn independent copy of the game."},
    {"__copy__", as_method(copy_game), METH_NOARGS, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", as_method(deepcopy_game), METH_FASTCALL | METH_KEYWORDS,
     "__deepcopy__($self, _memo)\n--\n\n"},
    {"__getstate__", as_method(write_bytes), METH_NOARGS,
     "__getstate__($self)\n--\n\nPickles the game as its `to_bytes` state."},
    {"__setstate__", as_method(set_state), METH_FASTCALL | METH_KEYWORDS,
     "__setstate__($self, state)\n--\n\n"},
    {"to_bytes", as_method(write_bytes), METH_NOARGS,
     "to_bytes($self)\n--\n\nThe game state as bytes, restore it with `from_bytes`."},
    {"from_bytes", as_method(read_bytes), METH_STATIC | METH_FASTCALL | METH_KEYWORDS,
     "from_bytes(data)\n--\n\n"},
    {"outcome", as_method(outcome_in_mode), METH_FASTCALL | METH_KEYWORDS,
     "outcome($self, mode)\n--\n\nThe final rewards in `mode`, one of `reward_modes`, None until "
     "the game is over."},
    {"observe", as_method(observe_agent), METH_FASTCALL | METH_KEYWORDS,
     "observe($self, agent_idx)\n--\n\n"},
    {"step", as_method(step_game), METH_FASTCALL | METH_KEYWORDS,
     "step($self, action_idx)\n--\n\n"},
    {"render", as_method(render_game), METH_NOARGS, "render($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The agents are plain indices counted from 0, the same numbers that observe takes.
PyObject* get_agents(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  return new_list(self->game.num_agents(), [](std::size_t i) { return PyLong_FromSize_t(i); });
}

PyObject* get_agent_selection(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  return PyLong_FromSize_t(self->game.current_agent());
}

PyObject* get_terminations(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // Entry i belongs to agent i and tells whether that agent is done.
  return new_list(NUM_AGENTS,
                  [&](std::size_t i) { return PyBool_FromLong(self->game.agent(i).done); });
}

PyObject* get_rewards(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto rewards = translated([&] { return self->game.rewards(); });
  if (!rewards) return nullptr;
  return new_list(rewards->size(), [&](std::size_t i) {
    const auto& reward = (*rewards)[i];
    // The test asks whether a reward exists, not what it is, so a reward of 0 comes out as 0 and
    // not as None. None gets a new reference like the numbers, because the list owns its items.
    return reward ? PyLong_FromLong(*reward) : Py_NewRef(Py_None);
  });
}

PyObject* get_scores(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // The scores are computed first and the list is built from that result, so an engine exception
  // surfaces before any Python object is made.
  const auto scores = translated([&] { return self->game.scores(); });
  if (!scores) return nullptr;
  return new_list(scores->size(), [&](std::size_t i) { return PyLong_FromLong((*scores)[i]); });
}

PyObject* get_is_over(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto over = translated([&] { return self->game.is_over(); });
  // `over` tells whether the call succeeded, `*over` what it answered: a game still running gives
  // False, and only a failure gives null.
  return over ? PyBool_FromLong(*over) : nullptr;
}

PyObject* get_ply(PyObject* obj, void*) {
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto ply = translated([&] { return self->game.ply(); });
  return ply ? PyLong_FromLong(*ply) : nullptr;
}

// The null in the setter column makes each property read-only: assigning to one raises
// AttributeError.
PyGetSetDef GETSET[] = {
    {"agents", get_agents, nullptr, nullptr, nullptr},
    {"agent_selection", get_agent_selection, nullptr, nullptr, nullptr},
    {"terminations", get_terminations, nullptr, nullptr, nullptr},
    {"rewards", get_rewards, nullptr, "The score of every agent that is done, None for the others.",
     nullptr},
    {"scores", get_scores, nullptr, "Every agent's official score as if the game ended now.",
     nullptr},
    {"is_over", get_is_over, nullptr, nullptr, nullptr},
    {"ply", get_ply, nullptr, "The number of placements made so far, by all agents.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("PyKestrix()\n--\n\n")},
    {Py_tp_new, as_slot(new_game)},
    {Py_tp_dealloc, as_slot(dealloc_instance)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE Python code cannot derive from the class, so instances always have
// this exact layout. Garbage collection support is left out too, which holds only as long as an
// instance keeps no Python references. Nor is the type marked immutable, so create_type can still
// set attributes on it.
PyType_Spec TYPE_SPEC = {
    "kestrix_rl._kestrix.PyKestrix", sizeof(PyKestrix), 0, Py_TPFLAGS_DEFAULT, SLOTS,
};

// The class attributes are added before the type is handed to ProcessObject, so no caller sees a
// type that lacks some of them. On failure the Ref drops the unfinished type and the next caller
// starts afresh.
PyObject* create_type() {
  Ref type(PyType_FromSpec(&TYPE_SPEC));
  if (!type || !add_class_attributes(reinterpret_cast<PyTypeObject*>(type.get()))) return nullptr;
  return type.release();
}

// constinit makes the compiler check that this needs no code at load time, so it is ready
// whichever static object is initialised first.
constinit ProcessObject TYPE;

}  // namespace

PyTypeObject* kestrix_type() { return reinterpret_cast<PyTypeObject*>(TYPE.get(create_type)); }

// Gives a new Python object with its own copy of `game`; later changes to either do not reach the
// other. The caller must keep `game` from changing during the call, as copy_game does with its
// shared borrow.
PyObject* wrap_game(const Game& game) {
  PyTypeObject* type = kestrix_type();
  return type != nullptr ? new_instance(type, game) : nullptr;
}

PyObject* legal_actions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Filled in the order of LEGAL_PARAMS: the game first, then the agent index. Both are borrowed
  // references.
  PyObject* bound[2] = {};
  if (!bind_arguments(LEGAL, args, nargs, kwnames, bound)) return nullptr;
  PyTypeObject* type = kestrix_type();
  if (type == nullptr) return nullptr;
  // Must come before as_kestrix, which casts without a check: an object of another type would have
  // its memory read as a Game.
  if (!PyObject_TypeCheck(bound[0], type)) {
    const Ref name(PyType_GetQualName(Py_TYPE(bound[0])));
    if (!name) return nullptr;
    return PyErr_Format(PyExc_TypeError,
                        "legal_actions() argument 'game' must be PyKestrix, not %U", name.get());
  }
  auto* self = as_kestrix(bound[0]);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto agent = to_size(bound[1], "agent_idx");
  if (!agent) return nullptr;
  if (*agent >= self->game.num_agents()) {
    return PyErr_Format(PyExc_ValueError, "Unknown agent %zu", *agent);
  }
  return array_of_legal(self->game, *agent);
}

bool copy_game_of(PyObject* obj, Game& out) {
  PyTypeObject* type = kestrix_type();
  if (type == nullptr) return false;
  if (!PyObject_TypeCheck(obj, type)) {
    PyErr_Format(PyExc_TypeError, "expected a PyKestrix, got %s", Py_TYPE(obj)->tp_name);
    return false;
  }
  auto* self = as_kestrix(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return false;
  // `out` is written only here, so after a failure it keeps its former value. The shared borrow
  // lasts until the copy is complete, and afterwards the caller can use `out` without any borrow.
  out = self->game;
  return true;
}

}  // namespace kestrix::python
