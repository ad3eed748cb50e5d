"""The stub _kestrix.pyi against the compiled module: the same classes, members and functions, in
the same order, with the signatures of their `__text_signature__`, the same docstrings, and annotations
that the values have."""

import ast
import inspect
import typing
from pathlib import Path

import pytest

from kestrix_rl import _kestrix
from kestrix_rl._kestrix import PyKestrix, PyObservation

STUB = Path(__file__).resolve().parents[2] / "python" / "kestrix_rl" / "_kestrix.pyi"
CLASSES = {"PyKestrix": PyKestrix, "PyObservation": PyObservation}
FUNCTIONS = {"legal_actions": _kestrix.legal_actions}


def stub_nodes(node_type):
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, node_type)}


def stub_classes():
    return stub_nodes(ast.ClassDef)


def stub_members(node):
    """(name, kind, ast node) of each member of a stub class, in the order written."""
    members = []
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            decorators = {d.id for d in item.decorator_list if isinstance(d, ast.Name)}
            kind = ("property" if "property" in decorators
                    else "static" if "staticmethod" in decorators else "method")
            members.append((item.name, kind, item))
        elif isinstance(item, ast.AnnAssign):
            members.append((item.target.id, "class attribute", item))
    return members


def real_kind(value):
    if isinstance(value, staticmethod):
        return "static"
    if inspect.isgetsetdescriptor(value):
        return "property"
    if callable(value):
        return "method"
    return "class attribute"


def real_members(cls):
    return [(name, real_kind(value)) for name, value in vars(cls).items()
            if name not in ("__doc__", "__module__")]


def test_stub_has_the_modules_classes_and_functions_in_order():
    public = [name for name in vars(_kestrix) if not name.startswith("_")]
    classes = [name for name in public if isinstance(getattr(_kestrix, name), type)]
    functions = [name for name in public if name not in classes]
    assert list(stub_classes()) == classes == list(CLASSES)
    assert list(stub_nodes(ast.FunctionDef)) == functions == list(FUNCTIONS)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_stub_functions_have_the_text_signature_and_docstring(name):
    node = stub_nodes(ast.FunctionDef)[name]
    real = inspect.signature(FUNCTIONS[name])
    assert parameters(node, "static") == [(p.name, p.kind.name) for p in real.parameters.values()]
    assert ast.get_docstring(node) == FUNCTIONS[name].__doc__


@pytest.mark.parametrize("name", CLASSES)
def test_stub_members_are_the_real_ones_in_order(name):
    stub = [(member, kind) for member, kind, _ in stub_members(stub_classes()[name])]
    real = real_members(CLASSES[name])
    assert sorted(stub) == sorted(real)
    # The type's dictionary holds the methods, then the properties, then the class attributes,
    # each group in the order of definition; the stub interleaves them as the surface is listed.
    for kind in ("method", "static", "property", "class attribute"):
        assert [m for m, k in stub if k == kind] == [m for m, k in real if k == kind]


def parameters(function, kind):
    """(name, kind) of the parameters of a stub function, without the self or cls of a method."""
    args = function.args
    named = [(a.arg, "POSITIONAL_OR_KEYWORD") for a in args.posonlyargs + args.args]
    named += [(a.arg, "KEYWORD_ONLY") for a in args.kwonlyargs]
    return named if kind == "static" else named[1:]


@pytest.mark.parametrize("name", CLASSES)
def test_stub_signatures_are_the_text_signatures(name):
    cls = CLASSES[name]
    for member, kind, node in stub_members(stub_classes()[name]):
        if kind not in ("method", "static"):
            continue
        # The constructor's text signature is the class's own.
        real = inspect.signature(cls if member == "__new__" else getattr(cls, member))
        real_params = [(p.name, p.kind.name) for p in real.parameters.values()]
        if kind == "method" and member != "__new__":
            assert real_params[0] == ("self", "POSITIONAL_ONLY"), member
            real_params = real_params[1:]
        assert parameters(node, kind) == real_params, member


@pytest.mark.parametrize("name", CLASSES)
def test_stub_docstrings_are_the_real_ones(name):
    cls = CLASSES[name]
    node = stub_classes()[name]
    assert (ast.get_docstring(node) or "") == cls.__doc__
    for member, kind, item in stub_members(node):
        # The constructor is documented by the class; class attributes carry no docstring.
        if member != "__new__" and kind != "class attribute":
            assert ast.get_docstring(item) == getattr(cls, member).__doc__, member


def annotated_type(annotation):
    """The runtime type an annotation promises: list for list[int], int for ClassVar[int]."""
    hint = eval(annotation, {**vars(typing), **CLASSES})
    if typing.get_origin(hint) is typing.ClassVar:
        hint = typing.get_args(hint)[0]
    return typing.get_origin(hint) or hint


def test_stub_annotations_of_values_fit_the_values():
    game = PyKestrix()
    owners = {"PyKestrix": game, "PyObservation": game.observe(0)}
    for name, node in stub_classes().items():
        for member, kind, item in stub_members(node):
            if kind == "property":
                annotation = ast.unparse(item.returns)
            elif kind == "class attribute":
                annotation = ast.unparse(item.annotation)
            else:
                continue
            value = getattr(owners[name], member)
            assert isinstance(value, annotated_type(annotation)), member
