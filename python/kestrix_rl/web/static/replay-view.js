// A saved game played back: a slider over its turns, step buttons and the turn's scores. Used
// by the app's replay panel and, inlined with board.js, by the pages of `kestrix_rl replay`.

import {SEAT_NAMES, makeBoard, outcomeTable, paintBoard, scoreRows} from "./board.js";

// Fills `root` with the view of `data` ({frames, players, seed, reward_mode, game, games}).
export function showReplay(root, data) {
  root.replaceChildren();
  const frames = data.frames;
  const about = document.createElement("p");
  about.className = "about";
  const parts = [`game ${data.game} of ${data.games}`, `${frames.length - 1} placements`];
  if (data.seed !== null && data.seed !== undefined) parts.push(`seed ${data.seed}`);
  if (data.reward_mode) parts.push(`reward mode ${data.reward_mode}`);
  about.textContent = parts.join(", ");
  const controls = document.createElement("div");
  controls.className = "controls";
  const button = (label, id, title) => {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.id = id;
    b.title = title;
    controls.append(b);
    return b;
  };
  const first = button("|<", "replay-first", "first turn (Home)");
  const back = button("<", "replay-back", "previous turn (Left)");
  const slider = document.createElement("input");
  Object.assign(slider, {type: "range", min: 0, max: frames.length - 1, value: 0,
                         id: "replay-slider"});
  slider.setAttribute("aria-label", "turn");
  controls.append(slider);
  const next = button(">", "replay-next", "next turn (Right)");
  const last = button(">|", "replay-last", "last turn (End)");
  const turn = document.createElement("span");
  turn.id = "replay-turn";
  controls.append(turn);
  const drawn = makeBoard("the board at the chosen turn");
  const scores = document.createElement("table");
  scores.id = "replay-scores";
  const outcome = document.createElement("table");
  outcome.id = "replay-outcome";
  const side = document.createElement("div");
  side.className = "side";
  side.append(scores, outcome);
  const body = document.createElement("div");
  body.className = "columns";
  body.append(drawn.svg, side);
  root.append(about, controls, body);

  const show = (k) => {
    k = Math.max(0, Math.min(frames.length - 1, k));
    slider.value = k;
    const frame = frames[k];
    paintBoard(drawn, frame.board, null, frame.last);
    scoreRows(scores, frame, data.players, null);
    outcomeTable(outcome, frame);
    const state = frame.over ? "game over" : `${SEAT_NAMES[frame.to_move]} (${frame.to_move}) to move`;
    turn.textContent = `turn ${k} of ${frames.length - 1}: ${state}`;
  };
  slider.addEventListener("input", () => show(+slider.value));
  first.addEventListener("click", () => show(0));
  back.addEventListener("click", () => show(+slider.value - 1));
  next.addEventListener("click", () => show(+slider.value + 1));
  last.addEventListener("click", () => show(frames.length - 1));
  // One handler for the root, whichever replay it shows now.
  root.onkeydown = (event) => {
    const moves = {ArrowLeft: -1, ArrowRight: 1, Home: -Infinity, End: Infinity};
    if (!(event.key in moves) || event.target === slider) return;
    event.preventDefault();
    const step = moves[event.key];
    show(Number.isFinite(step) ? +slider.value + step : (step < 0 ? 0 : frames.length - 1));
  };
  show(0);
}
