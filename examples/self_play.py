"""A minimal self-play loop: batched search with a small numpy evaluator, and the data a
training step consumes.

Plays GAMES games at once; every move of every game is searched together with the others (one
call of `search` per round, the evaluator called once per simulation wave with the leaves of
all games). Each searched position leaves a training example: the mover's planes, the visit
counts as the policy target, and, once the game ends, its outcome in the mover's relative
order as the value target. The evaluator is a small random network in numpy standing in for a
learned one; a training step would fit it to the examples. `python -m kestrix_rl train` is this
loop with the policy-value network, trained on what it plays (docs/train.md).

    python examples/self_play.py
"""

import numpy as np

from kestrix_rl import PyKestrix
from kestrix_rl.search import search

GAMES = 8
SIMULATIONS = 16
NUM_ACTIONS = 36400


class SmallEvaluator:
    """A hidden layer of HIDDEN units over the planes; priors: a softmax over the legal actions
    of one linear head, values: a sigmoid of another, per agent in the mover's relative order."""

    HIDDEN = 16

    def __init__(self, seed=0):
        rng = np.random.default_rng(seed)
        self.hidden = rng.normal(0, 0.05, (12 * 20 * 20, self.HIDDEN)).astype(np.float32)
        self.policy = rng.normal(0, 0.1, (self.HIDDEN, NUM_ACTIONS)).astype(np.float32)
        self.value = rng.normal(0, 0.1, (self.HIDDEN, 4)).astype(np.float32)

    def __call__(self, planes, masks, movers):
        h = np.tanh(planes.reshape(len(planes), -1).astype(np.float32) @ self.hidden)
        logits = np.where(masks == 1, h @ self.policy, -np.inf)
        priors = np.exp(logits - logits.max(axis=1, keepdims=True))
        values = 1.0 / (1.0 + np.exp(-(h @ self.value)))
        return priors.astype(np.float32), values.astype(np.float32)


def planes_of(game):
    seen = game.observe(game.agent_selection)
    data = seen.observation + seen.corners + seen.blocked
    return np.frombuffer(data, np.int8).reshape(12, 20, 20)


def pass_finished(game):
    while not game.is_over and game.terminations[game.agent_selection]:
        game.step(None)


def self_play(evaluator, seed=0):
    games = [PyKestrix() for _ in range(GAMES)]
    pending = [[] for _ in games]  # per game: (planes, actions, counts, mover)
    examples = []
    rounds = 0
    while any(not game.is_over for game in games):
        live = [i for i, game in enumerate(games) if not game.is_over]
        results = search([games[i] for i in live], simulations=SIMULATIONS, evaluator=evaluator,
                         dirichlet_alpha=0.3, temperature=1.0, seed=seed + rounds)
        for i, result in zip(live, results):
            game = games[i]
            pending[i].append((planes_of(game), result.actions, result.counts,
                               game.agent_selection))
            game.step(result.action)
            pass_finished(game)
            if game.is_over:
                outcome = game.outcome("rank")
                for planes, actions, counts, mover in pending[i]:
                    policy = np.zeros(NUM_ACTIONS, np.float32)
                    policy[list(actions)] = np.asarray(counts, np.float32) / sum(counts)
                    value = np.roll(np.asarray(outcome, np.float32), -mover)
                    examples.append((planes, policy, value))
        rounds += 1
    return examples


def main():
    examples = self_play(SmallEvaluator())
    planes = np.stack([e[0] for e in examples])
    policy = np.stack([e[1] for e in examples])
    value = np.stack([e[2] for e in examples])
    print(f"{len(examples)} examples from {GAMES} games")
    print(f"planes {planes.shape} {planes.dtype}, policy {policy.shape} {policy.dtype}, "
          f"value {value.shape} {value.dtype}")
    print(f"mean value target by relative seat: {np.round(value.mean(axis=0, dtype=np.float64), 3).tolist()}")


if __name__ == "__main__":
    main()
