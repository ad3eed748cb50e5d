// The class SeatKestrix, as Python would write it:
//
//   class SeatKestrix:
//       def __new__(cls, num_envs: int, *, policies=("random", "random", "random"),
//                   seat: int | None = None, reward_mode: str = "score", threads: int = 1,
//                   seed: int | None = None) -> SeatKestrix: ...
//       # policies[k] plays the seat k + 1 places after the learner's: "random", "greedy", or
//       # None for a seat whose actions the caller gives, as it gives the learner's; the
//       # keyword opponents= is the same argument's former name
//       # read-only properties
//       num_envs: int; reward_mode: str; threads: int; seat: int | None
//       policies: tuple[str | None, str | None, str | None]; opponents: the same
//       # read-only memoryviews of the batch's own arrays, rewritten in place by every call:
//       planes: (num_envs, 3, 4, 20, 20) uint8   action_mask: (num_envs, 36400) uint8
//       pieces: (num_envs, 4, 21) uint8
//       legal_actions: (total,) uint16            legal_offsets: (num_envs + 1,) int64
//       agent_selection: (num_envs,) uint8        learner_seat: (num_envs,) uint8
//       rewards: (num_envs,) float32              ended: (num_envs,) bool
//       outcomes: (num_envs, 3, 4) float32        final_seat: (num_envs,) uint8
//       final_planes: (num_envs, 3, 4, 20, 20) uint8 final_pieces: (num_envs, 4, 21) uint8
//       def reset(self, seed: int | None = None) -> None: ...
//       def step(self, actions, held=None) -> None: ...
//       def choose(self, policy: str) -> memoryview: ...  # (num_envs,) uint32; or opponent=
//       def get_state(self, i: int) -> bytes: ...
//       def save(self) -> None: ...
//       def restore(self) -> None: ...
//
// reset, step, choose, save and restore take the object's exclusive borrow, the other members a
// shared one; the five release the interpreter lock while they work, and reset, step and choose
// take it back between pieces of their work to run the signal handlers (signal_check.h).
#include "python/vec/py_seat_kestrix.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "policy/opponent.h"
#include "python/args.h"
#include "python/borrow.h"
#include "python/cast.h"
#include "python/errors.h"
#include "python/once.h"
#include "python/ref.h"
#include "python/vec/batch_array.h"
#include "python/vec/batch_views.h"
#include "python/vec/seat_args.h"
#include "python/vec/seed_arg.h"
#include "python/vec/signal_check.h"
#include "python/vec/unlocked.h"
#include "python/vec/vec_object.h"
#include "vec/seat_batch.h"

namespace kestrix::python::batch {

namespace {

using kestrix::policy::Opponent;
using kestrix::runtime::StopCheck;
using kestrix::vec::BatchBuffers;
using kestrix::vec::SeatBatch;

PySeatKestrix* as_seat(PyObject* obj) { return as_batch<SeatBatch>(obj); }

constexpr const char* NEW_PARAMS[] = {"num_envs", "policies", "seat",
                                      "reward_mode", "threads", "seed"};
// Indexes the array that bind_arguments fills in the order of NEW_PARAMS, so the two lists must
// change together. NEW_PARAM_COUNT, kept last, is the size of that array.
enum NewParam { NUM_ENVS, POLICIES, SEAT, REWARD_MODE, THREADS, SEED, NEW_PARAM_COUNT };
// Binds the former keyword to the slot of policies, so that the code below reads a single argument
// whichever name was used.
constexpr Alias NEW_ALIASES[] = {{"opponents", POLICIES}};
constexpr Signature NEW = {.full_name = "SeatKestrix.__new__()",
                           .params = NEW_PARAMS,
                           .required = 1,
                           .positional = 1,
                           .aliases = NEW_ALIASES};

// Reads and checks every argument before it makes the batch, in the order of the parameters, so
// with several bad arguments the error is about the first of them. Each reader that fails has set
// the Python error, and nothing needs undoing at that point.
PyObject* new_batch(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* bound[NEW_PARAM_COUNT];
  if (!bind_arguments(NEW, args, kwargs, bound)) return nullptr;
  const auto games = read_count(bound[NUM_ENVS], "num_envs", 1);
  if (!games) return nullptr;
  const auto mode = read_reward_mode(bound[REWARD_MODE]);
  if (!mode) return nullptr;
  // Stands when policies is not given; read_roles overwrites it otherwise.
  SeatBatch::Roles roles = {Opponent::Random, Opponent::Random, Opponent::Random};
  if (bound[POLICIES] != nullptr && !read_roles(bound[POLICIES], roles)) return nullptr;
  std::optional<std::size_t> seat;
  if (!read_seat(bound[SEAT], seat)) return nullptr;
  const auto threads = read_count(bound[THREADS], "threads", 1);
  if (!threads) return nullptr;
  std::optional<std::uint64_t> seed;
  if (!read_seed(bound[SEED], seed)) return nullptr;
  // Only a seed that was left out is drawn from the device. The check after it is for a draw that
  // failed, so a batch is never made without a seed.
  if (!seed) seed = device_seed();
  if (!seed) return nullptr;
  // The batch is built by a callback, so new_batch_object decides when make_env runs; the
  // references it captures stay valid because the call ends before this function does.
  return new_batch_object<SeatBatch>(
      type, *games, [&] { return make_env<SeatBatch>(*games, *mode, roles, seat, *threads, *seed); });
}

// Runs play(stop) (a long call over the games of the batch `env`, with the check `stop` asked
// between its pieces) without the interpreter lock; the number of games it reached, or empty
// with an error set: a C++ failure, or what stopped the call, with the note `stopped` of the
// games reached and of all.
template <class Play>
std::optional<std::size_t> play_long(SeatBatch& env, const char* stopped, Play play) {
  // Must outlive the call below, which uses the check it hands out.
  SignalCheck signals;
  const auto reached = unlocked([&] { return play(signals.check()); });
  // A stopped play still returns a count, so the count alone does not show the stop; the Python
  // error left by the signal handler does. An empty result already has its error set and goes back
  // without a note.
  if (!reached || !PyErr_Occurred()) return reached;
  with_stop_note(stopped, *reached, env.size());
  return std::nullopt;
}

// In this text and the next two, the first %zu takes the games reached and the second the size of
// the batch, in the order play_long passes them to with_stop_note.
constexpr const char* RESET_STOPPED =
    "SeatKestrix.reset() stopped after starting the first %zu of %zu games anew; the others were "
    "left as they were";
constexpr const char* STEP_STOPPED =
    "SeatKestrix.step() stopped after playing the first %zu of %zu games; the others were left "
    "as they were";
constexpr const char* CHOOSE_STOPPED =
    "SeatKestrix.choose() stopped after choosing for the first %zu of %zu games";

constexpr const char* SEED_PARAMS[] = {"seed"};
constexpr Signature RESET = {
    .full_name = "SeatKestrix.reset()", .params = SEED_PARAMS, .required = 0};

// Reads the seed before borrowing, so a bad argument is reported without touching the batch. An
// absent seed is passed on as an empty optional and, unlike in the constructor, no new one is
// drawn from the device here.
PyObject* reset(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<std::uint64_t> seed;
  if (!read_seed_argument(RESET, args, nargs, kwnames, seed)) return nullptr;
  auto* self = as_seat(obj);
  // Held to the end of the function, also while play_long works without the interpreter lock, when
  // other Python threads can run and could otherwise enter the same batch.
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  SeatBatch& env = *self->env;
  const auto restarted =
      play_long(env, RESET_STOPPED, [&](StopCheck stop) { return env.reset(seed, stop); });
  if (!restarted) return nullptr;
  Py_RETURN_NONE;
}

constexpr const char* STEP_PARAMS[] = {"actions", "held"};
// Positions in STEP_PARAMS, used to index what bind_arguments fills; the order must stay the same
// as there.
enum StepParam { ACTIONS, HELD, STEP_PARAM_COUNT };
constexpr Signature STEP = {
    .full_name = "SeatKestrix.step()", .params = STEP_PARAMS, .required = 1};

// Reads the held games of the buffer `arg` (None or not given: none) into the batch's scratch,
// made by the first that holds any; the flags, empty for none, or false with an error set.
bool read_held(PySeatKestrix& self, PyObject* arg, std::span<const std::uint8_t>& held) {
  // Cleared first so that the early return for None leaves an empty span. A buffer full of False
  // gives a span of zeros instead, one flag for each game, which also holds no game.
  held = {};
  if (arg == nullptr || arg == Py_None) return true;
  ActionBuffer flags;
  const std::size_t games = self.env->size();
  if (!flags.open_flags(arg, "held", games)) return false;
  // Allocated once and kept in the object for later steps, so a caller that never passes held
  // never pays for it.
  if (!self.held) {
    auto made = translated([&] { return std::make_unique<std::uint8_t[]>(games); });
    if (!made) return false;
    self.held = std::move(*made);
  }
  // Copies the flags out, so the caller's buffer is released when this function returns and the
  // step, which runs without the interpreter lock, reads only the batch's own memory.
  flags.read_flags(self.held.get());
  held = {self.held.get(), games};
  return true;
}

// Binds the arguments, borrows the batch, copies the actions and held flags into its scratch
// arrays, and then plays through play_long. The exceptions are raised here, after the interpreter
// lock has been taken back.
PyObject* step_batch(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* bound[STEP_PARAM_COUNT];
  if (!bind_arguments(STEP, args, nargs, kwnames, bound)) return nullptr;
  auto* self = as_seat(obj);
  // Taken before the buffers are read, because they are read into scratch arrays that belong to
  // the batch: a second call in between would overwrite the actions of this one.
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  SeatBatch& env = *self->env;
  // Stays open until the function returns, since raise_illegal needs it after the step to show the
  // value the caller passed. The step itself plays from self->actions.
  ActionBuffer actions;
  if (!read_actions(*self, bound[ACTIONS], actions)) return nullptr;
  std::span<const std::uint8_t> held;
  if (!read_held(*self, bound[HELD], held)) return nullptr;
  // Set from inside the callback, because play_long passes back only the number of games played.
  std::optional<std::size_t> illegal;
  const auto played = play_long(env, STEP_STOPPED, [&](StopCheck stop) {
    const auto stepped = env.step({self->actions.get(), env.size()}, held, stop);
    illegal = stepped.illegal;
    return stepped.played;
  });
  if (!played) return nullptr;
  // Looked at only once play_long has succeeded, so an exception from a signal handler takes
  // precedence and is not replaced by the error for an illegal action.
  if (illegal) {
    raise_illegal(actions, *illegal);
    return nullptr;
  }
  Py_RETURN_NONE;
}

constexpr const char* CHOOSE_PARAMS[] = {"policy"};
// The 0 is the position of policy in CHOOSE_PARAMS, which the former keyword fills as well.
constexpr Alias CHOOSE_ALIASES[] = {{"opponent", 0}};
constexpr Signature CHOOSE = {
    .full_name = "SeatKestrix.choose()", .params = CHOOSE_PARAMS, .aliases = CHOOSE_ALIASES};

// The choices are written straight into a new bytes object, which nothing else can see yet.
PyObject* choose(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments(CHOOSE, args, nargs, kwnames, &arg)) return nullptr;
  std::optional<Opponent> opponent;
  if (!read_role(arg, opponent)) return nullptr;
  // read_role accepts None, which in policies stands for a seat the caller plays, but here there
  // would be no policy to choose with, so it is refused.
  if (!opponent) {
    raise_no_role(CHOOSE.full_name);
    return nullptr;
  }
  auto* self = as_seat(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  SeatBatch& env = *self->env;
  // Four bytes for each game: a batch of 256 games gets a bytes object of 1024.
  const auto size = static_cast<Py_ssize_t>(env.size() * sizeof(std::uint32_t));
  // Created with uninitialised contents, so it may be handed out only after choose has written all
  // its entries. If the call stops early, the reference is dropped and the partly written object
  // goes with it.
  Ref bytes(PyBytes_FromStringAndSize(nullptr, size));
  if (!bytes) return nullptr;
  auto* out = reinterpret_cast<std::uint32_t*>(PyBytes_AS_STRING(bytes.get()));
  // Exclusive although it plays nothing, because drawing a choice moves the games' random streams
  // on.
  const auto chosen = play_long(env, CHOOSE_STOPPED,
                                [&](StopCheck stop) { return env.choose(*opponent, out, stop); });
  if (!chosen) return nullptr;
  Ref view(PyMemoryView_FromObject(bytes.get()));
  // A memoryview of bytes has format "B", so it is cast to "I" to give one item for each game. The
  // result keeps the bytes object alive after both local references are gone.
  return view ? PyObject_CallMethod(view.get(), "cast", "s", "I") : nullptr;
}

PyObject* save(PyObject* obj, PyObject*) {
  auto* self = as_seat(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // save() has no result of its own, so the comma expression supplies true; the returned optional
  // is then empty only when the copy failed with an error set.
  if (!unlocked([&] { return (self->env->save(), true); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* restore(PyObject* obj, PyObject*) {
  auto* self = as_seat(obj);
  const ExclusiveBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  // Two layers of failure: an empty optional means that the call itself failed and its error is
  // already set, while a contained false means that there was no saved copy to go back to.
  const auto restored = unlocked([&] { return self->env->restore(); });
  if (!restored) return nullptr;
  // PyErr_Format returns null itself, so its result can be returned as the failure.
  if (!*restored) return PyErr_Format(PyExc_RuntimeError, "restore() before any save()");
  Py_RETURN_NONE;
}

constexpr const char* INDEX_PARAMS[] = {"i"};
constexpr Signature GET_STATE = {"SeatKestrix.get_state()", INDEX_PARAMS};

// The flags must match the handlers' parameters: METH_FASTCALL | METH_KEYWORDS passes an array, a
// count and the keyword names, METH_NOARGS a single unused argument. CPython turns the text before
// "--" and the blank line into the method's signature, so that layout has to be kept when a
// docstring is edited.
PyMethodDef METHODS[] = {
    {"reset", as_method(reset), METH_FASTCALL | METH_KEYWORDS,
     "reset($self, seed=None)\n--\n\nStarts every game anew, the built-in moves before each "
     "learner's first played. A seed restarts every game's random stream, game i's from "
     "seed + i. Stopped by a signal as step, having started the first games anew."},
    {"step", as_method(step_batch), METH_FASTCALL | METH_KEYWORDS,
     "step($self, actions, held=None)\n--\n\nPlays actions[i] in game i, for its agent to move: "
     "any buffer of num_envs integers, each marked in that game's action_mask. Every action is "
     "checked before any is played. held, a buffer of num_envs bools or integers, holds the "
     "games where it is true: their actions are not read, and they stay as they are, rewards 0 "
     "and ended False. Then the batch's built-in policies move until a seat the caller plays is "
     "to move again; an ended game is recorded in rewards, ended, outcomes, final_seat and "
     "final_planes and started again. An exception of a signal handler (KeyboardInterrupt on "
     "Ctrl-C) stops the step between two of its pieces of about 10 ms: the first games, as many "
     "as the exception's note says, have been stepped, and the others are as they were, with "
     "rewards 0 and ended False."},
    {"choose", as_method(choose), METH_FASTCALL | METH_KEYWORDS,
     "choose($self, policy)\n--\n\nThe action that the built-in policy ('random' or "
     "'greedy') would play for each game's agent to move, drawn from that game's stream: a "
     "(num_envs,) uint32 memoryview of its own. Stopped by a signal as step, its choices lost "
     "and the streams of the first games moved on. The keyword opponent= is the same "
     "argument's former name."},
    {"get_state", as_method(get_state_of<SeatBatch, GET_STATE>), METH_FASTCALL | METH_KEYWORDS,
     "get_state($self, i)\n--\n\nGame i's state as bytes, as PyKestrix.to_bytes writes it."},
    {"save", as_method(save), METH_NOARGS,
     "save($self)\n--\n\nKeeps a copy of every game as it stands, with its random stream and its "
     "learner's seat, in place of the copy kept before: a caller that plays seats given None can "
     "take back a turn that fails half way with restore()."},
    {"restore", as_method(restore), METH_NOARGS,
     "restore($self)\n--\n\nPuts every game back as the last save() kept it, with its random "
     "stream and its learner's seat, and presents it again; rewards and ended read as after a "
     "call that ended no episode. RuntimeError before any save()."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Stands outside the unnamed namespace because batch_views.h declares it and its templates call
// it. Bringing a buffer up to date may mean writing it for every game, so this is done without the
// interpreter lock; make_view holds a shared borrow meanwhile.
bool watch_view(SeatBatch& env, BatchBuffers::View view) {
  return unlocked([&] { return (env.watch(view), true); }).has_value();
}

namespace {

// This getter and the five after it pass no ViewGone and watch nothing, unlike planes or
// action_mask in batch_views.h, so taking or dropping one of their views leaves what the batch
// keeps up to date unchanged.
PyObject* learner_seat(PyObject* obj, SeatBatch& env, Py_ssize_t games) {
  return new_batch_view(obj, env.learner(), "B", 1, {games});
}
PyObject* rewards(PyObject* obj, SeatBatch& env, Py_ssize_t games) {
  return new_batch_view(obj, env.rewards(), "f", sizeof(float), {games});
}
// The middle dimension is the reward mode and the last the agent. With strides of 48, 16 and 4
// bytes, game 2, mode 1, agent 3 is found at byte 96 + 16 + 12 = 124.
PyObject* outcomes(PyObject* obj, SeatBatch& env, Py_ssize_t games) {
  return new_batch_view(obj, env.outcomes(), "f", sizeof(float), {games, 3, 4});
}
PyObject* final_seat(PyObject* obj, SeatBatch& env, Py_ssize_t games) {
  return new_batch_view(obj, env.final_seat(), "B", 1, {games});
}
// The same layout as planes, 3 * 4 * 20 * 20 = 4800 bytes for each game, so code written for the
// planes can read these without change.
PyObject* final_planes(PyObject* obj, SeatBatch& env, Py_ssize_t games) {
  return new_batch_view(obj, env.final_planes(), "B", 1, {games, 3, 4, ROWS, COLS});
}

PyObject* final_pieces(PyObject* obj, SeatBatch& env, Py_ssize_t games) {
  return new_batch_view(obj, env.final_pieces(), "B", 1, {games, 4, NUM_PIECE_TYPES});
}

PyObject* get_seat(PyObject* obj, void*) {
  const auto seat = as_seat(obj)->env->fixed_seat();
  // Tested as an optional and not as a number, so a fixed seat 0 gives 0 and not None.
  return seat ? PyLong_FromSize_t(*seat) : Py_NewRef(Py_None);
}

// A policy's name, or None for a seat the caller plays.
PyObject* role_name(const std::optional<Opponent>& role) {
  if (!role) return Py_NewRef(Py_None);
  const std::string_view name = policy::opponent_name(*role);
  // Built with an explicit length, because a string_view need not end in a null byte.
  return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

// Builds a new tuple on each call from the batch's roles; both policies and opponents use this
// getter, so the two names cannot disagree.
PyObject* get_policies(PyObject* obj, void*) {
  const auto& roles = as_seat(obj)->env->roles();
  Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(roles.size())));
  if (!tuple) return nullptr;
  for (std::size_t k = 0; k < roles.size(); ++k) {
    PyObject* item = role_name(roles[k]);
    // Returning here lets the Ref drop the tuple with the items set so far; the slots not yet
    // filled are null, which a tuple's deallocation allows.
    if (item == nullptr) return nullptr;
    // Takes over the reference to item, so it must not be released here as well.
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), item);
  }
  return tuple.release();
}

// The null after each getter is the missing setter, which makes the attribute read-only to Python.
// The getters made with get_view return a new memoryview on every access, so a caller that wants
// the planes, mask or legal lists kept up to date has to hold on to the view and not only read the
// attribute.
PyGetSetDef GETSET[] = {
    {"num_envs", get_num_envs<SeatBatch>, nullptr, "The number of games.", nullptr},
    {"reward_mode", get_reward_mode<SeatBatch>, nullptr, "The reward mode of `rewards`.", nullptr},
    {"threads", get_threads<SeatBatch>, nullptr,
     "The threads that step the games, at most one per game.", nullptr},
    {"seat", get_seat, nullptr, "The learner's fixed seat, or None where each game draws one.",
     nullptr},
    {"policies", get_policies, nullptr,
     "Who plays the seats 1, 2 and 3 places after the learner's: 'random', 'greedy', or None for "
     "the caller.",
     nullptr},
    {"opponents", get_policies, nullptr, "policies, by its former name.", nullptr},
    {"planes", get_view<planes<SeatBatch>>, nullptr,
     "(num_envs, 3, 4, 20, 20) uint8: occupied, corners and blocked cells seen by the agent to "
     "move, as in VecKestrix. Kept only while a view of it is alive.",
     nullptr},
    {"action_mask", get_view<action_mask<SeatBatch>>, nullptr,
     "(num_envs, 36400) uint8: the legal action indices of the agent to move, kept only while a "
     "view of it is alive.",
     nullptr},
    {"pieces", get_view<pieces<SeatBatch>>, nullptr,
     "(num_envs, 4, 21) uint8: the pieces each agent still has, seen by the agent to move, as in "
     "VecKestrix.",
     nullptr},
    {"legal_actions", get_view<legal_actions<SeatBatch>>, nullptr,
     "uint16: the legal action indices of every game in turn, as in VecKestrix; read it again "
     "after each call.",
     nullptr},
    {"legal_offsets", get_view<legal_offsets<SeatBatch>>, nullptr,
     "(num_envs + 1,) int64: where each game's legal actions start in legal_actions.", nullptr},
    {"agent_selection", get_view<agent_selection<SeatBatch>>, nullptr,
     "(num_envs,) uint8: the agent to move in each game: the learner or a seat played by the "
     "caller.",
     nullptr},
    {"learner_seat", get_view<learner_seat>, nullptr,
     "(num_envs,) uint8: the learner's seat in each game's current episode.", nullptr},
    {"rewards", get_view<rewards>, nullptr,
     "(num_envs,) float32: the learner's final reward of the episodes the last call ended; 0 "
     "for the other games.",
     nullptr},
    {"ended", get_view<ended<SeatBatch>>, nullptr,
     "(num_envs,) bool: whether the last call ended the game's episode (the game has started "
     "again since).",
     nullptr},
    {"outcomes", get_view<outcomes>, nullptr,
     "(num_envs, 3, 4) float32: every agent's final reward of the episodes the last call ended, "
     "in the modes score, win_share and rank; 0 for the other games.",
     nullptr},
    {"final_seat", get_view<final_seat>, nullptr,
     "(num_envs,) uint8: the learner's seat in each episode the last call ended; only where "
     "ended.",
     nullptr},
    {"final_planes", get_view<final_planes>, nullptr,
     "(num_envs, 3, 4, 20, 20) uint8: the planes of the learner's last observation of each "
     "episode the last call ended; only where ended.",
     nullptr},
    {"final_pieces", get_view<final_pieces>, nullptr,
     "(num_envs, 4, 21) uint8: the pieces of the learner's last observation of each episode the "
     "last call ended; only where ended.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// CPython reads the part before "--" and the blank line as the signature that inspect shows, so
// its defaults have to follow those of new_batch by hand.
constexpr const char* DOC =
    "SeatKestrix(num_envs, *, policies=('random', 'random', 'random'), seat=None,\n"
    "            reward_mode='score', threads=1, seed=None)\n--\n\n"
    "The C++ batch of single-seat games under kestrix_rl.seat's Gymnasium environments\n"
    "(KestrixSeatEnv, KestrixSeatVectorEnv); opponents= is the former name of policies=.\n"
    "The caller plays one seat of each game, the learner's, and\n"
    "the built-in opponents play the others in C++, so each step returns when the learner (or a\n"
    "seat given None) is to move again. Ended games are started again in the same step. A batch\n"
    "inherited across fork() starts worker threads of its own in the child.";

// There is no tp_init: all arguments are handled in new_batch, so a later call of __init__ cannot
// rebuild a batch that views already point into.
PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(DOC)},
    {Py_tp_new, as_slot(new_batch)},
    {Py_tp_dealloc, as_slot(dealloc_batch<SeatBatch>)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python.
PyType_Spec TYPE_SPEC = {
    "kestrix_rl._vec.SeatKestrix", sizeof(PySeatKestrix), 0, Py_TPFLAGS_DEFAULT, SLOTS,
};

constinit ProcessObject TYPE;

}  // namespace

// Null with an error set if the type could not be created; the cast keeps a null pointer null, so
// callers can test the result.
PyTypeObject* seat_kestrix_type() {
  return reinterpret_cast<PyTypeObject*>(TYPE.get([] { return PyType_FromSpec(&TYPE_SPEC); }));
}

}  // namespace kestrix::python::batch
