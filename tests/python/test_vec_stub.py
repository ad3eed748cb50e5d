"""The stub _vec.pyi against the compiled batch module, as test_stub checks _kestrix.pyi: the same
classes, members and signatures, and the same docstrings once their lines are joined (the stub
wraps them, the module does not)."""

import ast
import inspect
from pathlib import Path

import pytest
from test_stub import parameters, real_members, stub_members

from kestrix_rl import _vec
from kestrix_rl._vec import SeatKestrix, VecKestrix

STUB = ast.parse((Path(__file__).resolve().parents[2] / "python" / "kestrix_rl" / "_vec.pyi")
                 .read_text())
CLASSES = {"VecKestrix": VecKestrix, "SeatKestrix": SeatKestrix}
NODES = {node.name: node for node in STUB.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}


def joined(doc):
    return " ".join((doc or "").split())


def test_stub_has_the_modules_classes_and_functions():
    assert sorted(NODES) == sorted(name for name in vars(_vec) if not name.startswith("_"))


@pytest.mark.parametrize("name", CLASSES)
def test_stub_members_signatures_and_docstrings_are_the_real_ones(name):
    cls, node = CLASSES[name], NODES[name]
    stub = [(member, kind) for member, kind, _ in stub_members(node)]
    real = real_members(cls)
    for kind in ("method", "property"):
        assert [m for m, k in stub if k == kind] == [m for m, k in real if k == kind]
    assert joined(ast.get_docstring(node)) == joined(cls.__doc__)
    for member, kind, item in stub_members(node):
        value = cls if member == "__new__" else getattr(cls, member)
        if kind == "method":
            real_params = [(p.name, p.kind.name) for p in inspect.signature(value).parameters.values()]
            assert parameters(item, kind) == real_params[member != "__new__":], member
        if member != "__new__":
            assert joined(ast.get_docstring(item)) == joined(value.__doc__), member


def test_stub_of_the_module_function_is_the_real_one():
    assert joined(ast.get_docstring(NODES["legal_actions"])) == joined(_vec.legal_actions.__doc__)
