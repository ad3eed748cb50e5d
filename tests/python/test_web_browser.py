"""The web app in a real browser: Debian's chromium, headless, driven by Selenium through Debian's
chromedriver (named explicitly: Selenium's own manager would try to download one). A whole game
played on the page against "greedy" and "random", its first placement by the keyboard alone and
the others by clicks, pieces turned and flipped on the way; an illegal hover shown as illegal
and its click changing nothing; the shown scores and outcome checked against the engine's; a
saved game opened and its slider moved; the same for a page of `kestrix_rl replay`. Screenshots
are written to build/artifacts/. Skipped, saying why, only where no browser is installed."""

import json
import os
import signal
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest
from kestrix_rl._kestrix import PyKestrix
from kestrix_rl.catalogue import orientations
from kestrix_rl.cli import main
from kestrix_rl.match import match
from kestrix_rl.replays import Replay, frames, play, unturned

CHROMIUM = Path("/usr/bin/chromium")
CHROMEDRIVER = Path("/usr/bin/chromedriver")
ARTIFACTS = Path(__file__).resolve().parents[2] / "build" / "artifacts"
SEAT = 1

missing = [str(p) for p in (CHROMIUM, CHROMEDRIVER) if not p.exists()]
if missing:
    pytest.skip(f"no browser to test the web app in: {', '.join(missing)} not installed "
                "(apt-get install chromium chromium-driver)", allow_module_level=True)
pytest.importorskip("starlette")
pytest.importorskip("uvicorn")
webdriver = pytest.importorskip("selenium.webdriver")

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

pytestmark = pytest.mark.timeout(240)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """The app on a free loopback port, stopped by its own PID."""
    child = subprocess.Popen([sys.executable, "-m", "kestrix_rl", "serve", "--port", "0"],
                             cwd=tmp_path_factory.mktemp("serve"), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        line = child.stdout.readline()
        assert line.startswith("kestrix_rl web app at http://127.0.0.1:"), child.stderr.read()
        yield line.split()[4]
    finally:
        child.send_signal(signal.SIGINT)
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.kill(child.pid, signal.SIGKILL)
            child.wait()


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = str(CHROMIUM)
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1100", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-component-update"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = webdriver.ChromeService(executable_path=str(CHROMEDRIVER))
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_page_load_timeout(30)
    try:
        yield driver
    finally:
        driver.quit()


def api(server, path):
    with urllib.request.urlopen(server + path.lstrip("/"), timeout=30) as response:
        return json.load(response)


def settled(driver):
    """Waits until the page awaits the person or the game is over; returns which."""
    turn = driver.find_element(By.ID, "turn")
    WebDriverWait(driver, 60, 0.02).until(
        lambda _: turn.get_attribute("data-busy") == "no"
        and turn.get_attribute("data-waiting") in ("you", "nobody"))
    return turn.get_attribute("data-waiting")


def drawn_cell(action):
    """The (row, col) drawn on the fixed board of the first cell of the person's `action`, and
    its orientation."""
    index, square = divmod(action, 400)
    top, left = divmod(square, 20)
    row, col = orientations()[index].cells[0]
    return unturned(SEAT, top + row, left + col), index


def cell(driver, row, col):
    return driver.find_element(By.CSS_SELECTOR, f'#board rect[data-row="{row}"][data-col="{col}"]')


def orientation(driver):
    return int(driver.find_element(By.ID, "board").get_attribute("data-orientation"))


def turn_to(driver, wanted, turn, flip):
    """Turns and flips the chosen piece until its orientation is `wanted`; how many presses."""
    presses = 0
    for _ in range(2):
        for _ in range(4):
            if orientation(driver) == wanted:
                return presses
            turn()
            presses += 1
        flip()
        presses += 1
    assert orientation(driver) == wanted
    return presses


def test_a_whole_game_in_the_browser(server, browser, tmp_path):
    browser.get(f"{server}?seat={SEAT}&frame=fixed&pause=0&opponents=greedy,random,greedy")
    assert settled(browser) == "you"
    game_id = browser.find_element(By.ID, "turn").get_attribute("data-game")
    view = api(server, f"/api/games/{game_id}")
    board = browser.find_element(By.ID, "board")

    # An illegal hover: the first placement must cover the start corner, (0, 19) here.
    ActionChains(browser).move_to_element(cell(browser, 10, 10)).perform()
    hover = browser.find_element(By.ID, "hover")
    assert hover.get_attribute("data-legal") == "false"
    assert "illegal" in cell(browser, 10, 10).get_attribute("class")
    cell(browser, 10, 10).click()
    assert "not a legal placement" in browser.find_element(By.ID, "message").text
    assert api(server, f"/api/games/{game_id}")["state"] == view["state"]

    # The first placement by the keyboard alone: choose the piece, turn it, move, place.
    pick = sorted(view["legal"])[len(view["legal"]) // 2]
    (row, col), index = drawn_cell(pick)
    browser.execute_script("arguments[0].focus()", board)
    piece = orientations()[index].piece
    for _ in range(21):
        pressed = browser.find_element(By.CSS_SELECTOR, '.piece[aria-pressed="true"]')
        if pressed.get_attribute("data-piece") == piece:
            break
        board.send_keys("]")
    turn_to(browser, index, lambda: board.send_keys("r"), lambda: board.send_keys("f"))
    board.send_keys(*([Keys.ARROW_DOWN] * row + [Keys.ARROW_RIGHT] * col))
    assert browser.find_element(By.ID, "hover").get_attribute("data-legal") == "true"
    board.send_keys(Keys.ENTER)

    # The rest by the mouse, the pieces turned with the buttons.
    presses, shot = 0, None
    while settled(browser) == "you":
        view = api(server, f"/api/games/{game_id}")
        pick = view["legal"][(7 * view["moves"]) % len(view["legal"])]
        (row, col), index = drawn_cell(pick)
        browser.find_element(
            By.CSS_SELECTOR, f'.piece[data-piece="{orientations()[index].piece}"]').click()
        presses += turn_to(browser, index, browser.find_element(By.ID, "rotate").click,
                           browser.find_element(By.ID, "flip").click)
        target = cell(browser, row, col)
        if shot is None and view["moves"] >= 24:
            # Midway: the search's hint, and the picture of the page for the documentation.
            browser.find_element(By.ID, "hint").click()
            WebDriverWait(browser, 30).until(
                lambda d: len(d.find_elements(By.CSS_SELECTOR, "#hint-list li")) == 3)
            assert browser.find_elements(By.CSS_SELECTOR, "#board rect.hint")
            shot = ARTIFACTS / "web-play.png"
        ActionChains(browser).move_to_element(target).perform()
        assert browser.find_element(By.ID, "hover").get_attribute("data-legal") == "true"
        assert "legal" in target.get_attribute("class").split()
        if shot is not None and not shot.exists():
            shot.parent.mkdir(parents=True, exist_ok=True)
            browser.save_screenshot(str(shot))
        target.click()
    assert presses > 0

    record = api(server, f"/api/games/{game_id}/record")
    game = PyKestrix()
    for action in record["actions"]:
        play(game, action)
    assert game.is_over
    for seat in range(4):
        assert int(browser.find_element(By.ID, f"score-{seat}").text) == game.scores[seat]
        for mode in PyKestrix.reward_modes:
            shown = browser.find_element(By.ID, f"outcome-{mode}-{seat}").text
            assert float(shown) == pytest.approx(game.outcome(mode)[seat], abs=1e-3)
    assert "game over" in browser.find_element(By.ID, "turn").text
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    browser.save_screenshot(str(ARTIFACTS / "web-game.png"))


def test_the_opponents_move_one_by_one_with_a_pause(server, browser):
    # Seat 2 on the board drawn in its own frame: the action's cells are where they are drawn.
    browser.get(f"{server}?seat=2&frame=mine&pause=300&opponents=greedy,greedy,greedy")
    settled(browser)
    game_id = browser.find_element(By.ID, "turn").get_attribute("data-game")
    action = api(server, f"/api/games/{game_id}")["legal"][0]
    row, col = divmod(action % 400, 20)
    first = orientations()[action // 400]
    browser.find_element(By.CSS_SELECTOR, f'.piece[data-piece="{first.piece}"]').click()
    turn_to(browser, action // 400, browser.find_element(By.ID, "rotate").click,
            browser.find_element(By.ID, "flip").click)
    target = cell(browser, row + first.cells[0][0], col + first.cells[0][1])
    ActionChains(browser).move_to_element(target).perform()
    assert browser.find_element(By.ID, "hover").get_attribute("data-legal") == "true"
    target.click()
    # Each opponent is shown to move for the pause before its placement is drawn.
    seen = []
    turn = browser.find_element(By.ID, "turn")
    while turn.get_attribute("data-waiting") != "you" or turn.get_attribute("data-busy") != "no":
        text = turn.text
        if not seen or seen[-1] != text:
            seen.append(text)
    movers = [t.split(" ")[0] for t in seen if t.endswith("to move")]
    assert movers == ["green", "blue", "yellow"]
    view = api(server, f"/api/games/{game_id}")
    assert view["moves"] == 6 and view["waiting_for"] == "you"  # two before yours, three after


def covered_cells(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#replay-view rect.cell')]"
        ".filter(r => r.dataset.seat !== '-1').length")


def check_replay(driver, replay):
    """Moves the shown replay's slider and steps, checking the board and scores each time."""
    shown = frames(replay)
    slider = driver.find_element(By.ID, "replay-slider")
    assert int(slider.get_attribute("max")) == len(replay.actions)
    assert covered_cells(driver) == 0
    slider.send_keys(*([Keys.ARROW_RIGHT] * 10))
    assert driver.find_element(By.ID, "replay-turn").text.startswith("turn 10 of ")
    cells = sum(cell >= 0 for row in shown[10]["board"] for cell in row)
    assert covered_cells(driver) == cells
    driver.find_element(By.ID, "replay-last").click()
    driver.find_element(By.ID, "replay-back").click()
    k = len(replay.actions) - 1
    assert driver.find_element(By.ID, "replay-turn").text.startswith(f"turn {k} of ")
    driver.find_element(By.ID, "replay-next").click()
    scores = [int(driver.find_element(By.CSS_SELECTOR, f"#replay-scores #score-{s}").text)
              for s in range(4)]
    assert scores == shown[-1]["scores"]
    left = [int(driver.find_element(By.CSS_SELECTOR, f"#replay-scores #left-{s}").text)
            for s in range(4)]
    assert left == shown[-1]["pieces_left"]


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    games: list[Replay] = []
    match(["greedy", "random"], games=2, seed=5, record=games.append)
    path = tmp_path_factory.mktemp("replays") / "games.jsonl"
    path.write_text("".join(g.to_json() + "\n" for g in games))
    return path, games


def test_a_replay_in_the_app(server, browser, saved):
    path, games = saved
    browser.get(server)
    settled(browser)
    browser.find_element(By.ID, "replay-file").send_keys(str(path))
    game = browser.find_element(By.ID, "replay-game")
    game.clear()
    game.send_keys("1")
    browser.find_element(By.ID, "replay-open").click()
    WebDriverWait(browser, 30).until(lambda d: d.find_elements(By.ID, "replay-slider"))
    check_replay(browser, games[1])
    browser.execute_script("document.getElementById('replay').scrollIntoView()")
    browser.save_screenshot(str(ARTIFACTS / "web-replay.png"))


def test_a_replay_page_alone(browser, saved, tmp_path):
    path, games = saved
    page = tmp_path / "game.html"
    assert main(["replay", str(path), "--game", "0", "-o", str(page)]) == 0
    browser.get(page.as_uri())
    WebDriverWait(browser, 30).until(lambda d: d.find_elements(By.ID, "replay-slider"))
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    check_replay(browser, games[0])
