/*
 * Copies game states between a batch and Python objects, singly or all together, and supports
 * pickling. Members that only read the games take a shared borrow, those that replace them an
 * exclusive one. Output is written straight into a new bytes object, and input is checked by the
 * VecEnv, whose refusals become ValueError here. Unpickling takes two steps: a batch is built from
 * the saved arguments, then its saved state is read into it.
 */
#include "python/vec/vec_state.h"

#include <cstdint>
#include <optional>

#include "python/args.h"
#include "python/errors.h"
#include "python/py_kestrix.h"
#include "python/ref.h"
#include "python/reward_modes.h"
#include "python/vec/batch_array.h"
#include "python/vec/vec_object.h"

namespace kestrix::python::batch {

namespace {

using kestrix::vec::StateRefusal;

constexpr const char* BAD_STATE = "Not a game state written by to_bytes() of this version";

// The pointer is used as a C string by Py_BuildValue, so the names in REWARD_MODES must end in a
// null character.
const char* mode_name(RewardMode mode) {
  for (const auto& entry : REWARD_MODES) {
    if (entry.mode == mode) return entry.name.data();
  }
  return "";
}

constexpr const char* INDEX_PARAMS[] = {"i"};
constexpr Signature GET_STATE = {"VecKestrix.get_state()", INDEX_PARAMS};
constexpr Signature COPY_GAME = {"VecKestrix.copy_game()", INDEX_PARAMS};
constexpr const char* SET_STATE_PARAMS[] = {"i", "data"};
constexpr Signature SET_STATE = {"VecKestrix.set_state()", SET_STATE_PARAMS};
constexpr const char* SETSTATE_PARAMS[] = {"state"};
constexpr Signature SETSTATE = {"VecKestrix.__setstate__()", SETSTATE_PARAMS};

}  // namespace

PyObject* get_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return get_state_of<kestrix::vec::VecEnv, GET_STATE>(obj, args, nargs, kwnames);
}

// A snapshot: the bytes are a copy, which later calls leave as they are, shaped by a view.
PyObject* get_states(PyObject* obj, PyObject*) {
  auto* self = as_vec(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto& env = *self->env;
  const auto games = static_cast<Py_ssize_t>(env.size());
  // Allocated without contents, which is allowed only because write_states() fills it before any
  // other code sees it. Should that fail, the Ref drops the unfinished object.
  Ref bytes(PyBytes_FromStringAndSize(nullptr, games * Game::BYTES_SIZE));
  if (!bytes) return nullptr;
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
  if (!translated([&] { env.write_states(out); })) return nullptr;
  // One row per game, Game::BYTES_SIZE bytes wide, so game i starts at byte i * BYTES_SIZE. The
  // view is given the bytes object as its owner, not the batch: the local reference ends with this
  // call, and the memory must live as long as the view.
  return new_batch_view(bytes.get(), out, "B", 1,
                        {games, static_cast<Py_ssize_t>(Game::BYTES_SIZE)});
}

PyObject* set_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[2] = {};
  if (!bind_arguments(SET_STATE, args, nargs, kwnames, bound)) return nullptr;
  auto* self = as_vec(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto i = game_index(*self, bound[0]);
  if (!i) return nullptr;
  const auto data = to_byte_string(bound[1], "data");
  if (!data) return nullptr;
  // An empty outer result is a C++ exception already raised in Python; a filled inner one is the
  // reason why the state was refused.
  const auto refusal = translated([&] { return self->env->set_game(*i, *data); });
  if (!refusal) return nullptr;
  if (*refusal) {
    // GameOver is told apart because such data can be a proper state that merely leaves nobody to
    // move; other refusals share one message.
    PyErr_SetString(PyExc_ValueError, **refusal == StateRefusal::GameOver
                                          ? "The game is over: no agent is left to move"
                                          : BAD_STATE);
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* copy_game(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(COPY_GAME, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_vec(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto i = game_index(*self, arg);
  if (!i) return nullptr;
  return wrap_game(self->env->game(*i));
}

// Pickling: the batch is made again with the same size, reward mode and threads, then given
// the byte form of its games and random-step sequence.
PyObject* getnewargs_ex(PyObject* obj, PyObject*) {
  // Gives the pair of positional and keyword arguments that pickle passes to __new__: 64 games on
  // 4 threads in score mode become ((64,), {"reward_mode": "score", "threads": 4}).
  const auto& env = *as_vec(obj)->env;
  return Py_BuildValue("((n){sssn})", static_cast<Py_ssize_t>(env.size()), "reward_mode",
                       mode_name(env.reward_mode()), "threads",
                       static_cast<Py_ssize_t>(env.threads()));
}

PyObject* get_batch_state(PyObject* obj, PyObject*) {
  auto* self = as_vec(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto& env = *self->env;
  // The size comes from the batch and not from games * BYTES_SIZE, as this form also holds the
  // random-step sequence.
  Ref bytes(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(env.batch_bytes_size())));
  if (!bytes) return nullptr;
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
  if (!translated([&] { env.write_batch_bytes(out); })) return nullptr;
  return bytes.release();
}

PyObject* set_batch_state(PyObject* obj, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(SETSTATE, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_vec(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto state = to_byte_string(arg, "state");
  if (!state) return nullptr;
  // Reads into a batch that already exists with its own size, so the state has to come from a
  // batch of as many games; the error names the number expected.
  const auto refusal = translated([&] { return self->env->read_batch_bytes(*state); });
  if (!refusal) return nullptr;
  if (*refusal) {
    return PyErr_Format(PyExc_ValueError,
                        "Not a batch state written by __getstate__() of a batch of %zu games",
                        self->env->size());
  }
  Py_RETURN_NONE;
}

}  // namespace kestrix::python::batch
