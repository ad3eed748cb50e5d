"""Expert iteration: a policy-value network trained on the batched search's self-play (needs the
`torch` and `onnx` extras; Ray's actors the `ray` extra).

`train(TrainConfig(out=DIR, minutes=M))` runs the loop of `kestrix_rl.train.loop`, as
`python -m kestrix_rl train --out DIR` does: actors play self-play games, each move a search
guided by the newest network's ONNX model (`kestrix_rl.train.self_play`), a learner fits the
network to the searches' visit shares and the games' outcomes (`kestrix_rl.train.learner`),
and every iteration writes a checkpoint whose `model.onnx` plays as "net:PATH"
(`kestrix_rl.train.checkpoints`) and is evaluated against the built-in opponents. The metrics go
to `DIR/metrics.jsonl`, which `python -m kestrix_rl plot DIR` draws.

`train` imports PyTorch when it is first asked for: the actors' processes, which import this
package to play, run the network with ONNX Runtime alone.
"""

from typing import Any

from kestrix_rl.train.config import TrainConfig
from kestrix_rl.train.self_play import PlaySettings

__all__ = ["PlaySettings", "TrainConfig", "train"]


def __getattr__(name: str) -> Any:
    if name == "train":
        from kestrix_rl.train.loop import train

        return train
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
