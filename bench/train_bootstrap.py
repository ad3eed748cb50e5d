"""Whether the bootstrap pays: two training runs side by side on one machine, the same in all but
the rounds the random-rollout search plays first.

    python bench/train_bootstrap.py OUT ROUNDS

trains for 10 minutes into OUT with 5 actors of 16 games, 64 simulations a move, a learner of 2
threads and the evaluation against three "greedy" alone, 40 games; bench/README.md compares
ROUNDS 0 with ROUNDS 3, run at the same time, through their metrics (bench/train/).
"""

import sys

from kestrix_rl.train import PlaySettings, TrainConfig, train

if __name__ == "__main__":
    out, rounds = sys.argv[1], int(sys.argv[2])
    train(TrainConfig(out=out, minutes=10, workers=5, learner_threads=2, bootstrap=rounds,
                      play=PlaySettings(games=16, simulations=64), eval_games=40,
                      eval_opponents=("greedy",)), show_progress=False)
