"""Binding and conversion of arguments: the error texts, the notes, and that a call that
fails on its arguments leaves the game as it was."""

import sys

import numpy as np
import pytest

from kestrix_rl._kestrix import PyKestrix
from conftest import NEW_GAME_STATE, Boom, Index, raises_exactly

# (member, parameter name, a valid value) of every member with one parameter.
ONE_PARAMETER = [
    ("step", "action_idx", 0),
    ("observe", "agent_idx", 0),
    ("outcome", "mode", "score"),
    ("__deepcopy__", "_memo", None),
    ("__setstate__", "state", NEW_GAME_STATE),
    ("from_bytes", "data", NEW_GAME_STATE),
]
NO_PARAMETERS = ("reset", "copy", "__copy__", "__getstate__", "to_bytes", "render")


def binding_cases():
    for member, parameter, value in ONE_PARAMETER:
        name = f"PyKestrix.{member}()"
        yield (f"{member}-missing", member, (), {},
               f"{name} missing 1 required positional argument: '{parameter}'")
        yield (f"{member}-two-positional", member, (value, value), {},
               f"{name} takes 1 positional arguments but 2 were given")
        yield (f"{member}-three-positional", member, (value,) * 3, {},
               f"{name} takes 1 positional arguments but 3 were given")
        yield (f"{member}-given-twice", member, (value,), {parameter: value},
               f"{name} got multiple values for argument '{parameter}'")
        yield (f"{member}-unknown-keyword", member, (value,), {"bogus": value},
               f"{name} got an unexpected keyword argument 'bogus'")
        yield (f"{member}-only-unknown-keyword", member, (), {"bogus": value},
               f"{name} got an unexpected keyword argument 'bogus'")
        # A keyword that only starts with the parameter's name is another name.
        yield (f"{member}-keyword-with-nul", member, (), {parameter + "\x00": value},
               f"{name} got an unexpected keyword argument '{parameter}\x00'")


BINDING_CASES = list(binding_cases())


@pytest.mark.parametrize("member, args, kwargs, message", [case[1:] for case in BINDING_CASES],
                         ids=[case[0] for case in BINDING_CASES])
def test_binding_errors(opened, member, args, kwargs, message):
    before = opened.to_bytes()
    target = PyKestrix.from_bytes if member == "from_bytes" else getattr(opened, member)
    with raises_exactly(TypeError, message):
        target(*args, **kwargs)
    assert opened.to_bytes() == before


@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, "PyKestrix.__new__() takes 0 positional arguments but 1 was given"),
    ((1, 2), {}, "PyKestrix.__new__() takes 0 positional arguments but 2 were given"),
    ((), {"x": 1}, "PyKestrix.__new__() got an unexpected keyword argument 'x'"),
], ids=["one-positional", "two-positional", "keyword"])
def test_constructor_takes_no_arguments(args, kwargs, message):
    with raises_exactly(TypeError, message):
        PyKestrix(*args, **kwargs)


def test_arguments_are_bound_before_they_are_converted(opened):
    with raises_exactly(TypeError, "PyKestrix.step() got an unexpected keyword argument 'x'"):
        opened.step(-1, x=0)
    with raises_exactly(TypeError, "PyKestrix.observe() takes 1 positional arguments but 2 were given"):
        opened.observe(2**70, 0)


@pytest.mark.parametrize("member", NO_PARAMETERS)
def test_members_without_parameters_refuse_arguments(opened, member, capfd):
    before = opened.to_bytes()
    with pytest.raises(TypeError, match=rf"^PyKestrix\.{member}\(\) takes no arguments \(1 given\)$"):
        getattr(opened, member)(1)
    with pytest.raises(TypeError, match=rf"^PyKestrix\.{member}\(\) takes no keyword arguments$"):
        getattr(opened, member)(x=1)
    assert opened.to_bytes() == before
    assert capfd.readouterr().out == ""


KEYWORD_CALLS = {
    "step": (lambda g: g.step(421), lambda g: g.step(action_idx=421)),
    "observe": (lambda g: g.observe(1).observation, lambda g: g.observe(agent_idx=1).observation),
    "outcome": (lambda g: g.outcome("rank"), lambda g: g.outcome(mode="rank")),
    "__deepcopy__": (lambda g: g.__deepcopy__(None).to_bytes(),
                     lambda g: g.__deepcopy__(_memo=None).to_bytes()),
    "__setstate__": (lambda g: g.__setstate__(NEW_GAME_STATE),
                     lambda g: g.__setstate__(state=NEW_GAME_STATE)),
    "from_bytes": (lambda g: g.from_bytes(NEW_GAME_STATE).to_bytes(),
                   lambda g: PyKestrix.from_bytes(data=NEW_GAME_STATE).to_bytes()),
}


@pytest.mark.parametrize("member", KEYWORD_CALLS)
def test_parameter_by_keyword_is_the_same_call(opened, member):
    by_position, by_keyword = opened.copy(), opened.copy()
    call_by_position, call_by_keyword = KEYWORD_CALLS[member]
    assert call_by_position(by_position) == call_by_keyword(by_keyword)
    assert by_position.to_bytes() == by_keyword.to_bytes()


class IntWithOtherIndex(int):
    """An int subclass whose __index__ disagrees with its value: ints convert directly."""

    def __index__(self):
        return 5


class Outer:
    class Inner:
        pass


UINT32_TOO_LARGE = "number too large to fit in target type"


@pytest.mark.parametrize("value, exc_type, message", [
    (-1, OverflowError, None),
    (-2**70, OverflowError, None),
    (2**32, OverflowError, UINT32_TOO_LARGE),
    (2**64 - 1, OverflowError, UINT32_TOO_LARGE),
    (2**64, OverflowError, None),
    (2**100, OverflowError, None),
    (1.5, TypeError, None),
    (0.0, TypeError, None),
    ("0", TypeError, None),
    (b"\x00", TypeError, None),
    (np.float64(0), TypeError, None),
    (Index(-1), OverflowError, None),
    (Index(2**32), OverflowError, UINT32_TOO_LARGE),
    (Index("0"), TypeError, None),
    (Index(Boom("boom")), Boom, "boom"),
], ids=["minus-1", "minus-2^70", "2^32", "2^64-1", "2^64", "2^100", "float", "float-zero",
        "str", "bytes", "numpy-float", "index-minus-1", "index-2^32", "index-returns-str",
        "index-raises"])
def test_action_idx_conversion_errors(opened, value, exc_type, message):
    before = opened.to_bytes()
    with raises_exactly(exc_type, message, note="while processing 'action_idx'"):
        opened.step(value)
    assert opened.to_bytes() == before


@pytest.mark.parametrize("value, exc_type, message", [
    (-1, OverflowError, None),
    (2**64, OverflowError, None),
    (1.5, TypeError, None),
    (None, TypeError, None),
    ("1", TypeError, None),
    (Index(-3), OverflowError, None),
    (Index(Boom("boom")), Boom, "boom"),
], ids=["minus-1", "2^64", "float", "None", "str", "index-minus-3", "index-raises"])
def test_agent_idx_conversion_errors(opened, value, exc_type, message):
    before = opened.to_bytes()
    with raises_exactly(exc_type, message, note="while processing 'agent_idx'"):
        opened.observe(value)
    assert opened.to_bytes() == before


@pytest.mark.skipif(sys.maxsize < 2**32, reason="needs a 64-bit machine word")
@pytest.mark.parametrize("value", [4, 2**32, 2**64 - 1])
def test_agent_idx_takes_a_full_machine_word(opened, value):
    with raises_exactly(ValueError, f"Unknown agent {value}"):
        opened.observe(value)


@pytest.mark.parametrize("value", [
    False, 0, IntWithOtherIndex(0), Index(0), np.int64(0), np.uint32(0),
], ids=["False", "int", "int-subclass", "index", "numpy-int64", "numpy-uint32"])
def test_action_idx_accepts_integer_like_objects(value):
    game = PyKestrix()
    game.step(value)
    assert game.ply == 1


def test_int_subclass_is_read_by_value_not_through_index(game):
    game.step(0)
    assert game.observe(IntWithOtherIndex(1)).action_mask == game.observe(1).action_mask


def test_true_is_the_index_one(game):
    game.step(0)
    assert game.observe(True).observation == game.observe(1).observation
    assert game.observe(True).observation != game.observe(0).observation
    with raises_exactly(AssertionError, "Invalid action: Action index not available"):
        PyKestrix().step(True)


@pytest.mark.parametrize("value, message", [
    (1, "'int' object is not an instance of 'str'"),
    (None, "'None' is not an instance of 'str'"),
    (b"score", "'bytes' object is not an instance of 'str'"),
    (["score"], "'list' object is not an instance of 'str'"),
    (Outer.Inner(), "'Outer.Inner' object is not an instance of 'str'"),
    (PyKestrix(), "'PyKestrix' object is not an instance of 'str'"),
], ids=["int", "None", "bytes", "list", "nested-class", "game"])
def test_mode_must_be_a_str(opened, value, message):
    before = opened.to_bytes()
    with raises_exactly(TypeError, message, note="while processing 'mode'"):
        opened.outcome(value)
    assert opened.to_bytes() == before


def test_mode_that_cannot_be_encoded_raises_the_encoding_error(game):
    with raises_exactly(UnicodeEncodeError, note="while processing 'mode'"):
        game.outcome("score\ud800")


def test_mode_accepts_str_subclasses(game):
    class Mode(str):
        pass

    assert game.outcome(Mode("score")) is None
    with raises_exactly(ValueError, "Unknown reward mode Score"):
        game.outcome(Mode("Score"))


def test_memo_is_never_examined(opened):
    for memo in (None, 0, object(), "memo"):
        assert opened.__deepcopy__(memo).to_bytes() == opened.to_bytes()
