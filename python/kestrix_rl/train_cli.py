"""`python -m kestrix_rl train` and `python -m kestrix_rl plot`: the trainer of
`kestrix_rl.train` and the plots of its runs (need the `torch` and `onnx` extras, Ray's actors the
`ray` extra). Needs only the standard library until a command runs."""

from __future__ import annotations

import argparse
import os

from kestrix_rl.cli_checks import fail, positive

# The options a resumed run may change; the others are the run's own, kept in its config.json.
LIMITS = ("minutes", "iterations", "workers", "address")


def run_train(args: argparse.Namespace) -> int:
    try:
        from kestrix_rl.train import PlaySettings, TrainConfig, train
    except ImportError as error:
        fail(args.parser, f"{error}: pip install 'kestrix_rl[torch,onnx]'")
    limits = {name: getattr(args, name) for name in LIMITS if getattr(args, name) is not None}
    if args.resume:
        config = TrainConfig.load(args.out, **limits)
    else:
        play = PlaySettings(games=args.games, simulations=args.simulations)
        config = TrainConfig(out=args.out, seed=args.seed, channels=args.channels,
                             blocks=args.blocks, play=play, bootstrap=args.bootstrap,
                             learner_threads=args.learner_threads, eval_games=args.eval_games,
                             **limits)
    try:
        last = train(config, resume=args.resume, show_progress=not args.quiet)
    except (FileExistsError, FileNotFoundError) as error:
        fail(args.parser, str(error))
    print(f"checkpoint {last}: {os.path.join(args.out, 'checkpoints', f'{last:06d}')}")
    return 0


def run_plot(args: argparse.Namespace) -> int:
    from kestrix_rl.train.plot import plot

    try:
        written = plot(args.out)
    except FileNotFoundError as error:
        fail(args.parser, f"no metrics to plot: {error.strerror}: {error.filename!r}")
    except ImportError as error:
        fail(args.parser, f"{error}: pip install 'kestrix_rl[torch]'")
    print("\n".join(written))
    return 0


def _minutes(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Registers the `train` and `plot` subcommands."""
    parser = commands.add_parser(
        "train",
        help="train a policy-value network by expert iteration",
        description="Trains the policy-value network on self-play with the batched search: "
        "actors play, a learner fits the network to the searches' visit counts and the games' "
        "outcomes, and every iteration writes a checkpoint (DIR/checkpoints/NNNNNN/model.onnx, "
        "an opponent as net:PATH) and a line of DIR/metrics.jsonl.",
    )
    parser.add_argument("--out", required=True, metavar="DIR", help="the run's directory")
    parser.add_argument("--minutes", type=_minutes, metavar="M",
                        help="stop once the training time, resumed runs' included, is M minutes")
    parser.add_argument("--iterations", type=positive, metavar="N",
                        help="stop after N learner iterations in all")
    parser.add_argument("--workers", type=positive, metavar="N",
                        help="actors (default: the processors less the learner's and one)")
    parser.add_argument("--address", metavar="RAY",
                        help="run the actors as Ray actors of the cluster at RAY ('auto', "
                        "'host:port', or 'local' for a cluster of their own on 127.0.0.1)")
    parser.add_argument("--resume", action="store_true",
                        help="go on from DIR's newest checkpoint, with DIR's settings")
    parser.add_argument("--seed", type=int, default=0, help="seed of the run (default: 0)")
    parser.add_argument("--channels", type=positive, default=32, help="network channels")
    parser.add_argument("--blocks", type=positive, default=2, help="residual blocks")
    parser.add_argument("--simulations", type=positive, default=64,
                        help="simulations of the network's search a move (default: 64)")
    parser.add_argument("--games", type=positive, default=16,
                        help="games each actor plays at once a round (default: 16)")
    parser.add_argument("--bootstrap", type=int, default=12, metavar="ROUNDS",
                        help="rounds played by the random-rollout search first (default: 12)")
    parser.add_argument("--learner-threads", type=positive, default=2,
                        help="the learner's PyTorch threads (default: 2)")
    parser.add_argument("--eval-games", type=positive, default=40,
                        help="games of each evaluation match (default: 40)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.set_defaults(run=run_train, parser=parser)

    parser = commands.add_parser(
        "plot", help="draw a training run's losses and strength",
        description="Writes DIR/loss.png and DIR/strength.png from DIR/metrics.jsonl.")
    parser.add_argument("out", metavar="DIR", help="the run's directory")
    parser.set_defaults(run=run_plot, parser=parser)
