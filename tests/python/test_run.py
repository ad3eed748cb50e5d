"""What the tests need of the process that runs them."""

import signal
import subprocess
import sys


def test_a_child_of_the_tests_takes_sigint_as_keyboard_interrupt():
    # A shell starts a background job with SIGINT ignored, which every process under it inherits:
    # the tests that stop a child's long call with SIGINT would then wait for their time limit,
    # and leave the child running.
    child = subprocess.run(
        [sys.executable, "-c",
         "import signal; print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)"],
        capture_output=True, text=True, check=True)
    assert child.stdout == "True\n", "SIGINT is ignored in the process running the tests"
