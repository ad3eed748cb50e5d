from array import array
from collections.abc import Sequence
from typing import Any, final

from kestrix_rl._kestrix import PyKestrix

@final
class VecKestrix:
    """A batch of games stepped together, each waiting for a decision of its agent to move:
    finished agents are passed and ended games started again. The arrays are the batch's own,
    updated in place by every call; numpy.asarray wraps them without copying. A batch
    inherited across fork() starts worker threads of its own in the child."""

    def __new__(
        cls, num_envs: int, *, reward_mode: str = "score", threads: int = 1, seed: int | None = None
    ) -> VecKestrix: ...
    def reset(self, seed: int | None = None) -> None:
        """Starts every game anew, discarding the games in flight. A seed restarts the sequence
        of seeds that step_random draws from when it is given none."""
    def step(self, actions: Any) -> tuple[memoryview, memoryview]:
        """Plays actions[i] in game i: any buffer of num_envs integers, each an action index
        marked in that game's action_mask. Every action is checked before any is played.
        Finished agents are passed and ended games started again; returns (rewards, ended) for
        the games whose episode this step ended."""
    def step_random(self, seed: int | None = None, steps: int = 1) -> tuple[memoryview, memoryview]:
        """Plays a uniformly random legal action in every game, drawn from a stream of (seed,
        game index): the same for any number of threads. Without a seed the next seed of the
        batch's own sequence is used. With steps=K each game plays K turns in the one call, as K
        calls would with the seeds seed, seed + 1, ..., or the next K of the sequence. Returns
        (rewards, ended) as step, over the K turns: the sum of the rewards of the episodes that
        ended, and whether any did. An exception of a signal handler (KeyboardInterrupt on
        Ctrl-C) stops the call between two of its pieces of about 10 ms: the turns played stay
        played, with rewards and ended for them and the sequence past the seeds they drew, and
        the exception's note says how many every game played (in a batch whose one turn outlasts
        a piece, the first games may have played one more)."""
    def step_greedy(self, steps: int = 1) -> tuple[memoryview, memoryview]:
        """Plays the choice of the built-in greedy opponent in every game, as SeatKestrix's
        opponents play it; with steps=K, K turns in the one call. Returns (rewards, ended) and
        stops on a signal as step_random."""
    def send(self, actions: Any, ids: Any) -> None:
        """Sends game ids[k] to play actions[k], for every k, and returns at once: worker
        threads play them while the caller goes on. ids and actions are buffers of integers, as
        step takes; no game may be in flight already, and every action is checked before any
        game is sent. Until recv() returns it a game is in flight: its rows change under the
        caller, and only send, recv, reset and the views may be used."""
    def recv(self, batch_size: int | None = None) -> tuple[memoryview, memoryview, memoryview]:
        """Waits until batch_size of the games in flight (all of them by default) are played and
        returns (ids, legal_actions, legal_offsets): the games' indices, in the order the
        workers finished them, and their legal actions, the k-th's at
        legal_actions[legal_offsets[k]:legal_offsets[k + 1]]. The three are rewritten by the
        next recv. The batch's rows, rewards, ended and actions of those games are those of the
        turn they played. Once every game sent has been received the batch is as after step. An
        exception of a signal handler (KeyboardInterrupt on Ctrl-C) stops the wait within about
        10 ms, receiving no game: the games stay in flight for the next recv."""
    def get_state(self, i: int) -> bytes:
        """Game i's state as bytes, as PyKestrix.to_bytes writes it."""
    def get_states(self) -> memoryview:
        """(num_envs, 278) uint8: every game's state, row i as get_state(i) writes it; a copy,
        which later calls do not change."""
    def set_state(self, i: int, data: bytes) -> None:
        """Replaces game i by the state `data`; its finished agents are passed at once."""
    def copy_game(self, i: int) -> PyKestrix:
        """Game i as a new, independent PyKestrix."""
    def __getnewargs_ex__(self) -> tuple[tuple[int], dict[str, Any]]: ...
    def __getstate__(self) -> bytes:
        """Pickles every game and the random-step sequence as bytes."""
    def __setstate__(self, state: bytes) -> None: ...
    @property
    def num_envs(self) -> int:
        """The number of games."""
    @property
    def reward_mode(self) -> str:
        """The reward mode of `rewards`."""
    @property
    def threads(self) -> int:
        """The threads that step the games, at most one per game."""
    @property
    def planes(self) -> memoryview:
        """(num_envs, 3, 4, 20, 20) uint8: occupied, corners and blocked cells of the agent to
        move, as in PyObservation. Kept by each call only while a view of it is alive, and
        otherwise written anew when next read; its memory is taken by its first view."""
    @property
    def pieces(self) -> memoryview:
        """(num_envs, 4, 21) uint8: the pieces each agent still has, as in PyObservation."""
    @property
    def done(self) -> memoryview:
        """(num_envs, 4) uint8: whether each agent is out of moves, as in PyObservation."""
    @property
    def action_mask(self) -> memoryview:
        """(num_envs, 36400) uint8: the legal action indices of the agent to move. The batch
        keeps it only while a view of it is alive, so a policy that reads legal_actions does not
        pay for it; its memory, 36400 bytes a game, is taken by its first view."""
    @property
    def agent_selection(self) -> memoryview:
        """(num_envs,) uint8: the agent to move in each game."""
    @property
    def legal_actions(self) -> memoryview:
        """uint16: the legal action indices of every game in turn, each game's ascending; game
        i's are legal_actions[legal_offsets[i]:legal_offsets[i + 1]]. Its length changes with
        every step: read it again after each call."""
    @property
    def legal_offsets(self) -> memoryview:
        """(num_envs + 1,) int64: where each game's legal actions start in legal_actions."""
    @property
    def rewards(self) -> memoryview:
        """(num_envs, 4) float32: the final rewards of the episodes the last step ended, in
        agent order; 0 for the other games."""
    @property
    def ended(self) -> memoryview:
        """(num_envs,) bool: whether the last step ended the game's episode (the game has started
        again since)."""
    @property
    def actions(self) -> memoryview:
        """(num_envs,) uint16: the action index each game played in the last step or
        step_random, in the frame of the agent that played it, as step() takes it."""

@final
class SeatKestrix:
    """The C++ batch of single-seat games under kestrix_rl.seat's Gymnasium environments
    (KestrixSeatEnv, KestrixSeatVectorEnv); opponents= is the former name of policies=.
    The caller plays one seat of each game, the learner's, and
    the built-in opponents play the others in C++, so each step returns when the learner (or a
    seat given None) is to move again. Ended games are started again in the same step. A batch
    inherited across fork() starts worker threads of its own in the child."""

    def __new__(
        cls,
        num_envs: int,
        *,
        policies: Sequence[str | None] = ("random", "random", "random"),
        seat: int | None = None,
        reward_mode: str = "score",
        threads: int = 1,
        seed: int | None = None,
    ) -> SeatKestrix: ...
    def reset(self, seed: int | None = None) -> None:
        """Starts every game anew, the built-in moves before each learner's first played. A seed
        restarts every game's random stream, game i's from seed + i. Stopped by a signal as
        step, having started the first games anew."""
    def step(self, actions: Any, held: Any = None) -> None:
        """Plays actions[i] in game i, for its agent to move: any buffer of num_envs integers,
        each marked in that game's action_mask. Every action is checked before any is played.
        held, a buffer of num_envs bools or integers, holds the games where it is true: their
        actions are not read, and they stay as they are, rewards 0 and ended False. Then the
        batch's built-in policies move until a seat the caller plays is to move again; an
        ended game is recorded in rewards, ended, outcomes, final_seat and final_planes and
        started again. An exception of a signal handler (KeyboardInterrupt on Ctrl-C) stops the
        step between two of its pieces of about 10 ms: the first games, as many as the
        exception's note says, have been stepped, and the others are as they were, with rewards
        0 and ended False."""
    def choose(self, policy: str) -> memoryview:
        """The action that the built-in policy ('random' or 'greedy') would play for each game's
        agent to move, drawn from that game's stream: a (num_envs,) uint32 memoryview of its
        own. Stopped by a signal as step, its choices lost and the streams of the first games
        moved on. The keyword opponent= is the same argument's former name."""
    def get_state(self, i: int) -> bytes:
        """Game i's state as bytes, as PyKestrix.to_bytes writes it."""
    def save(self) -> None:
        """Keeps a copy of every game as it stands, with its random stream and its learner's
        seat, in place of the copy kept before: a caller that plays seats given None can take
        back a turn that fails half way with restore()."""
    def restore(self) -> None:
        """Puts every game back as the last save() kept it, with its random stream and its
        learner's seat, and presents it again; rewards and ended read as after a call that ended
        no episode. RuntimeError before any save()."""
    @property
    def num_envs(self) -> int:
        """The number of games."""
    @property
    def reward_mode(self) -> str:
        """The reward mode of `rewards`."""
    @property
    def threads(self) -> int:
        """The threads that step the games, at most one per game."""
    @property
    def seat(self) -> int | None:
        """The learner's fixed seat, or None where each game draws one."""
    @property
    def policies(self) -> tuple[str | None, str | None, str | None]:
        """Who plays the seats 1, 2 and 3 places after the learner's: 'random', 'greedy', or None
        for the caller."""
    @property
    def opponents(self) -> tuple[str | None, str | None, str | None]:
        """policies, by its former name."""
    @property
    def planes(self) -> memoryview:
        """(num_envs, 3, 4, 20, 20) uint8: occupied, corners and blocked cells seen by the agent
        to move, as in VecKestrix. Kept only while a view of it is alive."""
    @property
    def action_mask(self) -> memoryview:
        """(num_envs, 36400) uint8: the legal action indices of the agent to move, kept only
        while a view of it is alive."""
    @property
    def pieces(self) -> memoryview:
        """(num_envs, 4, 21) uint8: the pieces each agent still has, seen by the agent to move, as
        in VecKestrix."""
    @property
    def legal_actions(self) -> memoryview:
        """uint16: the legal action indices of every game in turn, as in VecKestrix; read it
        again after each call."""
    @property
    def legal_offsets(self) -> memoryview:
        """(num_envs + 1,) int64: where each game's legal actions start in legal_actions."""
    @property
    def agent_selection(self) -> memoryview:
        """(num_envs,) uint8: the agent to move in each game: the learner or a seat played by
        the caller."""
    @property
    def learner_seat(self) -> memoryview:
        """(num_envs,) uint8: the learner's seat in each game's current episode."""
    @property
    def rewards(self) -> memoryview:
        """(num_envs,) float32: the learner's final reward of the episodes the last call ended;
        0 for the other games."""
    @property
    def ended(self) -> memoryview:
        """(num_envs,) bool: whether the last call ended the game's episode (the game has started
        again since)."""
    @property
    def outcomes(self) -> memoryview:
        """(num_envs, 3, 4) float32: every agent's final reward of the episodes the last call
        ended, in the modes score, win_share and rank; 0 for the other games."""
    @property
    def final_seat(self) -> memoryview:
        """(num_envs,) uint8: the learner's seat in each episode the last call ended; only where
        ended."""
    @property
    def final_planes(self) -> memoryview:
        """(num_envs, 3, 4, 20, 20) uint8: the planes of the learner's last observation of each
        episode the last call ended; only where ended."""
    @property
    def final_pieces(self) -> memoryview:
        """(num_envs, 4, 21) uint8: the pieces of the learner's last observation of each episode
        the last call ended; only where ended."""

def legal_actions(game: PyKestrix, agent_idx: int) -> array[int]:
    """The action indices marked in `game.observe(agent_idx).action_mask`, ascending, as an
    `array.array` of type code "H"."""
