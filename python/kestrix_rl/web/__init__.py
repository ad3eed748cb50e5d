"""The local web app of `python -m kestrix_rl serve` (needs the `web` extra): a person plays a seat
against the built-in opponents, and saved games are played back turn by turn.

`games` holds the games in play, free of any web framework; `app` is the Starlette application
over them; `static/` the page, its style and its JavaScript modules, served as they are.
"""
