"""kestrix_rl.sb3: the VecEnv against the single env game by game, SB3's own make_vec_env on the
seat env, the policy's legal lists, sampling and log-probabilities against a direct computation,
the rollout buffer's lists against the masks it was given, and a short run that beats random."""

import subprocess
import sys
import time

import numpy as np
import pytest
import torch
from sb3_contrib import MaskablePPO
from sb3_contrib.common.maskable.utils import get_action_masks, is_masking_supported
from stable_baselines3.common.env_util import make_vec_env
from stable_baselines3.common.utils import obs_as_tensor

from kestrix_rl.net_inputs import from_masks
from kestrix_rl.raster import SIDE, board_rgb
from kestrix_rl.sb3 import (
    KestrixPolicy,
    KestrixRolloutBuffer,
    KestrixVecEnv,
    LegalLists,
    legal_lists,
    win_share,
)
from kestrix_rl.seat import KestrixSeatEnv

NUM_ACTIONS = 36400
SMALL_NET = {"channels": 8, "blocks": 1}


def chosen(mask, turn):
    """A legal action that changes from turn to turn, the same for the same mask and turn."""
    legal = np.flatnonzero(mask)
    return int(legal[(7 * turn + 3) % len(legal)])


@pytest.mark.parametrize("seat", [None, 2])
def test_vec_env_plays_each_game_as_the_single_env_does_for_its_seed(seat):
    n, seed = 3, 11
    vec = KestrixVecEnv(n, seat=seat, reward_mode="win_share", seed=seed)
    singles = [KestrixSeatEnv(seat=seat, reward_mode="win_share", pieces=True) for _ in range(n)]
    observations = vec.reset()
    expected = [env.reset(seed=seed + i)[0] for i, env in enumerate(singles)]
    ends = 0
    for turn in range(50):
        masks = get_action_masks(vec)
        for i, one in enumerate(expected):
            np.testing.assert_array_equal(masks[i], one["action_mask"])
            for key in ("observation", "pieces"):
                np.testing.assert_array_equal(observations[key][i], one[key])
            assert vec.get_attr("seat", i) == [singles[i].seat]
            assert vec.game(i).to_bytes() == singles[i].game().to_bytes()
        actions = np.array([chosen(masks[i], turn) for i in range(n)])
        observations, rewards, dones, infos = vec.step(actions)
        for i, env in enumerate(singles):
            one, reward, done, _, info = env.step(int(actions[i]))
            assert (rewards[i], dones[i]) == (reward, done)
            if done:
                ends += 1
                last = infos[i]["terminal_observation"]
                assert set(last) == {"observation", "pieces"}
                np.testing.assert_array_equal(last["observation"], one["observation"])
                assert infos[i]["seat"] == info["seat"]
                assert infos[i]["episode"]["r"] == reward
                one, _ = env.reset()
            else:
                assert "terminal_observation" not in infos[i]
            expected[i] = one
    assert ends >= n, "every game ended an episode and went on with the next"


def test_vec_env_answers_sb3s_calls_over_its_games():
    vec = KestrixVecEnv(2, seed=4, render_mode="rgb_array")
    assert is_masking_supported(vec)
    assert "action_mask" not in vec.observation_space.spaces
    vec.seed(9)
    first = vec.reset()
    np.testing.assert_array_equal(first["observation"],
                                  KestrixVecEnv(2, seed=9).reset()["observation"])
    masks = np.stack(vec.env_method("action_masks"))
    np.testing.assert_array_equal(masks, vec.action_masks())
    assert vec.env_method("action_masks", indices=[1])[0].tobytes() == masks[1].tobytes()
    assert vec.get_attr("reward_mode") == ["score", "score"]
    assert vec.env_is_wrapped(object) == [False, False]
    images = vec.get_images()
    np.testing.assert_array_equal(images[1], board_rgb(vec.game(1)))
    assert vec.render().shape == (2 * SIDE, SIDE, 3)
    with pytest.raises(AttributeError, match="reward_mode"):
        vec.set_attr("reward_mode", "rank")
    with pytest.raises(ValueError, match="'human'"):
        KestrixVecEnv(1, render_mode="human")
    with pytest.raises(ValueError, match="num_envs"):
        KestrixVecEnv(0)


def test_make_vec_env_takes_the_seat_env_unchanged():
    vec = make_vec_env("kestrix_rl.seat:Kestrix-v0", n_envs=2, seed=3)
    observations = vec.reset()
    masks = get_action_masks(vec)
    vec.step(np.array([chosen(mask, 0) for mask in masks]))
    image = vec.render()
    assert image.shape == (2 * SIDE, SIDE, 3)
    np.testing.assert_array_equal(image[:SIDE], board_rgb(vec.envs[0].unwrapped.game()))
    assert observations["action_mask"].shape == (2, NUM_ACTIONS)


@pytest.mark.parametrize("buffer", [None, KestrixRolloutBuffer], ids=["sb3-buffer", "kestrix"])
def test_policy_trains_on_the_seat_env_of_make_vec_env_with_either_buffer(buffer):
    """SB3's own buffer hands the policy float32 masks, and the observation holds the mask."""
    env = make_vec_env("kestrix_rl.seat:Kestrix-v0", n_envs=2, seed=0,
                       env_kwargs={"pieces": True, "reward_mode": "win_share"})
    model = MaskablePPO(KestrixPolicy, env, n_steps=8, batch_size=8, n_epochs=1, seed=0,
                        rollout_buffer_class=buffer, policy_kwargs={"net_kwargs": SMALL_NET})
    model.learn(32)
    assert model.num_timesteps == 32


def test_legal_lists_of_torch_masks_are_those_of_the_numpy_ones():
    vec = KestrixVecEnv(5, seed=2)
    vec.reset()
    for turn in range(12):
        masks = vec.action_masks().copy()
        lists = legal_lists(torch.as_tensor(masks))
        actions, legal = from_masks(masks)
        np.testing.assert_array_equal(lists.actions.numpy(), actions)
        np.testing.assert_array_equal(lists.legal.numpy(), legal)
        vec.step(np.array([chosen(mask, turn) for mask in masks]))
    with pytest.raises(ValueError, match="no legal action"):
        legal_lists(np.zeros((2, NUM_ACTIONS), np.int8))


@pytest.fixture
def model():
    env = KestrixVecEnv(4, seed=1, reward_mode="win_share")
    return MaskablePPO(KestrixPolicy, env, n_steps=8, batch_size=16, n_epochs=1, seed=0,
                       rollout_buffer_class=KestrixRolloutBuffer,
                       policy_kwargs={"net_kwargs": SMALL_NET})


def test_sampled_actions_are_legal_and_scored_over_the_legal_list(model):
    env, policy = model.env, model.policy
    observations = env.reset()
    for turn in range(15):
        masks = env.action_masks().copy()
        obs = obs_as_tensor(observations, policy.device)
        with torch.no_grad():
            actions, values, log_prob = policy(obs, action_masks=masks)
            best, _, _ = policy(obs, deterministic=True, action_masks=masks)
            again, scored, entropy = policy.evaluate_actions(obs, actions, action_masks=masks)
            lists, legal = (torch.as_tensor(a) for a in from_masks(masks))
            logits, direct_values = policy.net(obs["observation"], obs["pieces"], lists)
        assert all(masks[i, a] for i, a in enumerate(actions.numpy()))
        assert all(masks[i, a] for i, a in enumerate(best.numpy()))
        log_p = torch.log_softmax(logits.masked_fill(~legal, -torch.inf), dim=1)
        at = (lists == actions[:, None]) & legal
        torch.testing.assert_close(log_prob, log_p[at])
        torch.testing.assert_close(scored, log_p[at])
        p = log_p.exp()
        torch.testing.assert_close(entropy, -(p * log_p.masked_fill(~legal, 0)).sum(dim=1))
        torch.testing.assert_close(values, direct_values[:, :1])
        torch.testing.assert_close(again, values)
        torch.testing.assert_close(best, lists.gather(1, logits.masked_fill(~legal, -torch.inf)
                                                      .argmax(dim=1, keepdim=True)).squeeze(1))
        observations, _, _, _ = env.step(actions.numpy())
    with pytest.raises(ValueError, match="action_masks"):
        policy.predict(observations)


def test_rollout_buffer_gives_each_sample_the_legal_list_of_its_own_step_and_game():
    steps, games = 5, 3
    env = KestrixVecEnv(games)
    buffer = KestrixRolloutBuffer(steps, env.observation_space, env.action_space, "cpu",
                                  n_envs=games)
    rng = np.random.default_rng(0)
    masks = (rng.random((steps, games, NUM_ACTIONS)) < rng.random((steps, games, 1)) * 0.01)
    masks[..., 0] = True
    for t in range(steps):
        planes = np.zeros((games, 12, 20, 20), np.int8)
        planes[:, 0, 0, 0] = t
        planes[:, 0, 0, 1] = np.arange(games)
        obs = {"observation": planes, "pieces": np.zeros((games, 4, 21), np.int8),
               "action_mask": masks[t].astype(np.int8)}
        buffer.add(obs, np.zeros((games, 1)), np.zeros(games), np.zeros(games),
                   torch.zeros(games), torch.zeros(games), action_masks=masks[t])
    assert "action_mask" not in buffer.observations
    seen = 0
    for sample in buffer.get(batch_size=4):
        assert isinstance(sample.action_masks, LegalLists)
        for row, lists, legal in zip(sample.observations["observation"],
                                     sample.action_masks.actions, sample.action_masks.legal):
            t, g = int(row[0, 0, 0]), int(row[0, 0, 1])
            np.testing.assert_array_equal(lists[legal].numpy(), np.flatnonzero(masks[t, g]))
            seen += 1
    assert seen == steps * games


def test_missing_sb3_contrib_raises_import_error_naming_the_extra():
    code = ("import sys; sys.modules['sb3_contrib'] = None\n"
            "try:\n    import kestrix_rl.sb3\n"
            "except ImportError as error:\n    print(error)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "pip install 'kestrix_rl[train]'" in out.stdout


@pytest.fixture
def two_threads():
    """The two cores the run is bounded on; PyTorch's own count is put back after the test."""
    threads = torch.get_num_threads()
    torch.set_num_threads(2)
    yield
    torch.set_num_threads(threads)


@pytest.mark.timeout(300)  # whole training rollouts, slowed severalfold where cores are shared
def test_a_short_seeded_run_beats_random_and_survives_save_and_load(tmp_path, two_threads):
    env = KestrixVecEnv(16, reward_mode="win_share", threads=2, seed=0)
    model = MaskablePPO(KestrixPolicy, env, n_steps=64, batch_size=256, n_epochs=4, seed=0,
                        rollout_buffer_class=KestrixRolloutBuffer,
                        policy_kwargs={"net_kwargs": {"channels": 16, "blocks": 2}})
    start = time.perf_counter()
    model.learn(4096)
    share = win_share(model, 200, seed=1_000_000, threads=2)
    took = time.perf_counter() - start
    assert share.mean - share.half_width > 0.4, (share, took)
    model.save(tmp_path / "model")
    loaded = MaskablePPO.load(tmp_path / "model", env=env)
    assert win_share(loaded, 40, seed=5).mean == win_share(model, 40, seed=5).mean
