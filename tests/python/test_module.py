"""The module, the two type objects, their flags, docstrings and the surface of members."""

import gc
import sys
import types
import weakref

import pytest

import kestrix_rl._kestrix as kestrix
from kestrix_rl._kestrix import PyKestrix, PyObservation
from conftest import NEW_GAME_STATE, PIECE_NAMES

HEAPTYPE = 1 << 9
BASETYPE = 1 << 10
HAVE_GC = 1 << 14
IMMUTABLETYPE = 1 << 8
DISALLOW_INSTANTIATION = 1 << 7

METHODS = ("reset", "copy", "__copy__", "__deepcopy__", "__getstate__", "__setstate__",
           "to_bytes", "from_bytes", "outcome", "observe", "step", "render")
PROPERTIES = ("agents", "agent_selection", "terminations", "rewards", "scores", "is_over", "ply")
CLASS_ATTRIBUTES = ("num_actions", "action_grid_shape", "reward_modes", "piece_names")
OBSERVATION_PROPERTIES = ("observation", "corners", "blocked", "pieces", "done", "action_mask")
# Entries the interpreter itself adds to the namespace of a heap type.
INTERPRETER_ENTRIES = {"__new__", "__doc__", "__module__"}

DOCS = {
    "reset": "reset($self)\n--\n\n",
    "copy": "copy($self)\n--\n\nAn independent copy of the game.",
    "__copy__": "__copy__($self)\n--\n\n",
    "__deepcopy__": "__deepcopy__($self, _memo)\n--\n\n",
    "__getstate__": "__getstate__($self)\n--\n\nPickles the game as its `to_bytes` state.",
    "__setstate__": "__setstate__($self, state)\n--\n\n",
    "to_bytes": "to_bytes($self)\n--\n\nThe game state as bytes, restore it with `from_bytes`.",
    "from_bytes": "from_bytes(data)\n--\n\n",
    "agents": None,
    "agent_selection": None,
    "terminations": None,
    "rewards": "The score of every agent that is done, None for the others.",
    "scores": "Every agent's official score as if the game ended now.",
    "is_over": None,
    "ply": "The number of placements made so far, by all agents.",
    "outcome": "outcome($self, mode)\n--\n\n"
               "The final rewards in `mode`, one of `reward_modes`, None until the game is over.",
    "observe": "observe($self, agent_idx)\n--\n\n",
    "step": "step($self, action_idx)\n--\n\n",
    "render": "render($self)\n--\n\n",
}
OBSERVATION_DOCS = {
    "observation": "The occupied cells in (agent, row, col) order.",
    "corners": "The cells each agent's next piece can attach to, in (agent, row, col) order.",
    "blocked": "The cells each agent can never fill, in (agent, row, col) order.",
    "pieces": "The pieces each agent still has, in (agent, piece) order.",
    "done": "Whether each agent is out of moves.",
    "action_mask": "The action mask over the flattened action grid.",
}


def raw_doc(obj, name):
    """Rebuilds the raw docstring that the interpreter split into signature and text."""
    signature = getattr(obj, "__text_signature__", None)
    if signature is None:
        return obj.__doc__
    return f"{name}{signature}\n--\n\n{obj.__doc__ or ''}"


INSTANCES = {
    "game": lambda: PyKestrix(),
    "observation": lambda: PyKestrix().observe(0),
}


@pytest.fixture(params=sorted(INSTANCES))
def instance(request):
    return INSTANCES[request.param]()


def test_module_holds_only_the_two_classes_and_legal_actions():
    assert kestrix.__name__ == "kestrix_rl._kestrix"
    assert kestrix.__doc__ == ""
    assert [name for name in dir(kestrix) if not name.startswith("__")] == [
        "PyKestrix", "PyObservation", "legal_actions"]


def test_instances_use_the_registered_type_objects():
    game = PyKestrix()
    assert type(game) is kestrix.PyKestrix
    assert type(game.observe(0)) is kestrix.PyObservation
    assert type(game.copy()) is type(PyKestrix.from_bytes(game.to_bytes())) is kestrix.PyKestrix


@pytest.mark.parametrize("cls, module, name", [
    (PyKestrix, "kestrix_rl._kestrix", "PyKestrix"),
    (PyObservation, "builtins", "PyObservation"),
], ids=["PyKestrix", "PyObservation"])
def test_type_names(cls, module, name):
    assert cls.__module__ == module
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("cls, instantiable", [(PyKestrix, True), (PyObservation, False)],
                         ids=["PyKestrix", "PyObservation"])
def test_type_flags(cls, instantiable):
    flags = cls.__flags__
    assert flags & HEAPTYPE
    assert not flags & BASETYPE
    assert not flags & HAVE_GC
    assert not flags & IMMUTABLETYPE
    assert bool(flags & DISALLOW_INSTANTIATION) is not instantiable
    assert cls.__weakrefoffset__ == 0
    assert cls.__dictoffset__ == 0


@pytest.mark.parametrize("cls", [PyKestrix, PyObservation], ids=["PyKestrix", "PyObservation"])
def test_classes_refuse_subclassing(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_observation_class_cannot_be_called():
    with pytest.raises(TypeError):
        PyObservation()
    with pytest.raises(TypeError):
        PyObservation.__new__(PyObservation)


def test_instances_refuse_weak_references(instance):
    with pytest.raises(TypeError):
        weakref.ref(instance)


def test_instances_refuse_new_attributes(instance):
    with pytest.raises(AttributeError):
        instance.extra = 1
    assert not hasattr(instance, "__dict__")


def test_instances_are_not_tracked_by_the_collector(instance):
    assert not gc.is_tracked(instance)


@pytest.mark.parametrize("make", [
    PyKestrix,
    lambda: PyKestrix().copy(),
    lambda: PyKestrix.from_bytes(NEW_GAME_STATE),
    lambda: PyKestrix().observe(0),
], ids=["new", "copy", "from_bytes", "observe"])
def test_instances_hold_their_type_until_freed(make):
    cls = type(make())
    before = sys.getrefcount(cls)
    held = [make() for _ in range(10)]
    assert sys.getrefcount(cls) == before + len(held)
    del held
    assert sys.getrefcount(cls) == before


@pytest.mark.parametrize("name", PROPERTIES)
def test_game_properties_are_read_only(game, name):
    before = getattr(game, name)
    with pytest.raises(AttributeError):
        setattr(game, name, before)
    with pytest.raises(AttributeError):
        delattr(game, name)
    assert getattr(game, name) == before


@pytest.mark.parametrize("name", OBSERVATION_PROPERTIES)
def test_observation_properties_are_read_only(name):
    observation = PyKestrix().observe(0)
    with pytest.raises(AttributeError):
        setattr(observation, name, b"")


@pytest.mark.parametrize("name, value", [
    ("num_actions", 36400),
    ("action_grid_shape", (91, 20, 20)),
    ("reward_modes", ("score", "win_share", "rank")),
    ("piece_names", PIECE_NAMES),
])
def test_class_attributes(game, name, value):
    attribute = getattr(PyKestrix, name)
    assert attribute == value
    assert type(attribute) is type(value)
    if isinstance(value, tuple):
        assert [type(item) for item in attribute] == [type(item) for item in value]
    assert getattr(game, name) is attribute


def test_class_attributes_are_values_not_callables():
    with pytest.raises(TypeError):
        PyKestrix.num_actions()
    assert PyKestrix.piece_names[5] == "O"
    assert PyKestrix.piece_names[20] == "I5"


def test_class_attributes_can_be_rebound_without_affecting_games(monkeypatch):
    monkeypatch.setattr(PyKestrix, "num_actions", 1)
    monkeypatch.setattr(PyKestrix, "action_grid_shape", (1, 1, 1))
    monkeypatch.setattr(PyKestrix, "reward_modes", ())
    assert PyKestrix.num_actions == 1
    game = PyKestrix()
    assert len(game.observe(0).action_mask) == 36400
    assert game.outcome("rank") is None


def test_game_namespace_is_exactly_the_surface_in_table_order():
    namespace = [name for name in vars(PyKestrix) if name not in INTERPRETER_ENTRIES]
    assert namespace == list(METHODS + PROPERTIES + CLASS_ATTRIBUTES)
    kinds = {name: type(vars(PyKestrix)[name]) for name in namespace}
    assert {name for name, kind in kinds.items() if kind is types.MethodDescriptorType} == \
        set(METHODS) - {"from_bytes"}
    assert kinds["from_bytes"] is staticmethod
    assert all(kinds[name] is types.GetSetDescriptorType for name in PROPERTIES)


def test_observation_namespace_is_exactly_its_six_properties_in_order():
    namespace = [name for name in vars(PyObservation) if name not in INTERPRETER_ENTRIES]
    assert namespace == list(OBSERVATION_PROPERTIES)
    assert all(type(vars(PyObservation)[name]) is types.GetSetDescriptorType for name in namespace)


@pytest.mark.parametrize("name", DOCS)
def test_game_member_docstrings(name):
    assert raw_doc(getattr(PyKestrix, name), name) == DOCS[name]


@pytest.mark.parametrize("name", OBSERVATION_DOCS)
def test_observation_member_docstrings(name):
    assert raw_doc(vars(PyObservation)[name], name) == OBSERVATION_DOCS[name]


def test_class_docstrings():
    assert raw_doc(PyKestrix, "PyKestrix") == "PyKestrix()\n--\n\n"
    assert PyKestrix.__text_signature__ == "()"
    assert raw_doc(PyObservation, "PyObservation") == (
        "An observation as bytes of 0/1, cheap to wrap with `numpy.frombuffer`. Agents are in\n"
        "agent-relative order, see `Observation`.")
