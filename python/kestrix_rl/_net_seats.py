"""The network seats of `KestrixSeatVectorEnv`: a `SeatKestrix` given None at the seats that
networks play waits there as it waits at the learner's, and this plays them for all the games
at once, one run of each network (or one search of each network search) a round, stepping only
the games that wait at a network (`SeatKestrix.step(actions, held)`), until every game waits at
its learner.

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

from kestrix_rl._kestrix import PyKestrix
from kestrix_rl._vec import SeatKestrix
from kestrix_rl.net_inputs import inputs
from kestrix_rl.search import Mcts

if TYPE_CHECKING:
    from kestrix_rl.league import League


class NetSeats:
    """Plays the seats of `batch` that the networks and network searches among `policies` (the
    policies of the seats one, two and three places after the learner's) hold; with `league`,
    each game's three seats hold networks it draws for each of the game's episodes."""

    def __init__(self, batch: SeatKestrix, views: Any, policies: Sequence[object],
                 league: League | None = None) -> None:
        self._batch, self._views, self._league = batch, views, league
        n = batch.num_envs
        # _held[i, p]: the key in _players of the policy of game i's seat p + 1 places after
        # its learner's; -1 where the batch plays that seat.
        self._held = numpy.full((n, 3), -1, numpy.int64)
        self._players: dict[int, Any] = {}
        self._keys: dict[int, int] = {}
        self._next_key = 0
        if league is None:
            for place, policy in enumerate(policies):
                if not isinstance(policy, str):
                    self._held[:, place] = self._key(policy)
        else:
            self._draw(numpy.arange(n))
        self._actions = numpy.zeros(n, numpy.int64)
        self.ended = numpy.zeros(n, bool)
        self.rewards = numpy.zeros(n, numpy.float32)
        self.final_seat = numpy.zeros_like(views.final_seat)
        self.final_planes = numpy.zeros_like(views.final_planes)
        self.final_pieces = numpy.zeros_like(views.final_pieces)

    def _key(self, policy: object) -> int:
        key = self._keys.get(id(policy))
        if key is None:
            key = self._keys[id(policy)] = self._next_key
            self._players[key] = policy
            self._next_key += 1
        return key

    def _draw(self, rows: Any) -> None:
        """New networks from the league at the seats of games `rows`; the players no seat holds
        any more are let go."""
        assert self._league is not None
        drawn = self._league.draw(3 * len(rows))
        self._held[rows] = numpy.array([self._key(p) for p in drawn]).reshape(len(rows), 3)
        kept = set(numpy.unique(self._held).tolist())
        for key in [k for k in self._players if k not in kept]:
            del self._keys[id(self._players.pop(key))]

    def step(self, actions: Any, held: Any) -> None:
        """The batch's step(actions, held), then the networks' moves; if a network fails, every
        game is put back as it was before the call."""
        with self._taken_back_on_failure("step()"):
            self._batch.step(actions, held)
            self._gather(first=True)
            self.play()

    def reset(self, seed: int | None) -> None:
        """The batch's reset(seed), the searches (and the league) reseeded with `seed`, new
        draws of the league for every game, then the networks' moves."""
        with self._taken_back_on_failure("reset()"):
            self._batch.reset(seed)
            if seed is not None:
                for policy in self._players.values():
                    if isinstance(policy, Mcts):
                        policy.reseed(seed)
                if self._league is not None:
                    self._league.reseed(seed)
            if self._league is not None:
                self._draw(numpy.arange(self._batch.num_envs))
            self._gather(first=True)
            self.play()

    def play(self) -> None:
        """The networks' moves, a round at a time, until every game waits at its learner."""
        views = self._views
        while True:
            waiting = views.mover != views.learner
            if not waiting.any():
                return
            rows = numpy.flatnonzero(waiting)
            place = (views.mover[rows].astype(numpy.int64) - views.learner[rows]) % 4
            keys = self._held[rows, place - 1]
            for key in numpy.unique(keys).tolist():
                chosen = rows[keys == key]
                policy = self._players[key]
                try:
                    self._actions[chosen] = self._choose(policy, chosen)
                except Exception as error:
                    error.add_note(f"raised by the opponent {policy.name}")
                    raise
            self._batch.step(self._actions, ~waiting)
            self._gather(first=False)

    def _choose(self, policy: Any, rows: Any) -> Any:
        """The moves of `policy` in the games `rows`: a network's in one run, a search's in one
        search of all their positions."""
        if isinstance(policy, Mcts):
            return policy.choose([PyKestrix.from_bytes(self._batch.get_state(int(i)))
                                  for i in rows])
        return policy.choose_inputs(inputs(self._batch, rows))

    def _gather(self, first: bool) -> None:
        """Adds the episodes the batch's last call ended to those of this step, and draws the
        next episodes' opponents from the league."""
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
            if self._league is not None:
                self._draw(numpy.flatnonzero(ended))

    @contextlib.contextmanager
    def _taken_back_on_failure(self, call: str) -> Iterator[None]:
        self._batch.save()
        # A search's choices follow from nothing but its attributes: its seed and calls so far.
        kept = (self._held.copy(), dict(self._players), dict(self._keys),
                [(p, dict(vars(p))) for p in self._players.values() if isinstance(p, Mcts)],
                None if self._league is None else self._league.state())
        try:
            yield
        except BaseException as error:
            self._batch.restore()
            held, self._players, self._keys, searches, league = kept
            self._held[:] = held
            for search, attributes in searches:
                vars(search).update(attributes)
            if self._league is not None:
                self._league.set_state(league)
            error.add_note(f"{call} was taken back: every game is as it was before the call")
            raise
