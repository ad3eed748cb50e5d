"""The actors as Ray actors of a cluster (needs the `ray` extra), started as
`kestrix_rl.distributed` starts its workers: on a cluster of their own on 127.0.0.1 for the
address "local", or on the running cluster at "auto" or "host:port". Each round's network is put
into the object store once and read there by every actor. An actor that is lost (its process or
node dies) is restarted by Ray and its round played again, which gives the same examples."""

from __future__ import annotations

from typing import Any

import ray

from kestrix_rl import _ray_run
from kestrix_rl.train.actors import Actor, Played
from kestrix_rl.train.self_play import PlaySettings


class _Refs:
    def __init__(self, refs: list[Any]) -> None:
        self.refs = refs

    def result(self) -> list[Played]:
        return list(ray.get(self.refs))


class RayActors:
    """`count` Ray actors of one CPU each, on the cluster at `address`."""

    def __init__(self, count: int, settings: PlaySettings, seed: int, address: str) -> None:
        self.count = count
        self._connected = _ray_run.connect(None if address == "local" else address)
        remote = ray.remote(num_cpus=1, max_restarts=-1, max_task_retries=-1)(Actor)
        self.actors = [remote.remote(settings, seed, i) for i in range(count)]

    def submit(self, net: Any, round_: int) -> _Refs:
        shared = ray.put(net)
        return _Refs([actor.play.remote(shared, round_) for actor in self.actors])

    def close(self) -> None:
        for actor in self.actors:
            ray.kill(actor, no_restart=True)
        self.actors = []
        if self._connected:
            self._connected = False
            ray.shutdown()
