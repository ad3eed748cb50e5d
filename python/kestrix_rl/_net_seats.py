"""The network seats of `KestrixSeatVectorEnv`: a `SeatKestrix` given None at the seats that
networks play waits there as it waits at the learner's, and this plays them for all the games
at once, one run of each network a round, stepping only the games that wait at a network
(`SeatKestrix.step(actions, held)`), until every game waits at its learner.

The episodes that end on the way, in any of the batch's calls of one step, are gathered in
arrays of the names the batch's own views have (`ended`, `rewards`, `final_seat`,
`final_planes`, `final_pieces`), which the environment reads in their place. A game ends at
most once a step: its new episode goes on only until its learner is to move.
"""

from __future__ import annotations

import contextlib
from collections.abc import Iterator, Sequence
from typing import TYPE_CHECKING, Any

import numpy

from kestrix_rl import policies as built_ins
from kestrix_rl._vec import SeatKestrix
from kestrix_rl.net_inputs import inputs

if TYPE_CHECKING:
    from kestrix_rl.onnx import NetPolicy


class NetSeats:
    """Plays the seats of `batch` that the networks among `policies` (the policies of the seats
    one, two and three places after the learner's) hold."""

    def __init__(self, batch: SeatKestrix, views: Any, policies: Sequence[object]) -> None:
        self._batch, self._views = batch, views
        nets: dict[int, tuple[NetPolicy, list[int]]] = {}
        for place, policy in enumerate(policies, 1):
            if built_ins.is_net(policy):
                nets.setdefault(id(policy), (policy, []))[1].append(place)
        self._nets = list(nets.values())
        n = batch.num_envs
        self._actions = numpy.zeros(n, numpy.int64)
        self.ended = numpy.zeros(n, bool)
        self.rewards = numpy.zeros(n, numpy.float32)
        self.final_seat = numpy.zeros_like(views.final_seat)
        self.final_planes = numpy.zeros_like(views.final_planes)
        self.final_pieces = numpy.zeros_like(views.final_pieces)

    def step(self, actions: Any, held: Any) -> None:
        """The batch's step(actions, held), then the networks' moves; if a network fails, every
        game is put back as it was before the call."""
        with self._taken_back_on_failure("step()"):
            self._batch.step(actions, held)
            self._gather(first=True)
            self.play()

    def reset(self, seed: int | None) -> None:
        with self._taken_back_on_failure("reset()"):
            self._batch.reset(seed)
            self._gather(first=True)
            self.play()

    def play(self) -> None:
        """The networks' moves, a round at a time, until every game waits at its learner."""
        views = self._views
        while True:
            waiting = views.mover != views.learner
            if not waiting.any():
                return
            place = (views.mover.astype(numpy.int64) - views.learner) % 4
            for net, places in self._nets:
                rows = numpy.flatnonzero(waiting & numpy.isin(place, places))
                if len(rows):
                    try:
                        self._actions[rows] = net.choose_inputs(inputs(self._batch, rows))
                    except Exception as error:
                        error.add_note(f"raised by the opponent {net.name}")
                        raise
            self._batch.step(self._actions, ~waiting)
            self._gather(first=False)

    def _gather(self, first: bool) -> None:
        """Adds the episodes the batch's last call ended to those of this step."""
        views = self._views
        ended = views.ended
        if first:
            self.ended[:] = ended
            self.rewards[:] = views.rewards
        else:
            self.ended |= ended
            self.rewards[ended] = views.rewards[ended]
        if ended.any():
            for name in ("final_seat", "final_planes", "final_pieces"):
                getattr(self, name)[ended] = getattr(views, name)[ended]

    @contextlib.contextmanager
    def _taken_back_on_failure(self, call: str) -> Iterator[None]:
        self._batch.save()
        try:
            yield
        except BaseException as error:
            self._batch.restore()
            error.add_note(f"{call} was taken back: every game is as it was before the call")
            raise
