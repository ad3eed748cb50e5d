"""`python -m kestrix_rl`: the command line."""

from kestrix_rl.cli import main

raise SystemExit(main(prog="python -m kestrix_rl"))
