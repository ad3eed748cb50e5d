/*
 * Lets Python hand actions to chosen games of a batch and later collect the games that are done.
 * Both entry points bind their arguments, take an exclusive borrow and check for a fork before
 * they use the games. Sending converts its two lists into scratch arrays kept on the batch object,
 * and a refusal by the VecEnv is reported with the entries the caller passed. Receiving waits
 * without the interpreter lock and can be stopped by a signal; its results go out as three views.
 */
#include "python/vec/vec_async.h"

#include <cstdint>
#include <memory>
#include <span>

#include "python/args.h"
#include "python/errors.h"
#include "python/ref.h"
#include "python/vec/action_buffer.h"
#include "python/vec/batch_array.h"
#include "python/vec/signal_check.h"
#include "python/vec/unlocked.h"
#include "python/vec/vec_object.h"

namespace kestrix::python::batch {

namespace {

using kestrix::vec::SendRefusal;
using kestrix::vec::VecEnv;

constexpr const char* SEND_PARAMS[] = {"actions", "ids"};
constexpr Signature SEND = {"VecKestrix.send()", SEND_PARAMS};

// False with RuntimeError set in a process that lost its games to a fork. Callers check this
// before they look at the games in flight, so that the error names the fork and not a missing
// send().
bool not_lost_in_fork(const VecEnv& env) {
  if (!env.lost_in_fork()) return true;
  PyErr_SetString(PyExc_RuntimeError,
                  "The games in flight were lost when the process forked: reset() the batch");
  return false;
}

// Raises the error of `refused`, which names the entry of `ids` and `actions` it was refused at.
void raise_refusal(const VecEnv& env, const SendRefusal& refused, const ActionBuffer& ids,
                   const ActionBuffer& actions) {
  // Taken from the caller's own list and not from the scratch array, so that the message shows the
  // value as it was passed.
  Ref id(ids.item(refused.at));
  if (!id) return;
  switch (refused.why) {
    case SendRefusal::Why::NoGame:
      PyErr_Format(PyExc_IndexError, "Game index %R out of range for a batch of %zu games",
                   id.get(), env.size());
      return;
    case SendRefusal::Why::InFlight:
      PyErr_Format(PyExc_ValueError,
                   "Game %R is sent twice: it is in flight until recv() returns it; no game was "
                   "sent",
                   id.get());
      return;
    case SendRefusal::Why::Illegal:
      if (Ref action{actions.item(refused.at)}) {
        PyErr_Format(PyExc_ValueError,
                     "Illegal action %R for game %R: not marked in its action_mask; no game was "
                     "sent",
                     action.get(), id.get());
      }
      return;
  }
}

// Converts both lists into the batch's scratch: the actions where step() converts its own, the
// ids beside them. A list longer than the batch cannot be sent, as it names a game twice or
// one that does not exist.
bool read_lists(PyVecKestrix& self, const ActionBuffer& ids, const ActionBuffer& actions) {
  const std::size_t games = self.env->size();
  // Equal lengths come first: the size check below looks at `ids` alone and thereby bounds
  // `actions` too. Both scratch arrays have one entry per game, so without these checks read()
  // could write past their ends. For a batch of 8 games, 8 ids with 8 actions pass, and 9 with 9
  // are refused.
  if (actions.length() != ids.length()) {
    PyErr_Format(PyExc_ValueError, "actions must hold one action per game of ids, %zu, not %zu",
                 ids.length(), actions.length());
    return false;
  }
  if (ids.length() > games) {
    PyErr_Format(PyExc_ValueError, "ids must name at most the %zu games of the batch, not %zu",
                 games, ids.length());
    return false;
  }
  // Sized for the whole batch and not for this list, so that later sends of any accepted length
  // can use it again.
  if (!self.ids) {
    auto made = translated([&] { return std::make_unique<std::uint32_t[]>(games); });
    if (!made) return false;
    self.ids = std::move(*made);
  }
  ids.read(self.ids.get());
  actions.read(self.actions.get());
  return true;
}

}  // namespace

// A game counts until recv() has returned it, even when its turn is already played.
bool no_games_in_flight(PyObject* obj) {
  const std::size_t flying = as_vec(obj)->env->in_flight();
  if (flying == 0) return true;
  PyErr_Format(PyExc_ValueError,
               "%zu games sent are not received yet: recv() them, or reset(), first", flying);
  return false;
}

// Sending takes little time, a check and a store a game, so it keeps the interpreter lock.
PyObject* send(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[2] = {};
  if (!bind_arguments(SEND, args, nargs, kwnames, bound)) return nullptr;
  auto* self = as_vec(obj);
  // recv() keeps its borrow while it waits without the interpreter lock, so another Python thread
  // can get this far in the meantime; the borrow turns it away before it touches the scratch
  // arrays or the games.
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  VecEnv& env = *self->env;
  if (!not_lost_in_fork(env)) return nullptr;
  ActionBuffer actions;
  ActionBuffer ids;
  if (!actions.open(bound[0], "actions") || !ids.open(bound[1], "ids")) return nullptr;
  if (!read_lists(*self, ids, actions)) return nullptr;
  // Cut to the length of this call, as the rest of the scratch may hold entries of an earlier,
  // longer send: with 3 ids in a batch of 8, entries 3 to 7 are left out.
  const std::span<const std::uint32_t> sent_ids(self->ids.get(), ids.length());
  const std::span<const std::uint32_t> sent_actions(self->actions.get(), ids.length());
  // Two layers of result: an empty outer one means a C++ exception, already raised as a Python
  // error; a filled inner one is a refusal, which still needs its error.
  const auto refused = translated([&] { return env.send(sent_ids, sent_actions); });
  if (!refused) return nullptr;
  if (*refused) {
    raise_refusal(env, **refused, ids, actions);
    return nullptr;
  }
  Py_RETURN_NONE;
}

constexpr const char* RECV_PARAMS[] = {"batch_size"};
constexpr Signature RECV = {.full_name = "VecKestrix.recv()", .params = RECV_PARAMS, .required = 0};

PyObject* recv(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* size_arg = nullptr;
  if (!bind_arguments(RECV, args, nargs, kwnames, &size_arg)) return nullptr;
  auto* self = as_vec(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  VecEnv& env = *self->env;
  if (!not_lost_in_fork(env)) return nullptr;
  const std::size_t flying = env.in_flight();
  // Must precede the reading of batch_size, whose range of 1 to `flying` would have no value in
  // it.
  if (flying == 0) {
    PyErr_SetString(PyExc_ValueError, "No games are in flight: send() some first");
    return nullptr;
  }
  std::size_t count = flying;
  if (size_arg != nullptr && size_arg != Py_None) {
    // No more games can be awaited than are in flight: with 5 out, 5 is accepted and 6 refused.
    // Left out or None, the size stays at all of them.
    const auto size = to_int_in(size_arg, "batch_size", 1, flying);
    if (!size) return nullptr;
    count = static_cast<std::size_t>(*size);
  }
  // Made before unlocked() gives up the interpreter lock, and kept in a local because the
  // StopCheck only refers to it and must not outlive it.
  SignalCheck signals;
  const auto ids = unlocked([&] { return env.recv(count, signals.check()); });
  if (!ids) return nullptr;
  // As `count` is at least 1, an empty list means that the wait was stopped. The handler's
  // exception is already set and only gets a note here; the games can still be received by a later
  // call.
  if (ids->empty()) {
    return with_stop_note(
        "VecKestrix.recv() stopped before receiving any game: the %zu games "
        "sent are still in flight",
        env.in_flight());
  }
  const auto legal = env.received_legal();
  // From here on `count` stands for the number of games returned, so it sets the length of the
  // views.
  const auto received = static_cast<Py_ssize_t>(count);
  Ref id_view(new_batch_view(obj, ids->data(), "I", sizeof(std::uint32_t), {received}));
  if (!id_view) return nullptr;
  Ref legal_view(new_batch_view(obj, legal.data(), "H", sizeof(std::uint16_t),
                                {static_cast<Py_ssize_t>(legal.size())}));
  if (!legal_view) return nullptr;
  // One offset more than there are games, so that each game's legal actions in the flat list have
  // a start and an end: two games with 3 and 4 legal actions give 0, 3, 7.
  Ref offsets_view(
      new_batch_view(obj, env.received_offsets(), "q", sizeof(std::int64_t), {received + 1}));
  if (!offsets_view) return nullptr;
  return PyTuple_Pack(3, id_view.get(), legal_view.get(), offsets_view.get());
}

}  // namespace kestrix::python::batch
