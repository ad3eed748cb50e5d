"""The Python reading of the byte form and the board text built from it, checked against the
engine's own byte form and its render output."""

import pytest

from kestrix_rl.board import board_text, cell_owners
from kestrix_rl.state_bytes import AgentBlock, Position, read_position, write_position
from conftest import CODES, agent_cells, game_from, play_random, remaining_of


@pytest.mark.parametrize("seed, steps", [(5, 0), (5, 30), (8, None)], ids=["new", "ply-30", "over"])
def test_position_read_from_the_byte_form_is_the_games(seed, steps):
    game = play_random(seed=seed, steps=steps)
    data = game.to_bytes()
    position = read_position(data)
    assert position.current == game.agent_selection
    for agent, block in enumerate(position.agents):
        assert block.cells == agent_cells(game, agent)
        assert block.remaining == remaining_of(game, agent)
        assert block.last_piece_code in (0, *CODES)
    assert write_position(position) == data


def test_written_position_reads_back_in_the_engine():
    cells = ({(0, 0), (1, 1)}, {(0, 19)}, set(), {(19, 0), (18, 1)})
    blocks = tuple(AgentBlock(frozenset(c), 0x1FFFFF - len(c), 1 if c else 0) for c in cells)
    data = write_position(Position(blocks, current=3))
    game = game_from(cells=cells, remaining=[b.remaining for b in blocks],
                     last=[b.last_piece_code for b in blocks], current=3)
    assert data == game.to_bytes()


@pytest.mark.parametrize("game", [
    game_from(),
    game_from(cells=({(4, 7)}, {(4, 7), (0, 19)}, (), {(19, 0)})),
    play_random(seed=5, steps=40),
    play_random(seed=5),
], ids=["empty", "cell-claimed-twice", "ply-40", "over"])
def test_board_text_is_what_render_prints(game, capfd):
    capfd.readouterr()
    game.render()
    assert capfd.readouterr().out == board_text(game) + "\n"


def test_owners_in_an_agents_frame():
    game = game_from(cells=({(0, 0)}, {(0, 19)}, {(19, 19)}, {(19, 0), (18, 0)}))
    assert cell_owners(game)[18][0] == 3
    # Agent 3's frame shows board cell (row, col) at (col, 19 - row).
    turned = cell_owners(game, agent_frame=3)
    assert [turned[0][0], turned[0][19], turned[19][19], turned[19][0]] == [3, 0, 1, 2]
    assert turned[0][1] == 3
    assert sum(owner is not None for row in turned for owner in row) == 5
