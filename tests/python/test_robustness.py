"""Hostile arguments for every member of PyKestrix and PyObservation.

Each case states only the argument; what must happen is worked out here from the argument rules,
independently of the binding: conversions that must fail give the exact exception type (and
text, where the rules fix it) with the note naming the parameter, and conversions that succeed
must behave exactly as the same call with the plain value they convert to. Either way a game that
the call did not legitimately change keeps its byte form."""

import operator

import pytest

from kestrix_rl._kestrix import PyKestrix, PyObservation
from conftest import NEW_GAME_STATE, Boom, Index, raises_exactly

GETTERS = ("observation", "corners", "blocked", "pieces", "done", "action_mask")
PROPERTIES = ("agents", "agent_selection", "terminations", "rewards", "scores", "is_over", "ply")
NO_PARAMETERS = ("reset", "copy", "__copy__", "__getstate__", "to_bytes", "render")
TOO_LARGE = "number too large to fit in target type"


class NoteRefused(Exception):
    """An exception that cannot take a note: the note is dropped, the exception still raised."""

    def add_note(self, note):
        raise RuntimeError("no notes here")


class IntSub(int):
    """Read by its int value: an int converts directly, its __index__ is never asked."""

    def __index__(self):
        raise AssertionError("__index__ of an int subclass was called")


class StrSub(str):
    def __eq__(self, other):
        raise AssertionError("a str argument was compared through __eq__")

    __hash__ = str.__hash__


class BytesSub(bytes):
    pass


# A state in which agent 0 is to move and every agent holds a piece on its corner.
OPENED = PyKestrix()
for _ in range(4):
    OPENED.step(0)
OPENED_STATE = OPENED.to_bytes()
LEGAL_SLOT = 1 * 400 + 1 * 20 + 1  # I2 lying flat at (1, 1): touches (0, 0) at a corner only

HOSTILE = {
    "None": None,
    "True": True,
    "False": False,
    "float": 1.0,
    "nan": float("nan"),
    "inf": float("inf"),
    "complex": 1j,
    "minus-1": -1,
    "2^32-1": 2**32 - 1,
    "2^32": 2**32,
    "2^64-1": 2**64 - 1,
    "2^64": 2**64,
    "2^200": 2**200,
    "minus-2^200": -(2**200),
    "zero": 0,
    "legal-slot": LEGAL_SLOT,
    "int-subclass-legal-slot": IntSub(LEGAL_SLOT),
    "int-subclass-4": IntSub(4),
    "int-subclass-minus-1": IntSub(-1),
    "index-3": Index(3),
    "index-legal-slot": Index(LEGAL_SLOT),
    "index-huge": Index(2**100),
    "index-2^40": Index(2**40),
    "index-negative": Index(-5),
    "index-returns-str": Index("3"),
    "index-returns-float": Index(3.0),
    "index-raises": Index(Boom("from __index__")),
    "index-raises-no-note": Index(NoteRefused("refuses notes")),
    "index-raises-base-exception": Index(KeyboardInterrupt("interrupt")),
    "str": "score",
    "str-unknown-mode": "Score",
    "str-mode-with-nul": "score\x00",
    "str-digits": "1",
    "str-surrogate": "rank\ud800",
    "str-subclass-mode": StrSub("win_share"),
    "str-subclass-unknown": StrSub("scores"),
    "bytes-state": NEW_GAME_STATE,
    "bytes-opened-state": OPENED_STATE,
    "bytes-empty": b"",
    "bytes-short": NEW_GAME_STATE[:-1],
    "bytes-long": NEW_GAME_STATE + b"\x00",
    "bytes-subclass-state": BytesSub(OPENED_STATE),
    "bytes-subclass-bad": BytesSub(b"\x02" + NEW_GAME_STATE[1:]),
    "bytearray-state": bytearray(NEW_GAME_STATE),
    "memoryview-state": memoryview(NEW_GAME_STATE),
    "list": [0],
    "tuple": (0,),
    "object": object(),
    "type": int,
    "game": OPENED,
}


class Raises:
    """A conversion that must fail: the exception type and, when the rules fix it, its text."""

    def __init__(self, exc_type, text=None):
        self.exc_type, self.text = exc_type, text


def cast_error(value, target):
    if value is None:
        return Raises(TypeError, f"'None' is not an instance of '{target}'")
    name = type(value).__qualname__
    return Raises(TypeError, f"'{name}' object is not an instance of '{target}'")


def as_unsigned(value, bits):
    """An int is read by value; anything else goes through the index protocol, whose errors
    are the interpreter's own (computed here by operator.index)."""
    if isinstance(value, int):
        value = int.__int__(value)
    else:
        try:
            value = operator.index(value)
        except BaseException as error:  # the index protocol may raise anything
            return Raises(type(error), str(error))
    if value < 0 or value >= 2**64:
        return Raises(OverflowError)
    if value >= 2**bits:
        return Raises(OverflowError, TOO_LARGE)
    return value


def as_text(value):
    if not isinstance(value, str):
        return cast_error(value, "str")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return Raises(UnicodeEncodeError)
    return str.__str__(value)


def as_bytes(value):
    return bytes(value) if isinstance(value, bytes) else cast_error(value, "bytes")


# (member, parameter, conversion): how each one-parameter member reads its argument.
PARAMETERS = {
    "step": ("action_idx", lambda v: None if v is None else as_unsigned(v, 32)),
    "observe": ("agent_idx", lambda v: as_unsigned(v, 64)),
    "outcome": ("mode", as_text),
    "__deepcopy__": ("_memo", lambda v: v),
    "__setstate__": ("state", as_bytes),
    "from_bytes": ("data", as_bytes),
}


def summary(result):
    """A comparable picture of what a call returned."""
    if isinstance(result, PyKestrix):
        return ("game", result.to_bytes())
    if isinstance(result, PyObservation):
        return ("observation",) + tuple(getattr(result, name) for name in GETTERS)
    return ("value", result)


def outcome_of(call):
    try:
        return summary(call())
    except BaseException as error:  # the call under test may raise anything
        return ("raised", type(error), str(error), getattr(error, "__notes__", None))


def hostile_cases():
    for member in PARAMETERS:
        for name in HOSTILE:
            for how in ("positional", "keyword"):
                yield pytest.param(member, HOSTILE[name], how, id=f"{member}-{name}-{how}")


@pytest.mark.parametrize("member, value, how", list(hostile_cases()))
def test_hostile_argument(member, value, how):
    game = PyKestrix.from_bytes(OPENED_STATE)
    parameter, convert = PARAMETERS[member]

    def call(target, argument):
        method = getattr(target, member)
        return method(**{parameter: argument}) if how == "keyword" else method(argument)

    expected = convert(value)
    if isinstance(expected, Raises):
        with raises_exactly(expected.exc_type, expected.text,
                            note=None if expected.exc_type is NoteRefused
                            else f"while processing '{parameter}'"):
            call(game, value)
        assert game.to_bytes() == OPENED_STATE
        return
    reference = PyKestrix.from_bytes(OPENED_STATE)
    want = outcome_of(lambda: call(reference, expected))
    assert outcome_of(lambda: call(game, value)) == want
    assert game.to_bytes() == reference.to_bytes()
    if want[0] == "raised":
        assert game.to_bytes() == OPENED_STATE


# Binding comes before conversion: arguments that would blow up when converted are never looked
# at when the call has the wrong shape.
ALARM = Index(AssertionError("an argument was converted before the call was bound"))


def shape_cases():
    for member, (parameter, _) in PARAMETERS.items():
        name = f"PyKestrix.{member}()"
        shapes = [
            ("two-positional", (ALARM, ALARM), {},
             f"{name} takes 1 positional arguments but 2 were given"),
            ("five-positional", (ALARM,) * 5, {},
             f"{name} takes 1 positional arguments but 5 were given"),
            ("unknown-keyword", (), {"bogus": ALARM},
             f"{name} got an unexpected keyword argument 'bogus'"),
            ("unknown-keyword-after-positional", (ALARM,), {"bogus": ALARM},
             f"{name} got an unexpected keyword argument 'bogus'"),
            ("keyword-in-capitals", (), {parameter.upper(): ALARM},
             f"{name} got an unexpected keyword argument '{parameter.upper()}'"),
            ("given-twice", (ALARM,), {parameter: ALARM},
             f"{name} got multiple values for argument '{parameter}'"),
        ]
        for label, args, kwargs, message in shapes:
            yield pytest.param(member, args, kwargs, message, id=f"{member}-{label}")


@pytest.mark.parametrize("member, args, kwargs, message", list(shape_cases()))
def test_wrong_shape_is_refused_before_conversion(member, args, kwargs, message):
    game = PyKestrix.from_bytes(OPENED_STATE)
    with raises_exactly(TypeError, message):
        getattr(game, member)(*args, **kwargs)
    assert game.to_bytes() == OPENED_STATE


@pytest.mark.parametrize("member", PARAMETERS)
def test_keyword_name_may_be_a_str_subclass(member):
    parameter, _ = PARAMETERS[member]
    value = {"step": LEGAL_SLOT, "observe": 2, "outcome": "rank", "__deepcopy__": None,
             "__setstate__": NEW_GAME_STATE, "from_bytes": NEW_GAME_STATE}[member]
    game, reference = PyKestrix.from_bytes(OPENED_STATE), PyKestrix.from_bytes(OPENED_STATE)
    got = outcome_of(lambda: getattr(game, member)(**{StrSub(parameter): value}))
    assert got == outcome_of(lambda: getattr(reference, member)(value))
    assert game.to_bytes() == reference.to_bytes()


@pytest.mark.parametrize("cls", [int, object, PyObservation, type], ids=lambda c: c.__name__)
def test_constructor_refuses_a_foreign_class(cls):
    with pytest.raises(TypeError):
        PyKestrix.__new__(cls)


def test_observation_cannot_be_made_from_python():
    for args in ((), (OPENED,), (NEW_GAME_STATE,)):
        with pytest.raises(TypeError):
            PyObservation(*args)


FOREIGN_SELVES = {"None": None, "int": 7, "bytes": NEW_GAME_STATE, "observation": OPENED.observe(0)}
# A valid argument for each instance method, so that only the object it is called on is wrong.
VALID_ARGUMENTS = {"step": (0,), "observe": (0,), "outcome": ("score",), "__deepcopy__": (None,),
                   "__setstate__": (NEW_GAME_STATE,), **{m: () for m in NO_PARAMETERS}}


@pytest.mark.parametrize("member", VALID_ARGUMENTS)
@pytest.mark.parametrize("self_name", FOREIGN_SELVES)
def test_methods_refuse_a_foreign_self(member, self_name, capfd):
    with pytest.raises(TypeError):
        getattr(PyKestrix, member)(FOREIGN_SELVES[self_name], *VALID_ARGUMENTS[member])
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("cls, prop", [
    *[pytest.param(PyKestrix, p, id=f"PyKestrix.{p}") for p in PROPERTIES],
    *[pytest.param(PyObservation, g, id=f"PyObservation.{g}") for g in GETTERS],
])
def test_properties_refuse_a_foreign_object_and_every_assignment(cls, prop):
    descriptor = cls.__dict__[prop]
    other = OPENED.observe(0) if cls is PyKestrix else OPENED
    with pytest.raises(TypeError):
        descriptor.__get__(other, type(other))
    instance = PyKestrix.from_bytes(OPENED_STATE)
    target = instance if cls is PyKestrix else instance.observe(1)
    before = getattr(target, prop)
    for value in (None, 0, Index(Boom("never called")), NEW_GAME_STATE):
        with pytest.raises(AttributeError):
            setattr(target, prop, value)
    with pytest.raises(AttributeError):
        delattr(target, prop)
    assert getattr(target, prop) == before
    assert instance.to_bytes() == OPENED_STATE
