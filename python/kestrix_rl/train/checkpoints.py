"""Checkpoints: `OUT/checkpoints/NNNNNN/` after NNNNNN learner iterations, holding the network as
`model.onnx` (an opponent as "net:PATH" wherever one plays) and the learner's state as
`learner.pt`; the replay buffer of the newest is `OUT/replay-NNNNNN.npz`. A checkpoint is
written under a temporary name and renamed once whole, so that a run killed while writing one
resumes from the one before."""

from __future__ import annotations

import os
import re
import shutil
from typing import Any

import torch

from kestrix_rl.nn import KestrixNet, export_onnx
from kestrix_rl.onnx import MODEL_FILE
from kestrix_rl.train.learner import Learner
from kestrix_rl.train.replay import ReplayBuffer

LEARNER_FILE = "learner.pt"
NAME = re.compile(r"\d{6}")


def directory(out: str, iteration: int) -> str:
    return os.path.join(out, "checkpoints", f"{iteration:06d}")


def replay_file(out: str, iteration: int) -> str:
    return os.path.join(out, f"replay-{iteration:06d}.npz")


def latest(out: str) -> int | None:
    """The iteration of the newest whole checkpoint in `out`, None where there is none."""
    try:
        names = os.listdir(os.path.join(out, "checkpoints"))
    except FileNotFoundError:
        return None
    done = [int(n) for n in names if NAME.fullmatch(n)
            and os.path.isfile(os.path.join(directory(out, int(n)), LEARNER_FILE))]
    return max(done, default=None)


def save(out: str, iteration: int, learner: Learner, replay: ReplayBuffer | None,
         counters: dict[str, Any]) -> str:
    """Writes checkpoint `iteration` and, with `replay`, its buffer (dropping the older one);
    returns the checkpoint's directory."""
    final = directory(out, iteration)
    partial = final + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    export_onnx(learner.net, os.path.join(partial, MODEL_FILE))
    torch.save({"config": learner.net.config, "learner": learner.state(), "counters": counters},
               os.path.join(partial, LEARNER_FILE))
    if replay is not None:
        replay.save(replay_file(out, iteration))
    os.replace(partial, final)
    if replay is not None and iteration > 0:
        for name in os.listdir(out):
            if name.startswith("replay-") and name != os.path.basename(replay_file(out, iteration)):
                os.remove(os.path.join(out, name))
    return final


def load(out: str, iteration: int, lr: float, weight_decay: float
         ) -> tuple[Learner, ReplayBuffer, dict[str, Any]]:
    """The learner, the buffer and the counters of checkpoint `iteration`."""
    saved = torch.load(os.path.join(directory(out, iteration), LEARNER_FILE), weights_only=True)
    learner = Learner(KestrixNet(**saved["config"]), lr, weight_decay)
    learner.set_state(saved["learner"])
    return learner, ReplayBuffer.load(replay_file(out, iteration)), saved["counters"]
