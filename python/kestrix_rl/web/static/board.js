// The board as SVG, shared by the app and the self-contained replay pages: the frames it draws
// come from the engine (kestrix_rl.replays.frame); nothing here judges a placement.

export const SIZE = 20;
export const CELL = 24;
export const MARGIN = 20;
export const SEAT_FILL = ["#3a6fd8", "#f0c419", "#d9433b", "#3c9f4e"];
export const SEAT_NAMES = ["blue", "yellow", "red", "green"];
const FREE_FILL = "#f5f3ee";
const SVG_NS = "http://www.w3.org/2000/svg";

// Where `agent` sees board cell (row, col): the board turned `agent` quarter turns
// counter-clockwise, so that its start corner is the top-left cell (kestrix_rl.board.to_frame).
export function toFrame(agent, row, col) {
  switch (agent) {
    case 1: return [SIZE - 1 - col, row];
    case 2: return [SIZE - 1 - row, SIZE - 1 - col];
    case 3: return [col, SIZE - 1 - row];
    default: return [row, col];
  }
}

// The board cell that `agent` sees at (row, col) of its frame: the inverse of toFrame.
export function fromFrame(agent, row, col) {
  switch (agent) {
    case 1: return [col, SIZE - 1 - row];
    case 2: return [SIZE - 1 - row, SIZE - 1 - col];
    case 3: return [SIZE - 1 - col, row];
    default: return [row, col];
  }
}

function element(name, attributes) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

// An empty board: an <svg> whose cells are rects with data-row and data-col, in the frame
// drawn. Returns {svg, cells}, cells[row][col] being the rect shown at (row, col).
export function makeBoard(label) {
  const side = 2 * MARGIN + SIZE * CELL;
  const svg = element("svg", {viewBox: `0 0 ${side} ${side}`, width: side, height: side,
                              class: "board", role: "grid", "aria-label": label});
  const cells = [];
  for (let i = 0; i < SIZE; i++) {
    const centre = MARGIN + i * CELL + CELL / 2;
    const top = element("text", {x: centre, y: MARGIN - 6, "text-anchor": "middle",
                                 class: "label"});
    top.textContent = i;
    const left = element("text", {x: MARGIN - 4, y: centre + 3, "text-anchor": "end",
                                  class: "label"});
    left.textContent = i;
    svg.append(top, left);
  }
  for (let row = 0; row < SIZE; row++) {
    cells.push([]);
    for (let col = 0; col < SIZE; col++) {
      const rect = element("rect", {x: MARGIN + col * CELL, y: MARGIN + row * CELL,
                                    width: CELL, height: CELL, "data-row": row,
                                    "data-col": col, fill: FREE_FILL, class: "cell"});
      svg.append(rect);
      cells[row].push(rect);
    }
  }
  return {svg, cells};
}

// Shows the unturned `board` (rows of seat numbers, -1 free) on `drawn` in the frame of
// `viewAgent` (null for the unturned board), marking the cells of `last` (unturned).
export function paintBoard(drawn, board, viewAgent, last) {
  const marked = new Set((last || []).map(([r, c]) => `${r},${c}`));
  for (let row = 0; row < SIZE; row++) {
    for (let col = 0; col < SIZE; col++) {
      const [r, c] = viewAgent === null ? [row, col] : fromFrame(viewAgent, row, col);
      const seat = board[r][c];
      const rect = drawn.cells[row][col];
      rect.setAttribute("fill", seat < 0 ? FREE_FILL : SEAT_FILL[seat]);
      rect.setAttribute("data-seat", seat);
      rect.classList.toggle("last", marked.has(`${r},${c}`));
      rect.classList.remove("preview", "legal", "illegal", "hint", "cursor");
    }
  }
}

// The table of the seats: player, score, pieces left (the names in `pieces`, or the frame's
// counts) and whether finished.
export function scoreRows(table, frame, players, pieces) {
  table.replaceChildren();
  const head = document.createElement("tr");
  for (const text of ["seat", "player", "score", "pieces left", "finished"]) {
    const th = document.createElement("th");
    th.textContent = text;
    head.append(th);
  }
  table.append(head);
  for (let seat = 0; seat < 4; seat++) {
    const tr = document.createElement("tr");
    tr.classList.toggle("to-move", !frame.over && frame.to_move === seat);
    const swatch = `<span class="swatch" style="background:${SEAT_FILL[seat]}"></span>`;
    const left = pieces ? pieces[seat].length : frame.pieces_left[seat];
    tr.innerHTML = `<td>${swatch}${seat} ${SEAT_NAMES[seat]}</td><td></td>` +
      `<td id="score-${seat}">${frame.scores[seat]}</td><td id="left-${seat}">${left}</td>` +
      `<td id="finished-${seat}">${frame.finished[seat] ? "yes" : "no"}</td>`;
    tr.children[1].textContent = players ? players[seat] : "";
    table.append(tr);
  }
}

// The outcome of a finished game in every reward mode, as a table; empty before the end.
export function outcomeTable(table, frame) {
  table.replaceChildren();
  if (!frame.over) return;
  const head = document.createElement("tr");
  head.innerHTML = "<th>reward mode</th>" + [0, 1, 2, 3].map(s => `<th>seat ${s}</th>`).join("");
  table.append(head);
  for (const [mode, rewards] of Object.entries(frame.outcome)) {
    const tr = document.createElement("tr");
    tr.innerHTML = `<td>${mode}</td>` +
      rewards.map((r, s) => `<td id="outcome-${mode}-${s}">${+r.toFixed(3)}</td>`).join("");
    table.append(tr);
  }
}
