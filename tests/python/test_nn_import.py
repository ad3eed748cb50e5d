"""kestrix_rl.nn is an extra: the package never imports PyTorch, and the module names the extra
where PyTorch is missing. Each check runs in a fresh interpreter, whose modules are its own."""

import importlib.util
import subprocess
import sys

import pytest


def run(script, tmp_path):
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_package_and_its_network_inputs_import_no_torch(tmp_path):
    script = ("import sys, kestrix_rl, kestrix_rl.net_inputs\n"
              "kestrix_rl.VecKestrix, kestrix_rl.as_arrays\n"
              "print(sorted(m for m in sys.modules if m.split('.')[0] in ('torch', 'onnx')))\n")
    assert run(script, tmp_path) == "[]\n"


@pytest.mark.parametrize("missing", ["torch", "numpy"])
def test_kestrix_rl_nn_without_torch_is_an_import_error_naming_the_extra(tmp_path, missing):
    if missing == "numpy" and importlib.util.find_spec("torch") is None:
        pytest.skip("without PyTorch the error names PyTorch first")
    # A None entry in sys.modules makes that import fail as if the package were not installed.
    script = (f"import sys\nsys.modules[{missing!r}] = None\n"
              "try:\n    import kestrix_rl.nn\n"
              "except ImportError as error:\n    print(error)\n")
    expected = {"torch": "kestrix_rl.nn needs PyTorch: pip install 'kestrix_rl[torch]'\n",
                "numpy": "kestrix_rl.nn needs numpy: pip install 'kestrix_rl[torch]'\n"}
    assert run(script, tmp_path) == expected[missing]
