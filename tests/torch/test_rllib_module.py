"""RLlib's module on KestrixNet: the shapes of its forward passes, the learner's distribution
over the legal lists against the runner's draws, and the actions an env runner samples with it,
every one marked in its observation's mask. No Ray cluster is started. Skipped where ray.rllib
does not import."""

import numpy as np
import pytest
import torch
from gymnasium import spaces

pytest.importorskip("ray.rllib")

from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.core.columns import Columns
from ray.rllib.core.rl_module.rl_module import RLModuleSpec
from ray.rllib.env.single_agent_env_runner import SingleAgentEnvRunner
from ray.tune.registry import register_env

from kestrix_rl.rllib import KestrixRLModule, rllib_env, seat_vector_env
from kestrix_rl.seat import KestrixSeatVectorEnv

# RLlib's first import takes seconds, many more on a loaded machine.
pytestmark = pytest.mark.timeout(300)

NUM_ACTIONS = 36400
NET = {"net": {"channels": 8, "blocks": 1, "value_hidden": 8}}


def module_for(space):
    return KestrixRLModule(observation_space=space, action_space=spaces.Discrete(NUM_ACTIONS),
                           model_config=NET)


def seat_observations():
    """Five seat observations as tensors, the last of them an episode's end, whose mask is
    empty."""
    env = KestrixSeatVectorEnv(5, pieces=True)
    observations, _ = env.reset(seed=3)
    observations["action_mask"][4] = 0
    return env.single_observation_space, {k: torch.from_numpy(v) for k, v in observations.items()}


def pettingzoo_observations():
    """Three observations of the multi-agent environment, channels last and float32."""
    env = rllib_env({"pieces": True})
    rows = []
    seen, _ = env.reset(seed=0)
    for _ in range(3):
        (agent, row), = seen.items()
        rows.append(row)
        seen, *_ = env.step({agent: int(np.flatnonzero(row["action_mask"])[0])})
    batch = {key: torch.from_numpy(np.stack([row[key] for row in rows])) for key in rows[0]}
    return env.observation_space[agent], batch


@pytest.mark.parametrize("observed", [seat_observations, pettingzoo_observations],
                         ids=["seat", "pettingzoo"])
def test_forward_passes_draw_legal_actions_whose_log_probabilities_the_learner_gives(observed):
    space, observations = observed()
    torch.manual_seed(0)
    module = module_for(space)
    masks = observations["action_mask"].numpy() > 0
    batch = {Columns.OBS: observations}
    explored = module.forward_exploration(batch)
    trained = module.forward_train(batch)
    size, longest = len(masks), max(int(masks.sum(axis=1).max()), 1)
    actions = explored[Columns.ACTIONS].numpy()
    assert explored[Columns.ACTION_DIST_INPUTS].shape == (size, 2)
    assert trained[Columns.ACTION_DIST_INPUTS].shape == (size, 3 * longest)
    assert trained[Columns.EMBEDDINGS].shape == (size,)
    playable = masks.any(axis=1)
    assert masks[playable, actions[playable]].all()
    assert (actions[~playable] == 0).all(), "an empty mask draws the stand-in action 0"
    # PPO's loss reads the logp of the stored action from the learner's distribution, and the
    # KL divergence from the runner's draw to it: the same network on the same batch gives
    # the draw's logp and no divergence.
    policy = module.get_train_action_dist_cls().from_logits(trained[Columns.ACTION_DIST_INPUTS])
    drawn = module.get_exploration_action_dist_cls().from_logits(
        explored[Columns.ACTION_DIST_INPUTS])
    assert torch.allclose(policy.logp(explored[Columns.ACTIONS]), explored[Columns.ACTION_LOGP],
                          atol=1e-5)
    assert torch.allclose(drawn.kl(policy), torch.zeros(size), atol=1e-5)
    entropy = policy.entropy()
    assert (entropy[torch.from_numpy(playable)] > 0).all() and entropy.isfinite().all()
    assert torch.allclose(module.compute_values(batch), trained[Columns.EMBEDDINGS])
    best = module.forward_inference(batch)[Columns.ACTIONS]
    probabilities = policy.logp(best).exp()
    assert (probabilities >= policy.policy.probs.max(dim=1).values - 1e-6).all()


def test_the_kl_estimate_is_positive_for_another_policy():
    space, observations = seat_observations()
    batch = {Columns.OBS: observations}
    torch.manual_seed(1)
    first, second = module_for(space), module_for(space)
    explored = first.forward_exploration(batch)
    drawn = first.get_exploration_action_dist_cls().from_logits(
        explored[Columns.ACTION_DIST_INPUTS])
    other = second.get_train_action_dist_cls().from_logits(
        second.forward_train(batch)[Columns.ACTION_DIST_INPUTS])
    kl = drawn.kl(other)
    assert (kl >= 0).all() and kl.sum() > 0


def test_the_train_pass_has_gradients_and_an_observation_without_pieces_is_refused():
    space, observations = seat_observations()
    module = module_for(space)
    batch = {Columns.OBS: observations}
    out = module.forward_train(batch)
    policy = module.get_train_action_dist_cls().from_logits(out[Columns.ACTION_DIST_INPUTS])
    actions = module.forward_exploration(batch)[Columns.ACTIONS]
    (policy.logp(actions).sum() + out[Columns.EMBEDDINGS].sum()).backward()
    parameters = dict(module.net.named_parameters())
    for name in ("orientation_weight", "stem.weight", "value.2.weight"):
        assert parameters[name].grad.abs().sum() > 0, name
    del observations["pieces"]
    with pytest.raises(ValueError, match="pieces=True"):
        module.forward_exploration({Columns.OBS: observations})


@pytest.fixture
def one_thread():
    """Torch on one thread: on a machine shared with other processes, its threads a processor
    make the small network's passes many times slower."""
    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    yield
    torch.set_num_threads(threads)


def test_a_vector_env_runner_over_the_batch_samples_only_legal_actions(one_thread):
    register_env("kestrix-seat-test", seat_vector_env)
    config = (
        PPOConfig()
        .environment("kestrix-seat-test", env_config={"policies": "greedy"},
                     disable_env_checking=True)
        .env_runners(num_env_runners=0, num_envs_per_env_runner=4,
                     gym_env_vectorize_mode="vector_entry_point")
        .rl_module(rl_module_spec=RLModuleSpec(module_class=KestrixRLModule, model_config=NET))
    )
    runner = SingleAgentEnvRunner(config=config)
    episodes = runner.sample(num_timesteps=240)
    steps = ended = 0
    for episode in episodes:
        masks = episode.get_observations()["action_mask"]
        actions = episode.get_actions()
        assert masks[np.arange(len(actions)), actions].all()
        steps += len(actions)
        ended += episode.is_terminated
        if episode.is_terminated:
            assert episode.get_rewards()[:-1].sum() == 0 and not masks[-1].any()
    assert steps >= 240 and ended >= 4
    runner.stop()
