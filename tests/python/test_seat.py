"""The single-seat environments: Gymnasium's own checker and registration, the reward and
termination rules against a game replayed move by move, seeding, the vector environment against
single environments game by game, and the errors for bad values."""

import subprocess
import sys

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from gymnasium.vector import AutoresetMode
from gymnasium.wrappers.vector import FilterObservation

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.board import board_text
from kestrix_rl.raster import SIDE, board_rgb
from kestrix_rl._vec import SeatKestrix
from kestrix_rl.seat import ILLEGAL_REWARD, KestrixSeatEnv, KestrixSeatVectorEnv
from conftest import MODES

NUM_ACTIONS = 36400


def first_legal(observation, mask):
    return int(np.flatnonzero(mask)[0])


def random_legal(rng):
    return lambda observation, mask: int(rng.choice(np.flatnonzero(mask)))


@pytest.mark.parametrize(
    "kwargs",
    [
        {},
        {"opponent": "greedy", "seat": 3},
        {"opponent": ["greedy", first_legal, "random"], "reward_mode": "rank"},
        {"opponent": "greedy", "pieces": True},
    ],
    ids=["random", "greedy-seat-3", "mixed-rank", "pieces"],
)
def test_gymnasium_check_env_passes(kwargs):
    check_env(KestrixSeatEnv(**kwargs), skip_render_check=True)


def test_make_registers_on_import_and_the_package_stays_free_of_gymnasium(tmp_path):
    script = (
        "import sys, kestrix_rl\n"
        "assert 'gymnasium' not in sys.modules\n"
        "import gymnasium\n"
        "env = gymnasium.make('kestrix_rl.seat:Kestrix-v0', opponent='greedy')\n"
        "obs, info = env.reset(seed=1)\n"
        "print(obs['observation'].shape, obs['action_mask'].dtype, env.unwrapped.opponents)\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[0] == "(12, 20, 20) int8 ('greedy', 'greedy', 'greedy')"


def planes(game, seat):
    """The planes of the seat's observation of `game`, as the PettingZoo environment joins them."""
    seen = game.observe(seat)
    joined = seen.observation + seen.corners + seen.blocked
    return np.frombuffer(joined, np.int8).reshape(12, 20, 20)


class Recorder:
    """A seeded random opponent that notes each action it plays, so that a test can replay the
    game the environment hides."""

    def __init__(self, rng, moves):
        self.rng, self.moves = rng, moves

    def __call__(self, observation, mask):
        assert observation.shape == (12, 20, 20) and observation.dtype == np.int8
        assert mask.shape == (NUM_ACTIONS,) and mask.dtype == np.int8
        action = int(self.rng.choice(np.flatnonzero(mask)))
        self.moves.append(action)
        return action


@pytest.mark.parametrize("mode", MODES)
def test_reward_is_zero_until_game_over_then_the_learners_outcome(mode):
    """Every move of the episode is replayed in a PyKestrix: the episode ends exactly when the
    game does, with the learner's outcome, including when the learner finished early."""
    rng = np.random.default_rng(5)
    moves = []
    env = KestrixSeatEnv(opponent=Recorder(rng, moves), reward_mode=mode)
    finished_early = 0
    for episode in range(12):
        moves.clear()
        observation, info = env.reset(seed=episode) if episode % 3 == 0 else env.reset()
        seat = info["seat"]
        game = PyKestrix()
        replayed = 0

        def catch_up():
            nonlocal replayed
            while replayed < len(moves) or (
                not game.is_over and game.terminations[game.agent_selection]
            ):
                if game.terminations[game.agent_selection]:
                    game.step(None)
                else:
                    game.step(moves[replayed])
                    replayed += 1

        catch_up()
        while True:
            assert game.agent_selection == seat
            assert np.array_equal(observation["observation"], planes(game, seat))
            assert np.array_equal(
                observation["action_mask"], np.frombuffer(game.observe(seat).action_mask, np.int8)
            )
            assert np.array_equal(env.action_masks(), info["action_mask"])
            action = int(rng.choice(np.flatnonzero(observation["action_mask"])))
            before = len(moves)
            observation, reward, terminated, truncated, info = env.step(action)
            game.step(action)
            catch_up()
            assert not truncated
            assert terminated == game.is_over
            if terminated:
                assert reward == game.outcome(mode)[seat]
                assert np.array_equal(observation["observation"], planes(game, seat))
                assert not observation["action_mask"].any()
                finished_early += len(moves) - before > 3
                break
            assert reward == 0.0
    assert finished_early > 0  # the episodes in which the others played on after the learner


def test_built_in_opponents_play_a_finished_learner_out_in_the_same_step():
    env = KestrixSeatEnv(opponent="random", reward_mode="score")
    rng = np.random.default_rng(0)
    for episode in range(20):
        observation, _ = env.reset(seed=episode)
        for turn in range(22):
            assert observation["action_mask"].any()
            action = int(rng.choice(np.flatnonzero(observation["action_mask"])))
            observation, reward, terminated, _, _ = env.step(action)
            if terminated:
                break
            assert reward == 0.0
        assert terminated, "an episode outlasted the learner's 21 pieces"
        assert reward != 0.0  # a score is never 0


def trajectory(env, seed, actions_from, steps):
    """Observations, rewards and flags of `steps` steps from reset(seed), resetting after each
    episode without a seed."""
    observation, info = env.reset(seed=seed)
    out = []
    for _ in range(steps):
        observation, reward, terminated, _, info = env.step(actions_from(observation))
        out.append((observation["observation"].tobytes(), reward, terminated, info["seat"]))
        if terminated:
            observation, info = env.reset()
    return out


def test_a_seed_repeats_everything_and_unseeded_resets_go_on():
    pick_last = lambda obs: int(np.flatnonzero(obs["action_mask"])[-1])  # noqa: E731
    runs = [
        trajectory(KestrixSeatEnv(opponent=("random", "greedy", "random")), 7, pick_last, 60)
        for _ in range(2)
    ]
    assert runs[0] == runs[1]
    assert sum(terminated for _, _, terminated, _ in runs[0]) >= 2
    other = trajectory(KestrixSeatEnv(opponent=("random", "greedy", "random")), 8, pick_last, 60)
    assert other != runs[0]


# Stands for a network opponent in the tables of policies: "net:PATH" of a small model.
NET = "NET"


def named(policies, request):
    """`policies` (one or three) with NET spelled as the name of the network of `net_model`."""
    spelled = f"net:{request.getfixturevalue('net_model')}" if NET in policies else None
    return spelled if policies == NET else tuple(spelled if p == NET else p for p in policies)


@pytest.mark.parametrize("threads, pieces, opponent", [
    (1, False, ("greedy", "random", "random")),
    (3, True, ("greedy", "random", "random")),
    (2, False, ("random", NET, "greedy")),
], ids=["one-thread", "three-threads-pieces", "network"])
def test_vector_env_plays_each_game_as_a_single_env_seeded_with_seed_plus_index(
        threads, pieces, opponent, request):
    n = 4
    opponent = named(opponent, request)
    keys = ("observation", "action_mask", "pieces")[:3 if pieces else 2]
    vec = KestrixSeatVectorEnv(n, opponent=opponent, threads=threads, pieces=pieces)
    singles = [KestrixSeatEnv(opponent=opponent, pieces=pieces) for _ in range(n)]
    observations, infos = vec.reset(seed=30)
    single_obs = [env.reset(seed=30 + i)[0] for i, env in enumerate(singles)]
    rng = np.random.default_rng(1)
    ended = 0
    for _ in range(120):
        for i in range(n):
            assert set(single_obs[i]) == set(keys)
            for key in keys:
                assert np.array_equal(observations[key][i], single_obs[i][key])
        assert np.array_equal(vec.action_masks(), observations["action_mask"])
        actions = np.array([rng.choice(np.flatnonzero(m)) for m in observations["action_mask"]])
        observations, rewards, terminations, truncations, infos = vec.step(actions)
        assert not truncations.any()
        for i, env in enumerate(singles):
            obs, reward, terminated, _, info = env.step(int(actions[i]))
            assert (rewards[i], terminations[i]) == (reward, terminated)
            if terminated:
                ended += 1
                assert infos["_final_obs"][i] and infos["final_info"]["seat"][i] == info["seat"]
                for key in keys:
                    assert np.array_equal(infos["final_obs"][i][key], obs[key])
                obs, info = env.reset()
            assert infos["seat"][i] == info["seat"]
            assert np.array_equal(infos["action_mask"][i], info["action_mask"])
            single_obs[i] = obs
    assert ended >= 4


@pytest.mark.parametrize("copy, pieces, policies", [
    (True, False, ("greedy", "random", "random")),
    (False, True, ("greedy", "random", "random")),
    (True, True, NET),
], ids=["copies", "views-pieces", "network-at-every-seat"])
def test_next_step_vector_env_plays_as_gymnasiums_sync_env_of_single_envs(copy, pieces, policies,
                                                                          request):
    """The step that ends an episode shows its end, the next one the new episode's start, every
    output as Gymnasium's own next-step vector env of single envs gives it."""
    n, policies = 3, named(policies, request)
    vec = KestrixSeatVectorEnv(n, policies, threads=2, copy=copy, pieces=pieces,
                               autoreset_mode=AutoresetMode.NEXT_STEP)
    sync = gymnasium.make_vec("kestrix_rl.seat:Kestrix-v0", num_envs=n, vectorization_mode="sync",
                              policies=policies, pieces=pieces)
    got, expected = vec.reset(seed=5), sync.reset(seed=5)
    rng = np.random.default_rng(2)
    restarts = 0
    for _ in range(150):
        assert_same_outputs(got, expected)
        masks = got[0]["action_mask"]
        assert np.array_equal(vec.action_masks(), masks)
        # A game shown at its end has an empty mask: its action is not read.
        actions = [int(rng.choice(np.flatnonzero(m))) if m.any() else NUM_ACTIONS - 1
                   for m in masks]
        restarts += sum(not m.any() for m in masks)
        got, expected = vec.step(actions), sync.step(actions)
    assert restarts >= 3


def assert_same_outputs(got, expected):
    """Two vector envs' outputs of a reset or a step, infos and all, alike in value."""
    assert len(got) == len(expected)
    for a, b in zip(got, expected):
        if isinstance(a, dict):
            assert sorted(a) == sorted(b)
            for key in a:
                assert np.array_equal(a[key], b[key]), key
        else:
            assert np.array_equal(a, b)


def test_each_way_of_making_the_vector_env_says_its_autoreset_mode_and_wrappers_take_next_step():
    make = lambda mode, **kw: gymnasium.make_vec(  # noqa: E731
        "kestrix_rl.seat:Kestrix-v0", num_envs=2, vectorization_mode=mode, **kw)
    same, following = AutoresetMode.SAME_STEP, AutoresetMode.NEXT_STEP
    envs = [
        (KestrixSeatVectorEnv(2), same),
        (KestrixSeatVectorEnv(2, autoreset_mode="NextStep"), following),
        (make(None), same),
        (make("vector_entry_point", autoreset_mode=following), following),
        (make("sync"), following),
        (make("sync", vector_kwargs={"autoreset_mode": same}), same),
    ]
    for env, mode in envs:
        assert env.metadata["autoreset_mode"] is mode
    assert KestrixSeatVectorEnv.metadata["autoreset_mode"] is same
    # Gymnasium 1.2 refuses the mode with an assertion, 1.4 with ValueError.
    with pytest.raises((AssertionError, ValueError)):
        FilterObservation(KestrixSeatVectorEnv(2), ["observation"])
    wrapped = FilterObservation(KestrixSeatVectorEnv(2, autoreset_mode=following), ["observation"])
    observations, _ = wrapped.reset(seed=0)
    assert list(observations) == ["observation"]
    masks = wrapped.unwrapped.action_masks()
    wrapped.step([int(np.flatnonzero(m)[0]) for m in masks])


def test_vector_env_surface():
    vec = gymnasium.make_vec(
        "kestrix_rl.seat:Kestrix-v0", num_envs=3, vectorization_mode="vector_entry_point",
        opponent="greedy", copy=False,
    )
    assert vec.metadata["autoreset_mode"] == gymnasium.vector.AutoresetMode.SAME_STEP
    assert vec.observation_space["observation"].shape == (3, 12, 20, 20)
    assert vec.action_space.shape == (3,)
    observations, _ = vec.reset(seed=0)
    assert observations in vec.observation_space
    masks = vec.action_masks()
    assert masks.shape == (3, NUM_ACTIONS) and masks.dtype == np.int8
    assert not observations["observation"].flags.writeable
    with pytest.raises(ValueError, match="Illegal action 36399 for game 0"):
        vec.step(np.full(3, NUM_ACTIONS - 1))


def test_an_illegal_action_of_the_space_ends_the_episode_with_the_illegal_reward():
    env = KestrixSeatEnv(reward_mode="win_share", seat=0)
    observation, _ = env.reset(seed=0)
    illegal = int(np.flatnonzero(observation["action_mask"] == 0)[0])
    observation, reward, terminated, truncated, info = env.step(illegal)
    assert (reward, terminated, truncated) == (ILLEGAL_REWARD["win_share"], True, False)
    assert info["illegal_action"] and not observation["action_mask"].any()
    with pytest.raises(RuntimeError, match="reset"):
        env.step(illegal)
    observation, info = env.reset()
    assert observation["action_mask"].any() and env.unwrapped.game().ply == 0


@pytest.mark.parametrize(
    "make, error, text",
    [
        (lambda: KestrixSeatEnv(opponent="best"), ValueError, "'best'"),
        (lambda: KestrixSeatEnv(opponent=3), TypeError, "3"),
        (lambda: KestrixSeatEnv(opponent=("random", "greedy")), ValueError, "three"),
        (lambda: KestrixSeatEnv(opponent=("random", None, "greedy")), TypeError, "None"),
        (lambda: KestrixSeatEnv(seat=4), ValueError, "seat"),
        (lambda: KestrixSeatEnv(seat="0"), TypeError, "seat"),
        (lambda: KestrixSeatEnv(seat=True), TypeError, "seat"),
        (lambda: KestrixSeatEnv(reward_mode="wins"), ValueError, "'wins'"),
        (lambda: KestrixSeatEnv(reward_mode=None), TypeError, "reward_mode"),
        (lambda: KestrixSeatEnv(render_mode="rgb"), ValueError, "'rgb'"),
        (lambda: KestrixSeatEnv().reset(seed=-1), ValueError, "seed"),
        (lambda: KestrixSeatEnv().step("3"), TypeError, "'3'"),
        (lambda: KestrixSeatEnv().step(NUM_ACTIONS), ValueError, "36400"),
        (lambda: KestrixSeatVectorEnv(0), ValueError, "num_envs"),
        (lambda: KestrixSeatVectorEnv(2, threads=0), ValueError, "threads"),
        (lambda: KestrixSeatVectorEnv(2, opponent=first_legal), TypeError, "first_legal"),
        (lambda: KestrixSeatVectorEnv(2).step(np.zeros(3, np.int64)), ValueError, "3"),
        (lambda: KestrixSeatVectorEnv(2, autoreset_mode=AutoresetMode.DISABLED), ValueError,
         "Disabled"),
        (lambda: KestrixSeatVectorEnv(2, autoreset_mode="SameSteps"), ValueError, "SameSteps"),
        (lambda: KestrixSeatVectorEnv(2, autoreset_mode=1), TypeError, "autoreset_mode"),
    ],
)
def test_bad_values_raise_errors_naming_them(make, error, text):
    with pytest.raises(error, match=text):
        make()


def test_rgb_render_draws_the_game_as_it_stands_and_passes_gymnasiums_checks():
    env = KestrixSeatEnv(render_mode="rgb_array", seat=1)
    check_env(env)
    assert "rgb_array" in env.metadata["render_modes"] and env.metadata["render_fps"] > 0
    observation, _ = env.reset(seed=3)
    first = env.render()
    assert first.dtype == np.uint8 and first.shape == (SIDE, SIDE, 3)
    np.testing.assert_array_equal(first, board_rgb(env.game()))
    env.step(int(np.flatnonzero(observation["action_mask"])[0]))
    after = env.render()
    np.testing.assert_array_equal(after, board_rgb(env.game()))
    assert not np.array_equal(first, after)


def test_ansi_render_is_the_board_text_of_the_game():
    env = KestrixSeatEnv(render_mode="ansi", seat=2)
    env.reset(seed=0)
    assert env.game().ply == 2
    assert env.render() == board_text(env.game())


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: SeatKestrix(2, opponents=("random", "greedy")), ValueError, "three"),
        (lambda: SeatKestrix(2, opponents=5), TypeError, "sequence"),
        (lambda: SeatKestrix(2, opponents=("random", 1, None)), TypeError, "1"),
        (lambda: SeatKestrix(2, opponents=("random", "best", None)), ValueError, "'best'"),
        (lambda: SeatKestrix(2, seat=-1), ValueError, "seat"),
        (lambda: SeatKestrix(0), ValueError, "num_envs"),
        (lambda: SeatKestrix(2, reward_mode="wins"), ValueError, "wins"),
        (lambda: SeatKestrix(2).choose(None), ValueError, "'random' or 'greedy'"),
        (lambda: SeatKestrix(2).choose("best"), ValueError, "'best'"),
        (lambda: SeatKestrix(2).get_state(2), IndexError, "2"),
        (lambda: SeatKestrix(2).step(np.zeros(2, int), np.ones(3, bool)), ValueError,
         "held .* 2, not 3"),
        (lambda: SeatKestrix(2).step(np.zeros(2, int), np.ones(2)), TypeError,
         "held must be integers"),
        (lambda: SeatKestrix(2).step(np.zeros(2, int), [True, False]), TypeError,
         "held must be a buffer"),
    ],
)
def test_the_batch_refuses_bad_arguments_naming_them(call, error, text):
    with pytest.raises(error, match=text):
        call()


@pytest.mark.parametrize("opponents, seat, waits_at", [
    ((None, "greedy", None), 1, {1, 2, 0}),
    ((None, "greedy", "random"), 1, {1, 2}),
    (("random", "greedy", None), 1, {1, 0}),
    ((None, None, "greedy"), 3, {3, 0, 1}),
], ids=["first-and-third", "first", "third", "first-two"])
def test_the_batch_waits_at_the_seats_given_none_and_reports_what_it_was_made_with(
        opponents, seat, waits_at):
    """opponents[k] is the seat k + 1 places after the learner's: swapping the first and the
    third changes where the batch waits."""
    batch = SeatKestrix(5, opponents=opponents, seat=seat, seed=4)
    assert (batch.opponents, batch.seat, batch.num_envs) == (opponents, seat, 5)
    movers = set()
    for _ in range(30):
        movers |= set(np.asarray(batch.agent_selection).tolist())
        batch.step(np.asarray(batch.choose("random")))
    assert movers == waits_at


def seat_at_first_move(observation):
    """The seat of an agent about to place its first piece, read from its observation: each
    agent before it in turn order has placed one piece, those after it none, so the agents 1, 2
    and 3 places after it whose covered cells are not empty are as many as its seat number."""
    covered = observation[:4]  # plane 0, of the agent and the three after it
    assert not covered[0].any()
    return sum(bool(covered[j].any()) for j in range(1, 4))


class SeatRecorder:
    """A first-legal opponent that notes the seat of every first move it makes."""

    def __init__(self):
        self.seats = []

    def __call__(self, observation, mask):
        if not observation[0].any():
            self.seats.append(seat_at_first_move(observation))
        return first_legal(observation, mask)


@pytest.mark.parametrize("pattern", ["callables", "mixed"])
def test_each_opponent_plays_the_seat_it_is_given_for(pattern):
    """opponent[k] plays the seat k + 1 places after the learner's, whichever seat the learner
    draws, among callables alone and beside built-ins."""
    recorders = [SeatRecorder() for _ in range(3)]
    opponents = recorders if pattern == "callables" else [recorders[0], "greedy", "random"]
    played = [k for k, o in enumerate(opponents) if isinstance(o, SeatRecorder)]
    env = KestrixSeatEnv(opponent=opponents)
    learners = set()
    for episode in range(12):
        for recorder in recorders:
            recorder.seats.clear()
        observation, info = env.reset(seed=episode)
        terminated = False
        while not terminated:
            action = first_legal(None, observation["action_mask"])
            observation, _, terminated, _, _ = env.step(action)
        learners.add(info["seat"])
        for k in played:
            assert recorders[k].seats == [(info["seat"] + k + 1) % 4], f"opponent {k}"
    assert learners == {0, 1, 2, 3}


@pytest.mark.parametrize("mode", MODES)
def test_the_illegal_reward_is_below_every_reward_of_its_mode(mode):
    """The lowest score is a new game's (every cell still held), the lowest share and rank
    those of the losers of played games."""
    lowest = min(PyKestrix().scores) if mode == "score" else float("inf")
    for seed in range(8):
        game = PyKestrix()
        rng = np.random.default_rng(seed)
        while not game.is_over:
            legal = np.flatnonzero(np.frombuffer(game.observe(game.agent_selection).action_mask,
                                                 np.int8))
            game.step(int(rng.choice(legal)) if len(legal) else None)
        lowest = min(lowest, *game.outcome(mode))
    assert ILLEGAL_REWARD[mode] < lowest


def test_mcts_opponents_play_legal_moves_and_repeat_for_a_seed():
    pick_last = lambda obs: int(np.flatnonzero(obs["action_mask"])[-1])  # noqa: E731
    runs = [trajectory(KestrixSeatEnv(opponent=("mcts:4", "greedy", "mcts:4")), 3, pick_last, 30)
            for _ in range(2)]
    assert runs[0] == runs[1]
    assert sum(terminated for _, _, terminated, _ in runs[0]) >= 1
    with pytest.raises(TypeError, match="only the policies its batch plays"):
        KestrixSeatVectorEnv(2, opponent="mcts")


class Flaky:
    """An opponent whose call number `fails_at` (from 1) fails as `failure` says, by raising or by
    answering with what is no legal action; every other call plays the first legal action."""

    def __init__(self, failure, fails_at=1):
        self.failure, self.fails_at, self.calls = failure, fails_at, 0

    def __call__(self, observation, mask):
        self.calls += 1
        if self.calls != self.fails_at:
            return first_legal(observation, mask)
        if self.failure == "raises":
            raise KeyError("lost its table")
        if self.failure == "unmarked":
            return int(np.flatnonzero(mask == 0)[0])
        return self.failure


def game_bytes(env):
    return env.unwrapped.game().to_bytes()


def steps_ahead(env, seed_action, count=12):
    """The next `count` learner steps, the first with `seed_action`, then the last legal action,
    resetting without a seed after an episode: what the game's random stream decides."""
    out = []
    action = seed_action
    for _ in range(count):
        observation, reward, terminated, _, info = env.step(action)
        out.append((observation["observation"].tobytes(), reward, terminated, info["seat"]))
        if terminated:
            observation, info = env.reset()
        action = int(np.flatnonzero(observation["action_mask"])[-1])
    return out


FAILURES = [
    ("raises", KeyError, "lost its table"),
    ("unmarked", ValueError, "not mark"),
    (0.7, TypeError, "0.7"),
    (None, TypeError, "None"),
    (2**70, ValueError, str(2**70)),
    (True, TypeError, "bool"),
]


@pytest.mark.parametrize(
    "failure, error, text", FAILURES, ids=["raises", "unmarked", "float", "none", "huge", "bool"]
)
def test_a_failing_callable_opponent_takes_the_whole_step_back(failure, error, text):
    """The learner's move and the random opponent's before the failing one are undone with the
    game's random stream: the step tried again plays as in an env that never failed."""
    env = KestrixSeatEnv(opponent=["random", Flaky(failure), "random"], seat=0)
    twin = KestrixSeatEnv(opponent=["random", first_legal, "random"], seat=0)
    observation, _ = env.reset(seed=0)
    twin.reset(seed=0)
    before = game_bytes(env)
    action = int(np.flatnonzero(observation["action_mask"])[0])
    with pytest.raises(error, match=text) as raised:
        env.step(action)
    message = "\n".join([str(raised.value), *getattr(raised.value, "__notes__", [])])
    assert "at seat 2" in message and "Flaky" in message and "taken back" in message
    assert game_bytes(env) == before
    assert np.array_equal(env.action_masks(), observation["action_mask"])
    assert steps_ahead(env, action) == steps_ahead(twin, action)


def test_a_failing_reset_leaves_the_episode_it_interrupted():
    """With the learner at seat 3 the opponents move in reset(): a failure there leaves the game
    as it was, and the reset tried again is an untroubled env's."""
    flaky = Flaky("raises", fails_at=4)  # after the construction's, the first reset's, a step's
    env = KestrixSeatEnv(opponent=["random", flaky, "mcts:2"], seat=3)
    twin = KestrixSeatEnv(opponent=["random", first_legal, "mcts:2"], seat=3)
    env.reset(seed=1)
    twin.reset(seed=1)
    action = int(np.flatnonzero(env.action_masks())[0])
    env.step(action)
    twin.step(action)
    before = game_bytes(env)
    with pytest.raises(KeyError):
        env.reset(seed=5)
    assert game_bytes(env) == before
    env.step(int(np.flatnonzero(env.action_masks())[0]))
    twin.step(int(np.flatnonzero(twin.action_masks())[0]))
    assert game_bytes(env) == game_bytes(twin)
    observation, _ = env.reset(seed=5)
    assert np.array_equal(observation["observation"], twin.reset(seed=5)[0]["observation"])
    assert steps_ahead(env, first_legal(None, observation["action_mask"])) == steps_ahead(
        twin, first_legal(None, observation["action_mask"]))


def batch_states(batch):
    return [batch.get_state(i) for i in range(batch.num_envs)]


def play_user_turns(batch, turns):
    """`turns` steps in which the learner and the seats given None play the batch's random
    choice, drawn from each game's stream; the states after each."""
    out = []
    for _ in range(turns):
        batch.step(np.asarray(batch.choose("random")))
        out.append(batch_states(batch))
    return out


def test_the_batch_takes_back_a_turn_of_user_seats_with_restore():
    """A turn of the learner and two user seats is three steps: a failure after the first two is
    undone by restore(), game positions, random streams and rows alike."""
    batch = SeatKestrix(4, opponents=(None, "greedy", None), seat=1, seed=6)
    mask = np.asarray(batch.action_mask)
    with pytest.raises(RuntimeError, match=r"restore\(\) before any save\(\)"):
        batch.restore()
    play_user_turns(batch, 5)
    batch.save()
    saved, saved_mask = batch_states(batch), mask.copy()
    ahead = play_user_turns(batch, 2)
    batch.restore()
    assert batch_states(batch) == saved
    assert np.array_equal(mask, saved_mask)
    assert not np.asarray(batch.ended).any()
    assert play_user_turns(batch, 2) == ahead


def refused(masks):
    """The first legal action of every game but game 1, which gets one its mask does not mark."""
    actions = np.array([int(np.flatnonzero(row)[0]) for row in masks])
    actions[1] = int(np.flatnonzero(masks[1] == 0)[0])
    return actions


def test_a_refused_step_of_the_batch_changes_nothing_in_any_game():
    """Every game, random streams included, goes on as in a twin never given the bad action."""
    batch, twin = (SeatKestrix(3, opponents=(None, "random", None), seed=2) for _ in "ab")
    before = batch_states(batch)
    with pytest.raises(ValueError, match="for game 1"):
        batch.step(refused(np.asarray(batch.action_mask)))
    assert batch_states(batch) == before
    assert play_user_turns(batch, 8) == play_user_turns(twin, 8)


def test_a_refused_step_of_the_vector_env_changes_nothing_in_any_game():
    envs = [KestrixSeatVectorEnv(3, opponent=("random", "greedy", "random")) for _ in "ab"]
    observations = [env.reset(seed=2)[0] for env in envs]
    with pytest.raises(ValueError, match="for game 1"):
        envs[0].step(refused(observations[0]["action_mask"]))
    observation = observations[0]
    for _ in range(8):
        actions = [int(np.flatnonzero(row)[-1]) for row in observation["action_mask"]]
        (observation, *results), (other, *twins) = (env.step(actions)[:3] for env in envs)
        assert np.array_equal(observation["observation"], other["observation"])
        assert all(np.array_equal(a, b) for a, b in zip(results, twins))
