// The class VecKestrix, as Python would write it:
//
//   class VecKestrix:
//       def __new__(cls, num_envs: int, *, reward_mode: str = "score", threads: int = 1,
//                   seed: int | None = None) -> VecKestrix: ...
//       # read-only properties
//       num_envs: int; reward_mode: str; threads: int
//       # read-only memoryviews of the batch's own arrays, rewritten in place by every call:
//       planes: (num_envs, 3, 4, 20, 20) uint8   pieces: (num_envs, 4, 21) uint8
//       done: (num_envs, 4) uint8                action_mask: (num_envs, 36400) uint8
//       agent_selection: (num_envs,) uint8       legal_actions: (total,) uint16
//       legal_offsets: (num_envs + 1,) int64     rewards: (num_envs, 4) float32
//       ended: (num_envs,) bool                  actions: (num_envs,) uint16
//       def reset(self, seed: int | None = None) -> None: ...
//       def step(self, actions) -> tuple[memoryview, memoryview]: ...  # (rewards, ended)
//       def step_random(self, seed: int | None = None, steps: int = 1)
//           -> tuple[memoryview, memoryview]: ...
//       def step_greedy(self, steps: int = 1) -> tuple[memoryview, memoryview]: ...
//       def get_state(self, i: int) -> bytes: ...
//       def get_states(self) -> memoryview: ...  # (num_envs, 278) uint8, a copy
//       def set_state(self, i: int, data: bytes) -> None: ...
//       def copy_game(self, i: int) -> PyKestrix: ...
//       def send(self, actions, ids) -> None: ...
//       def recv(self, batch_size: int | None = None)
//           -> tuple[memoryview, memoryview, memoryview]: ...  # (ids, legal, offsets)
//       # pickling: __getnewargs_ex__, __getstate__, __setstate__
//
// reset, step, step_random, step_greedy, send, recv, set_state and __setstate__ take the object's
// exclusive borrow, the other members a shared one; the first four and recv release the
// interpreter lock while they work, step_random, step_greedy and recv taking it back between
// pieces of their work to run the signal handlers (signal_check.h). While games are in flight
// only send, recv, reset and the properties may be used (vec_async.h).
#include "python/vec/py_vec_kestrix.h"

#include <cstdint>
#include <optional>

#include "python/args.h"
#include "python/cast.h"
#include "python/errors.h"
#include "python/once.h"
#include "python/ref.h"
#include "python/vec/batch_array.h"
#include "python/vec/batch_views.h"
#include "python/vec/seed_arg.h"
#include "python/vec/signal_check.h"
#include "python/vec/unlocked.h"
#include "python/vec/vec_async.h"
#include "python/vec/vec_object.h"
#include "python/vec/vec_state.h"

namespace kestrix::python::batch {

namespace {

using kestrix::runtime::StopCheck;
using kestrix::vec::VecEnv;

constexpr const char* NEW_PARAMS[] = {"num_envs", "reward_mode", "threads", "seed"};
constexpr Signature NEW = {
    .full_name = "VecKestrix.__new__()", .params = NEW_PARAMS, .required = 1, .positional = 1};
enum NewParam { NUM_ENVS, REWARD_MODE, THREADS, SEED, NEW_PARAM_COUNT };

PyObject* new_batch(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* bound[NEW_PARAM_COUNT];
  if (!bind_arguments(NEW, args, kwargs, bound)) return nullptr;
  const auto games = read_count(bound[NUM_ENVS], "num_envs", 1);
  if (!games) return nullptr;
  const auto mode = read_reward_mode(bound[REWARD_MODE]);
  if (!mode) return nullptr;
  const auto threads = read_count(bound[THREADS], "threads", 1);
  if (!threads) return nullptr;
  std::optional<std::uint64_t> seed;
  if (!read_seed(bound[SEED], seed)) return nullptr;
  if (!seed) {
    const auto drawn = device_seed();
    if (!drawn) return nullptr;
    seed = *drawn;
  }
  return new_batch_object<VecEnv>(type, *games,
                                  [&] { return make_env<VecEnv>(*games, *mode, *threads, *seed); });
}

constexpr const char* SEED_PARAMS[] = {"seed"};
constexpr Signature RESET = {.full_name = "VecKestrix.reset()", .params = SEED_PARAMS, .required = 0};

PyObject* reset(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<std::uint64_t> seed;
  if (!read_seed_argument(RESET, args, nargs, kwnames, seed)) return nullptr;
  auto* self = as_vec(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  if (!unlocked([&] { return (self->env->reset(seed), true); })) return nullptr;
  Py_RETURN_NONE;
}

// What step and step_random return: views of the rewards and ended arrays.
PyObject* results(PyObject* obj, const VecEnv& env) {
  const auto games = static_cast<Py_ssize_t>(env.size());
  Ref rewards(new_batch_view(obj, env.buffers().rewards(), "f", sizeof(float), {games, 4}));
  if (!rewards) return nullptr;
  Ref ended(new_batch_view(obj, env.buffers().ended(), "?", sizeof(bool), {games}));
  return ended ? PyTuple_Pack(2, rewards.get(), ended.get()) : nullptr;
}

constexpr const char* STEP_PARAMS[] = {"actions"};
constexpr Signature STEP = {"VecKestrix.step()", STEP_PARAMS};

PyObject* step_batch(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(STEP, args, nargs, kwnames, &arg)) return nullptr;
  auto* self = as_vec(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  VecEnv& env = *self->env;
  ActionBuffer actions;
  if (!read_actions(*self, arg, actions)) return nullptr;
  const auto illegal = unlocked([&] { return env.step({self->actions.get(), env.size()}); });
  if (!illegal) return nullptr;
  if (*illegal) {
    raise_illegal(actions, **illegal);
    return nullptr;
  }
  return results(obj, env);
}

// Runs play(stop) (a long call of `steps` turns on the batch of `obj`, with the check `stop`
// asked between its pieces) without the interpreter lock, under the exclusive borrow; returns
// the rewards and ended views, or raises what stopped the call with a note of how far it came.
template <class Play>
PyObject* play_long(PyObject* obj, const char* name, std::size_t steps, Play play) {
  auto* self = as_vec(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  SignalCheck signals;
  const auto done = unlocked([&] { return play(*self->env, signals.check()); });
  if (!done) return nullptr;
  if (!PyErr_Occurred()) return results(obj, *self->env);
  if (done->games == 0) {
    return with_stop_note("%s stopped with %zu of its %zu turns played in every game", name,
                          done->turns, steps);
  }
  return with_stop_note(
      "%s stopped with %zu of its %zu turns played in every game, and %zu in "
      "games 0 to %zu",
      name, done->turns, steps, done->turns + 1, done->games - 1);
}

constexpr const char* STEP_RANDOM_PARAMS[] = {"seed", "steps"};
constexpr Signature STEP_RANDOM = {
    .full_name = "VecKestrix.step_random()", .params = STEP_RANDOM_PARAMS, .required = 0};

PyObject* step_random(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[2];
  if (!bind_arguments(STEP_RANDOM, args, nargs, kwnames, bound)) return nullptr;
  std::optional<std::uint64_t> seed;
  if (!read_seed(bound[0], seed)) return nullptr;
  const auto steps = read_count(bound[1], "steps", 1);
  if (!steps) return nullptr;
  return play_long(obj, STEP_RANDOM.full_name, *steps, [&](VecEnv& env, StopCheck stop) {
    return env.step_random(seed, *steps, stop);
  });
}

constexpr const char* STEPS_PARAMS[] = {"steps"};
constexpr Signature STEP_GREEDY = {
    .full_name = "VecKestrix.step_greedy()", .params = STEPS_PARAMS, .required = 0};

PyObject* step_greedy(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(STEP_GREEDY, args, nargs, kwnames, &arg)) return nullptr;
  const auto steps = read_count(arg, "steps", 1);
  if (!steps) return nullptr;
  return play_long(obj, STEP_GREEDY.full_name, *steps,
                   [&](VecEnv& env, StopCheck stop) { return env.step_greedy(*steps, stop); });
}

PyMethodDef METHODS[] = {
    {"reset", as_method(reset), METH_FASTCALL | METH_KEYWORDS,
     "reset($self, seed=None)\n--\n\nStarts every game anew, discarding the games in flight. A "
     "seed restarts the sequence of seeds that step_random draws from when it is given none."},
    {"step", as_method(Settled<step_batch>::call), METH_FASTCALL | METH_KEYWORDS,
     "step($self, actions)\n--\n\nPlays actions[i] in game i: any buffer of num_envs integers, "
     "each an action index marked in that game's action_mask. Every action is checked before any "
     "is played. Finished agents are passed and ended games started again; returns (rewards, "
     "ended) for the games whose episode this step ended."},
    {"step_random", as_method(Settled<step_random>::call), METH_FASTCALL | METH_KEYWORDS,
     "step_random($self, seed=None, steps=1)\n--\n\nPlays a uniformly random legal action in "
     "every game, drawn from a stream of (seed, game index): the same for any number of threads. "
     "Without a seed the next seed of the batch's own sequence is used. With steps=K each game "
     "plays K turns in the one call, as K calls would with the seeds seed, seed + 1, ..., or the "
     "next K of the sequence. Returns (rewards, ended) as step, over the K turns: the sum of the "
     "rewards of the episodes that ended, and whether any did. An exception of a signal handler "
     "(KeyboardInterrupt on Ctrl-C) stops the call between two of its pieces of about 10 ms: the "
     "turns played stay played, with rewards and ended for them and the sequence past the seeds "
     "they drew, and the exception's note says how many every game played (in a batch whose one "
     "turn outlasts a piece, the first games may have played one more)."},
    {"step_greedy", as_method(Settled<step_greedy>::call), METH_FASTCALL | METH_KEYWORDS,
     "step_greedy($self, steps=1)\n--\n\nPlays the choice of the built-in greedy opponent in "
     "every game, as SeatKestrix's opponents play it; with steps=K, K turns in the one call. "
     "Returns (rewards, ended) and stops on a signal as step_random."},
    {"send", as_method(send), METH_FASTCALL | METH_KEYWORDS,
     "send($self, actions, ids)\n--\n\nSends game ids[k] to play actions[k], for every k, and "
     "returns at once: worker threads play them while the caller goes on. ids and actions are "
     "buffers of integers, as step takes; no game may be in flight already, and every action is "
     "checked before any game is sent. Until recv() returns it a game is in flight: its rows "
     "change under the caller, and only send, recv, reset and the views may be used."},
    {"recv", as_method(recv), METH_FASTCALL | METH_KEYWORDS,
     "recv($self, batch_size=None)\n--\n\nWaits until batch_size of the games in flight (all "
     "of them by default) are played and returns (ids, legal_actions, legal_offsets): the games' "
     "indices, in the order the workers finished them, and their legal actions, the k-th's at "
     "legal_actions[legal_offsets[k]:legal_offsets[k + 1]]. The three are rewritten by the next "
     "recv. The batch's rows, rewards, ended and actions of those games are those of the turn "
     "they played. Once every game sent has been received the batch is as after step. An "
     "exception of a signal handler (KeyboardInterrupt on Ctrl-C) stops the wait within about "
     "10 ms, receiving no game: the games stay in flight for the next recv."},
    {"get_state", as_method(Settled<get_state>::call), METH_FASTCALL | METH_KEYWORDS,
     "get_state($self, i)\n--\n\nGame i's state as bytes, as PyKestrix.to_bytes writes it."},
    {"get_states", as_method(Settled<get_states>::call), METH_NOARGS,
     "get_states($self)\n--\n\n(num_envs, 278) uint8: every game's state, row i as get_state(i) "
     "writes it; a copy, which later calls do not change."},
    {"set_state", as_method(Settled<set_state>::call), METH_FASTCALL | METH_KEYWORDS,
     "set_state($self, i, data)\n--\n\nReplaces game i by the state `data`; its finished agents "
     "are passed at once."},
    {"copy_game", as_method(Settled<copy_game>::call), METH_FASTCALL | METH_KEYWORDS,
     "copy_game($self, i)\n--\n\nGame i as a new, independent PyKestrix."},
    {"__getnewargs_ex__", as_method(getnewargs_ex), METH_NOARGS,
     "__getnewargs_ex__($self)\n--\n\n"},
    {"__getstate__", as_method(Settled<get_batch_state>::call), METH_NOARGS,
     "__getstate__($self)\n--\n\nPickles every game and the random-step sequence as bytes."},
    {"__setstate__", as_method(Settled<set_batch_state>::call), METH_FASTCALL | METH_KEYWORDS,
     "__setstate__($self, state)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Writing the rows can take a while for a large batch, so it runs without the interpreter lock.
// While games are in flight a mask that is not kept cannot be written.
bool watch_view(VecEnv& env, kestrix::vec::BatchBuffers::View view) {
  const auto watched = unlocked([&] { return env.watch(view); });
  if (!watched) return false;
  if (!*watched) {
    PyErr_Format(PyExc_ValueError,
                 "action_mask cannot be written while %zu games are in flight: take a view of it "
                 "before send()",
                 env.in_flight());
  }
  return *watched;
}

namespace {

PyObject* done(PyObject* obj, VecEnv& env, Py_ssize_t games) {
  return new_batch_view(obj, env.buffers().done(), "B", 1, {games, 4});
}
PyObject* rewards(PyObject* obj, VecEnv& env, Py_ssize_t games) {
  return new_batch_view(obj, env.buffers().rewards(), "f", sizeof(float), {games, 4});
}
PyObject* actions(PyObject* obj, VecEnv& env, Py_ssize_t games) {
  return new_batch_view(obj, env.buffers().played(), "H", sizeof(std::uint16_t), {games});
}

// A read-only property.
constexpr PyGetSetDef read_only(const char* name, getter get, const char* doc) {
  return {name, get, nullptr, doc, nullptr};
}

PyGetSetDef GETSET[] = {
    read_only("num_envs", get_num_envs<VecEnv>, "The number of games."),
    read_only("reward_mode", get_reward_mode<VecEnv>, "The reward mode of `rewards`."),
    read_only("threads", get_threads<VecEnv>,
              "The threads that step the games, at most one per game."),
    read_only(
        "planes", get_view<planes<VecEnv>>,
        "(num_envs, 3, 4, 20, 20) uint8: occupied, corners and blocked cells of the agent to "
        "move, as in PyObservation. Kept by each call only while a view of it is alive, and "
        "otherwise written anew when next read; its memory is taken by its first view."),
    read_only("pieces", get_view<pieces<VecEnv>>,
              "(num_envs, 4, 21) uint8: the pieces each agent still has, as in PyObservation."),
    read_only("done", get_view<done>,
              "(num_envs, 4) uint8: whether each agent is out of moves, as in PyObservation."),
    read_only(
        "action_mask", get_view<action_mask<VecEnv>>,
        "(num_envs, 36400) uint8: the legal action indices of the agent to move. The batch keeps "
        "it only while a view of it is alive, so a policy that reads legal_actions does not pay "
        "for it; its memory, 36400 bytes a game, is taken by its first view."),
    read_only("agent_selection", get_view<agent_selection<VecEnv>>,
              "(num_envs,) uint8: the agent to move in each game."),
    read_only(
        "legal_actions", get_view<legal_actions<VecEnv>>,
        "uint16: the legal action indices of every game in turn, each game's ascending; game i's "
        "are legal_actions[legal_offsets[i]:legal_offsets[i + 1]]. Its length changes with every "
        "step: read it again after each call."),
    read_only("legal_offsets", get_view<legal_offsets<VecEnv>>,
              "(num_envs + 1,) int64: where each game's legal actions start in legal_actions."),
    read_only(
        "rewards", get_view<rewards>,
        "(num_envs, 4) float32: the final rewards of the episodes the last step ended, in agent "
        "order; 0 for the other games."),
    read_only(
        "ended", get_view<ended<VecEnv>>,
        "(num_envs,) bool: whether the last step ended the game's episode (the game has started "
        "again since)."),
    read_only("actions", get_view<actions>,
              "(num_envs,) uint16: the action index each game played in the last step or "
              "step_random, in the frame of the agent that played it, as step() takes it."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* DOC =
    "VecKestrix(num_envs, *, reward_mode='score', threads=1, seed=None)\n--\n\n"
    "A batch of games stepped together, each waiting for a decision of its agent to move:\n"
    "finished agents are passed and ended games started again. The arrays are the batch's own,\n"
    "updated in place by every call; numpy.asarray wraps them without copying. A batch\n"
    "inherited across fork() starts worker threads of its own in the child.";

PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, as_slot(new_batch)},
    {Py_tp_dealloc, as_slot(dealloc_batch<VecEnv>)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

PyType_Spec TYPE_SPEC = {
    "kestrix_rl._vec.VecKestrix", sizeof(PyVecKestrix), 0, Py_TPFLAGS_DEFAULT, SLOTS,
};

constinit ProcessObject TYPE;

}  // namespace

PyTypeObject* vec_kestrix_type() {
  return reinterpret_cast<PyTypeObject*>(TYPE.get([] { return PyType_FromSpec(&TYPE_SPEC); }));
}

}  // namespace kestrix::python::batch
