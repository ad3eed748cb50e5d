// The app's page: a person's seat against the built-in opponents, and the replay panel. Every
// placement's legality is read from the engine's legal list that the server sends ("legal", the
// person's action indices in its own frame); the page only finds the action index under the
// pointer and looks it up there.

import {SEAT_FILL, SEAT_NAMES, SIZE, fromFrame, makeBoard, outcomeTable, paintBoard,
        scoreRows, toFrame} from "./board.js";
import {showReplay} from "./replay-view.js";

const GRID_PLANE = SIZE * SIZE;
const params = new URLSearchParams(location.search);
const $ = (id) => document.getElementById(id);

const state = {
  setup: null,     // /api/setup: opponents, orientations, pieces, reward modes
  view: null,      // the game's view from the server
  legal: new Set(),
  piece: null,     // the chosen piece's name
  orientation: null, // its orientation index, in the person's frame
  cursor: [0, 0],  // the cell under the keyboard cursor, in the frame drawn
  pointer: null,   // the cell under the mouse, in the frame drawn
  busy: false,
  hint: [],
};
const drawn = makeBoard("the board: choose a piece, then click a cell to place it");
drawn.svg.id = "board";
drawn.svg.tabIndex = 0;

async function api(method, path, body) {
  const options = {method, headers: {}};
  if (body !== undefined) {
    options.headers["Content-Type"] = typeof body === "string" ? "text/plain" : "application/json";
    options.body = typeof body === "string" ? body : JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const data = await response.json();
  if (!response.ok) throw new Error(data.error || `${response.status}`);
  return data;
}

function say(text, isError = false) {
  const message = $("message");
  message.textContent = text;
  message.classList.toggle("error", isError);
}

const pause = () => new Promise(done => setTimeout(done, +$("pause").value || 0));

// The frame the board is drawn in: the person's own, or the unturned board (null).
const viewAgent = () => ($("frame").value === "mine" && state.view ? state.view.seat : null);

// The person's frame cell of the drawn cell (row, col), and back.
function mineOf([row, col]) {
  const agent = viewAgent();
  if (agent !== null) return [row, col];
  return toFrame(state.view.seat, row, col);
}
function drawnOf([row, col]) {
  if (viewAgent() !== null) return [row, col];
  return fromFrame(state.view.seat, row, col);
}

function orientationsOf(piece) {
  return state.setup.orientations.map((o, index) => ({...o, index})).filter(o => o.piece === piece);
}

// The placement of the chosen orientation with its first cell at the drawn cell `at`: the
// cells it covers on the board, drawn, and its action index (null where it leaves the board).
function placementAt(at) {
  const o = state.setup.orientations[state.orientation];
  const [row, col] = mineOf(at);
  const top = row - o.cells[0][0], left = col - o.cells[0][1];
  const cells = o.cells.map(([r, c]) => [top + r, left + c]);
  const inside = top >= 0 && left >= 0 && cells.every(([r, c]) => r < SIZE && c < SIZE);
  const shown = cells.filter(([r, c]) => r >= 0 && c >= 0 && r < SIZE && c < SIZE).map(drawnOf);
  return {cells: shown, action: inside ? state.orientation * GRID_PLANE + top * SIZE + left : null};
}

function paint() {
  const view = state.view;
  if (!view) return;
  paintBoard(drawn, view.board, viewAgent(), view.last);
  drawn.svg.dataset.orientation = state.orientation;
  for (const move of state.hint) {
    for (const [r, c] of cellsOfAction(move.action)) drawn.cells[r][c].classList.add("hint");
  }
  const at = state.pointer || (document.activeElement === drawn.svg ? state.cursor : null);
  const status = $("hover");
  if (at && state.piece !== null && view.waiting_for === "you") {
    const {cells, action} = placementAt(at);
    const legal = action !== null && state.legal.has(action);
    for (const [r, c] of cells) drawn.cells[r][c].classList.add("preview", legal ? "legal" : "illegal");
    status.textContent = `${state.piece} at row ${at[0]}, column ${at[1]}: ` +
      (legal ? "legal" : "not a legal placement");
    status.dataset.legal = legal;
  } else {
    status.textContent = "";
    delete status.dataset.legal;
  }
  if (document.activeElement === drawn.svg) {
    drawn.cells[state.cursor[0]][state.cursor[1]].classList.add("cursor");
  }
}

// The drawn cells of one of the person's action indices.
function cellsOfAction(action) {
  const index = Math.floor(action / GRID_PLANE), square = action % GRID_PLANE;
  const top = Math.floor(square / SIZE), left = square % SIZE;
  return state.setup.orientations[index].cells.map(([r, c]) => drawnOf([top + r, left + c]));
}

function showView(view) {
  state.view = view;
  state.legal = new Set(view.legal);
  state.hint = [];
  $("hint-list").replaceChildren();
  scoreRows($("scores"), view, view.players, view.pieces);
  outcomeTable($("outcome"), view);
  const mine = view.pieces[view.seat];
  if (state.piece !== null && !mine.includes(state.piece)) state.piece = null;
  if (state.piece === null && mine.length) choosePiece(mine[0], false);
  tray();
  let turn;
  if (view.waiting_for === "nobody") {
    const best = Math.max(...view.outcome.score);
    const winners = view.outcome.score.map((s, i) => s === best ? i : -1).filter(i => i >= 0);
    turn = `game over: ${winners.includes(view.seat) ? "you win" : "you lose"}` +
      (winners.length > 1 ? " (shared)" : "");
  } else if (view.waiting_for === "you") {
    turn = `your turn (seat ${view.seat}, ${SEAT_NAMES[view.seat]}): ${view.legal.length} legal placements`;
  } else {
    turn = `${SEAT_NAMES[view.to_move]} (seat ${view.to_move}, ${view.players[view.to_move]}) to move`;
  }
  $("turn").textContent = turn;
  $("turn").dataset.waiting = view.waiting_for;
  $("turn").dataset.game = view.id;
  paint();
}

function tray() {
  const box = $("tray");
  box.replaceChildren();
  const mine = state.view.pieces[state.view.seat];
  for (const piece of mine) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "piece";
    button.dataset.piece = piece;
    button.setAttribute("aria-pressed", piece === state.piece);
    button.title = `piece ${piece}`;
    const o = state.piece === piece ? state.setup.orientations[state.orientation] : orientationsOf(piece)[0];
    button.append(shape(o.cells, SEAT_FILL[state.view.seat]));
    const name = document.createElement("span");
    name.textContent = piece;
    button.append(name);
    button.addEventListener("click", () => { choosePiece(piece); drawn.svg.focus(); });
    box.append(button);
  }
}

function shape(cells, fill) {
  const unit = 9, h = 1 + Math.max(...cells.map(c => c[0])), w = 1 + Math.max(...cells.map(c => c[1]));
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("width", 5 * unit);
  svg.setAttribute("height", 5 * unit);
  svg.setAttribute("aria-hidden", "true");
  const dx = (5 - w) * unit / 2, dy = (5 - h) * unit / 2;
  for (const [r, c] of cells) {
    const rect = document.createElementNS(ns, "rect");
    for (const [k, v] of Object.entries({x: dx + c * unit, y: dy + r * unit, width: unit - 1,
                                         height: unit - 1, fill})) rect.setAttribute(k, v);
    svg.append(rect);
  }
  return svg;
}

function choosePiece(piece, redraw = true) {
  state.piece = piece;
  state.orientation = orientationsOf(piece)[0].index;
  if (redraw) { tray(); paint(); }
}

// The orientation of the chosen piece whose cells are `turn` applied to the current ones:
// the shapes' geometry only, for choosing; legality stays the engine's.
function turnPiece(turn) {
  if (state.piece === null) return;
  const current = state.setup.orientations[state.orientation].cells.map(turn);
  const key = (cells) => {
    const r0 = Math.min(...cells.map(c => c[0])), c0 = Math.min(...cells.map(c => c[1]));
    return cells.map(([r, c]) => `${r - r0},${c - c0}`).sort().join(" ");
  };
  const wanted = key(current);
  const found = orientationsOf(state.piece).find(o => key(o.cells) === wanted);
  if (found) state.orientation = found.index;
  tray();
  paint();
}
const rotate = () => turnPiece(([r, c]) => [c, -r]);
const flip = () => turnPiece(([r, c]) => [r, -c]);

async function place(at) {
  if (state.busy || !state.view || state.view.waiting_for !== "you" || state.piece === null) return;
  const {action} = placementAt(at);
  if (action === null || !state.legal.has(action)) {
    say(`${state.piece} does not fit there: not a legal placement`, true);
    return;
  }
  await act(() => api("POST", `/api/games/${state.view.id}/place`, {action}));
}

// Runs `request`, shows its view, then lets the opponents move one by one with a pause.
// What it took, in milliseconds from the request to the last reply drawn, is left in the status
// line's data-took.
async function act(request) {
  const started = performance.now();
  state.busy = true;
  $("turn").dataset.busy = "yes";
  try {
    showView(await request());
    say("");
    while (state.view.waiting_for === "opponents") {
      await pause();
      showView(await api("POST", `/api/games/${state.view.id}/reply`));
    }
  } catch (error) {
    say(error.message, true);
  } finally {
    state.busy = false;
    $("turn").dataset.took = (performance.now() - started).toFixed(1);
    $("turn").dataset.busy = "no";
  }
}

async function newGame() {
  const opponents = [0, 1, 2].map(i => $(`opponent-${i}`).value.trim());
  const body = {seat: +$("seat").value, opponents};
  if ($("seed").value !== "") body.seed = +$("seed").value;
  state.piece = null;
  await act(() => api("POST", "/api/games", body));
  labelOpponents();
}

function labelOpponents() {
  const seat = +$("seat").value;
  const others = [0, 1, 2, 3].filter(s => s !== seat);
  others.forEach((s, i) => { $(`opponent-label-${i}`).textContent = `seat ${s} (${SEAT_NAMES[s]})`; });
}

async function hint() {
  if (!state.view || state.view.waiting_for !== "you" || state.busy) return;
  state.busy = true;
  say("searching for a hint...");
  try {
    const {moves} = await api("GET", `/api/games/${state.view.id}/hint`);
    state.hint = moves;
    const list = $("hint-list");
    list.replaceChildren();
    for (const move of moves) {
      const o = state.setup.orientations[Math.floor(move.action / GRID_PLANE)];
      const [r, c] = cellsOfAction(move.action)[0];
      const item = document.createElement("li");
      item.textContent = `${o.piece} at row ${r}, column ${c}: ${(100 * move.share).toFixed(1)} % of the visits`;
      list.append(item);
    }
    say("");
    paint();
  } catch (error) {
    say(error.message, true);
  } finally {
    state.busy = false;
  }
}

async function record() {
  const line = await api("GET", `/api/games/${state.view.id}/record`);
  const blob = new Blob([JSON.stringify(line) + "\n"], {type: "application/x-ndjson"});
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = `game-${state.view.id}.jsonl`;
  link.click();
}

async function openReplay() {
  const file = $("replay-file").files[0];
  if (!file) return;
  try {
    const text = await file.text();
    const data = await api("POST", `/api/replays?game=${+$("replay-game").value || 0}`, text);
    $("replay-game").max = data.games - 1;
    showReplay($("replay-view"), data);
    say(`opened ${file.name}: ${data.games} games`);
  } catch (error) {
    say(error.message, true);
  }
}

function keys(event) {
  if (event.target.closest("input, select, textarea")) return;
  const moves = {ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1]};
  const key = event.key;
  if (event.currentTarget === drawn.svg && key in moves) {
    const [dr, dc] = moves[key];
    state.cursor = [Math.max(0, Math.min(SIZE - 1, state.cursor[0] + dr)),
                    Math.max(0, Math.min(SIZE - 1, state.cursor[1] + dc))];
    state.pointer = null;
  } else if (event.currentTarget === drawn.svg && (key === "Enter" || key === " ")) {
    place(state.cursor);
  } else if (key === "r" || key === "R") {
    rotate();
  } else if (key === "f" || key === "F") {
    flip();
  } else if ((key === "[" || key === "]") && state.view) {
    const mine = state.view.pieces[state.view.seat];
    if (!mine.length) return;
    const i = mine.indexOf(state.piece);
    choosePiece(mine[(i + (key === "]" ? 1 : mine.length - 1)) % mine.length]);
  } else if (key === "h" || key === "H") {
    hint();
  } else if (key === "u" || key === "U") {
    $("undo").click();
  } else {
    return;
  }
  event.preventDefault();
  event.stopPropagation();
  paint();
}

async function main() {
  state.setup = await api("GET", "/api/setup");
  const list = $("opponent-names");
  for (const name of state.setup.opponents) {
    const option = document.createElement("option");
    option.value = name;
    list.append(option);
  }
  const wanted = (params.get("opponents") || "greedy,greedy,greedy").split(",");
  [0, 1, 2].forEach(i => { $(`opponent-${i}`).value = wanted[i] || "greedy"; });
  if (params.has("pause")) $("pause").value = params.get("pause");
  if (params.has("seat")) $("seat").value = params.get("seat");
  if (params.has("frame")) $("frame").value = params.get("frame");
  $("limit").textContent = state.setup.max_games;
  $("board-box").append(drawn.svg);
  drawn.svg.addEventListener("mousemove", (event) => {
    const cell = event.target.closest("rect.cell");
    if (!cell) return;
    state.pointer = [+cell.dataset.row, +cell.dataset.col];
    paint();
  });
  drawn.svg.addEventListener("mouseleave", () => { state.pointer = null; paint(); });
  drawn.svg.addEventListener("click", (event) => {
    const cell = event.target.closest("rect.cell");
    if (cell) place([+cell.dataset.row, +cell.dataset.col]);
  });
  drawn.svg.addEventListener("keydown", keys);
  drawn.svg.addEventListener("focus", paint);
  drawn.svg.addEventListener("blur", paint);
  document.addEventListener("keydown", (event) => { if (event.target !== drawn.svg) keys(event); });
  $("seat").addEventListener("change", labelOpponents);
  $("new-game").addEventListener("click", newGame);
  $("rotate").addEventListener("click", rotate);
  $("flip").addEventListener("click", flip);
  $("hint").addEventListener("click", hint);
  $("record").addEventListener("click", record);
  $("undo").addEventListener("click", () => {
    if (state.view && !state.busy) act(() => api("POST", `/api/games/${state.view.id}/undo`));
  });
  $("frame").addEventListener("change", paint);
  $("replay-open").addEventListener("click", openReplay);
  labelOpponents();
  await newGame();
}

main().catch(error => say(error.message, true));
