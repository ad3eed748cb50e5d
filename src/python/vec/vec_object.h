// The instance layout of the batch classes, VecKestrix over a VecEnv and SeatKestrix over a
// SeatBatch, and the members they share, written once over the batch type Env.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "python/args.h"
#include "python/borrow.h"
#include "python/errors.h"
#include "python/ref.h"
#include "python/reward_modes.h"
#include "python/vec/action_buffer.h"
#include "python/vec/unlocked.h"
#include "vec/seat_batch.h"
#include "vec/vec_env.h"

namespace kestrix::python::batch {

// Why a batch of `games` games could not be allocated, `reserved_per_game` bytes each.
inline std::string too_large_for_system(std::size_t games, std::size_t reserved_per_game) {
  const bool overflows = games > std::numeric_limits<std::size_t>::max() / reserved_per_game;
  return "Cannot allocate a batch of " + std::to_string(games) + " games: it asks for " +
         (overflows ? "more than 2**64" : std::to_string(games * reserved_per_game)) +
         " bytes (" + std::to_string(reserved_per_game) +
         " a game, most of them room for the legal lists that only their use fills)";
}

template <class Env>
struct BatchObject {
  PyObject ob_base;
  // The batch lives on the heap: its arrays are large and its worker threads must not move.
  std::unique_ptr<Env> env;
  // Where step() converts its argument, so that a step allocates nothing for it.
  std::unique_ptr<std::uint32_t[]> actions;
  // Where send() converts its game indices; made by the first send().
  std::unique_ptr<std::uint32_t[]> ids;
  // Where SeatKestrix.step() converts its held games; made by the first step that holds any.
  std::unique_ptr<std::uint8_t[]> held;
  BorrowFlag borrow;
};

using PyVecKestrix = BatchObject<kestrix::vec::VecEnv>;
using PySeatKestrix = BatchObject<kestrix::vec::SeatBatch>;

template <class Env>
BatchObject<Env>* as_batch(PyObject* obj) {
  return reinterpret_cast<BatchObject<Env>*>(obj);
}
inline PyVecKestrix* as_vec(PyObject* obj) { return as_batch<kestrix::vec::VecEnv>(obj); }

// A new batch of `games` games made from `args`, or null with an error set. Presenting every
// game can take a while for a large batch, so it runs without the interpreter lock; a failure
// to start the worker threads is the system's, not a broken invariant, and is raised as
// RuntimeError. A batch too large for the machine, or for the memory the system gives, is a
// MemoryError that says how many bytes it takes.
template <class Env, class... Args>
std::unique_ptr<Env> make_env(std::size_t games, const Args&... args) {
  std::string failure;
  PyObject* failure_type = PyExc_RuntimeError;
  auto env = unlocked([&]() -> std::unique_ptr<Env> {
    try {
      return std::make_unique<Env>(games, args...);
    } catch (const std::system_error& e) {
      failure = std::string("Cannot start the worker threads: ") + e.what();
    } catch (const kestrix::vec::BatchTooLarge& e) {
      failure_type = PyExc_MemoryError;
      failure = e.what();
    } catch (const std::bad_alloc&) {
      failure_type = PyExc_MemoryError;
      failure = too_large_for_system(games, Env::RESERVED_PER_GAME);
    }
    return nullptr;
  });
  if (!env) return nullptr;
  if (!*env) PyErr_SetString(failure_type, failure.c_str());
  return std::move(*env);
}

// A new instance of `type` holding the batch of `games` games that `make` returns (null with an
// error set), or null with an error set.
template <class Env, class Make>
PyObject* new_batch_object(PyTypeObject* type, std::size_t games, Make make) {
  Ref obj(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  auto* self = as_batch<Env>(obj.get());
  new (&self->env) std::unique_ptr<Env>();
  new (&self->actions) std::unique_ptr<std::uint32_t[]>();
  new (&self->ids) std::unique_ptr<std::uint32_t[]>();
  new (&self->held) std::unique_ptr<std::uint8_t[]>();
  new (&self->borrow) BorrowFlag(0);
  self->env = make();
  if (!self->env) return nullptr;
  auto actions = translated([&] { return std::make_unique<std::uint32_t[]>(games); });
  if (!actions) return nullptr;
  self->actions = std::move(*actions);
  return obj.release();
}

template <class Env>
void dealloc_batch(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  auto* self = as_batch<Env>(obj);
  self->env.~unique_ptr();
  self->actions.~unique_ptr();
  self->ids.~unique_ptr();
  self->held.~unique_ptr();
  type->tp_free(obj);
  Py_DECREF(type);
}

// Reads the actions of the buffer `arg`, one per game, into the batch's scratch; false with the
// buffer's error set.
template <class Env>
bool read_actions(BatchObject<Env>& self, PyObject* arg, ActionBuffer& actions) {
  if (!actions.open(arg, self.env->size())) return false;
  actions.read(self.actions.get());
  return true;
}

// Raises ValueError naming game i, whose entry of `actions` is illegal, when no game has changed.
inline void raise_illegal(const ActionBuffer& actions, std::size_t i) {
  Ref value(actions.item(i));
  if (!value) return;
  PyErr_Format(PyExc_ValueError,
               "Illegal action %R for game %zu: not marked in its action_mask; no game was changed",
               value.get(), i);
}

// An integer argument that counts something, at least 1, or `absent` where it was not given.
inline std::optional<std::size_t> read_count(PyObject* arg, const char* name, std::size_t absent) {
  if (arg == nullptr) return absent;
  const auto value = to_int_in(arg, name, 1);
  if (!value) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// The reward_mode argument of a batch class, "score" where it was not given; empty with the
// TypeError of a value that is not a str, or ValueError for an unknown name, as
// PyKestrix.outcome() refuses them.
inline std::optional<RewardMode> read_reward_mode(PyObject* arg) {
  if (arg == nullptr) return RewardMode::Score;
  const auto text = to_text(arg, "reward_mode");
  if (!text) return std::nullopt;
  const auto mode = reward_mode_named(*text);
  if (!mode) PyErr_Format(PyExc_ValueError, "Unknown reward mode %U", arg);
  return mode;
}

// Game index `arg` of the batch, or empty with an error set: the TypeError of to_int, or
// IndexError naming the index and the batch's size.
template <class Env>
std::optional<std::size_t> game_index(const BatchObject<Env>& self, PyObject* arg) {
  Ref index(to_int(arg, "i"));
  if (!index) return std::nullopt;
  const std::size_t games = self.env->size();
  const std::size_t i = PyLong_AsSize_t(index.get());
  if (i == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
  } else if (i < games) {
    return i;
  }
  PyErr_Format(PyExc_IndexError, "Game index %S out of range for a batch of %zu games", index.get(),
               games);
  return std::nullopt;
}

// Game i's byte form as a new bytes object, or null with an error set.
template <class Env>
PyObject* state_bytes(const BatchObject<Env>& self, std::size_t i) {
  Ref bytes(PyBytes_FromStringAndSize(nullptr, Game::BYTES_SIZE));
  if (!bytes) return nullptr;
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
  if (!translated([&] { self.env->game(i).to_bytes(out); })) return nullptr;
  return bytes.release();
}

// get_state(i), under a shared borrow; `Method` is the signature of the class's member.
template <class Env, const Signature& Method>
PyObject* get_state_of(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(Method, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_batch<Env>(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  const auto i = game_index(*self, arg);
  return i ? state_bytes(*self, *i) : nullptr;
}

template <class Env>
PyObject* get_num_envs(PyObject* obj, void*) {
  return PyLong_FromSize_t(as_batch<Env>(obj)->env->size());
}

template <class Env>
PyObject* get_threads(PyObject* obj, void*) {
  return PyLong_FromSize_t(as_batch<Env>(obj)->env->threads());
}

template <class Env>
PyObject* get_reward_mode(PyObject* obj, void*) {
  const RewardMode mode = as_batch<Env>(obj)->env->reward_mode();
  for (const auto& entry : REWARD_MODES) {
    if (entry.mode == mode) return PyUnicode_FromString(entry.name.data());
  }
  PyErr_SetString(PyExc_SystemError, "A batch has a reward mode without a name");
  return nullptr;
}

}  // namespace kestrix::python::batch
