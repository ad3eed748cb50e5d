"""The web app's figures, in Debian's headless chromium through Selenium as the browser test
drives it: the time from a click on a legal placement to the page showing the three opponents'
replies (no pause between them) with "greedy" and "mcts:200" opponents; the page's load time,
from navigation to the first game shown; the size of a replay file of one whole game.

    python bench/web_bench.py [--moves N] [--loads N]

Needs the `web` and `test` extras and apt's chromium and chromium-driver. Starts the app with
`python -m kestrix_rl serve --port 0` and stops it by its PID.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from kestrix_rl.catalogue import orientations
from kestrix_rl.match import match
from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SEAT = 0


def start_server() -> tuple[subprocess.Popen[str], str]:
    child = subprocess.Popen([sys.executable, "-m", "kestrix_rl", "serve", "--port", "0"],
                             stdout=subprocess.PIPE, text=True, cwd=tempfile.gettempdir())
    line = child.stdout.readline() if child.stdout else ""
    return child, line.split()[4]


def browser() -> webdriver.Chrome:
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1100"):
        options.add_argument(argument)
    return webdriver.Chrome(options=options,
                            service=webdriver.ChromeService(executable_path="/usr/bin/chromedriver"))


def settled(driver: webdriver.Chrome) -> str:
    turn = driver.find_element(By.ID, "turn")
    WebDriverWait(driver, 120, 0.002).until(
        lambda _: turn.get_attribute("data-busy") == "no"
        and turn.get_attribute("data-waiting") in ("you", "nobody"))
    return str(turn.get_attribute("data-waiting"))


def api(server: str, path: str) -> dict:
    with urllib.request.urlopen(server + path, timeout=60) as response:
        return dict(json.load(response))


def turn_to(driver: webdriver.Chrome, wanted: int) -> None:
    """Turns and flips the chosen piece with the buttons until its orientation is `wanted`."""
    board = driver.find_element(By.ID, "board")
    for button in ["rotate"] * 3 + ["flip"] + ["rotate"] * 3:
        if int(board.get_attribute("data-orientation") or -1) == wanted:
            return
        driver.find_element(By.ID, button).click()


def reply_times(driver: webdriver.Chrome, server: str, opponent: str, moves: int) -> list[float]:
    """Seconds from each click to the opponents' replies shown, over the first `moves` turns."""
    driver.get(f"{server}?seat={SEAT}&pause=0&opponents={opponent},{opponent},{opponent}")
    settled(driver)
    game = driver.find_element(By.ID, "turn").get_attribute("data-game")
    times = []
    for _ in range(moves):
        view = api(server, f"api/games/{game}")
        if view["waiting_for"] != "you":
            break
        action = view["legal"][0]
        index, square = divmod(action, 400)
        row, col = orientations()[index].cells[0]
        top, left = divmod(square, 20)
        piece = orientations()[index].piece
        driver.find_element(By.CSS_SELECTOR, f'.piece[data-piece="{piece}"]').click()
        turn_to(driver, index)
        cell = driver.find_element(
            By.CSS_SELECTOR, f'#board rect[data-row="{top + row}"][data-col="{left + col}"]')
        cell.click()
        settled(driver)
        # As the page measured it: from the click's request to the third reply drawn.
        times.append(float(driver.find_element(By.ID, "turn").get_attribute("data-took")) / 1000)
    return times


def load_times(driver: webdriver.Chrome, server: str, loads: int) -> list[float]:
    """Seconds from navigation to the first game shown, the page and its modules fetched anew."""
    times = []
    for _ in range(loads):
        driver.execute_cdp_cmd("Network.clearBrowserCache", {})
        start = time.perf_counter()
        driver.get(f"{server}?pause=0")
        settled(driver)
        times.append(time.perf_counter() - start)
    return times


def replay_size() -> tuple[int, int]:
    """The bytes of a replay file of one whole game between "greedy" and "random", and its
    placements."""
    lines = []
    match(["greedy", "random"], games=1, seed=0, record=lambda r: lines.append(r.to_json()))
    return len(lines[0]) + 1, len(json.loads(lines[0])["actions"])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--moves", type=int, default=8)
    parser.add_argument("--loads", type=int, default=10)
    args = parser.parse_args()
    child, server = start_server()
    driver = browser()
    try:
        for opponent in ("greedy", "mcts:200"):
            times = reply_times(driver, server, opponent, args.moves)
            print(f"click to 3 replies, {opponent}: median {1000 * statistics.median(times):.0f} ms,"
                  f" max {1000 * max(times):.0f} ms over {len(times)} clicks")
        times = load_times(driver, server, args.loads)
        print(f"page load to first game shown: median {1000 * statistics.median(times):.0f} ms, "
              f"max {1000 * max(times):.0f} ms over {len(times)} loads")
        size, placements = replay_size()
        print(f"replay file of one whole game: {size} bytes, {placements} placements")
    finally:
        driver.quit()
        child.send_signal(signal.SIGINT)
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.kill(child.pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
