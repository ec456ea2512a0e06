// The simulated robot's live view: draws each snapshot the simulator streams from /events.
//
// window.viewState holds what was last drawn, for whoever watches the page:
//   { seq, t, connected, events, robot: { x, y, heading }, collisions }
// seq and t (model time, s) of the snapshot drawn, the robot as drawn (mm, degrees), the
// number of collisions listed, and the events taken since the page loaded.
"use strict";

const viewState = { seq: 0, t: 0, connected: false, events: 0, robot: null, collisions: 0 };
window.viewState = viewState;

const exchangesShown = 150;
const stillPeriodMs = 1000;
// A page the simulator refused (it serves a few at once) tries again this often.
const refusedRetryMs = 5000;

let course = null;
let path = [];           // [x, y] in mm, as the simulator sent it
let snapshot = null;
let drawPending = false;

const $ = (id) => document.getElementById(id);
const fmt = (v, d = 0) => (v === null || v === undefined ? "–" : Number(v).toFixed(d));

// --- the map -------------------------------------------------------------------------------

const map = $("map");
const mapContext = map.getContext("2d");

// Course millimetres to canvas pixels: the course fills the canvas, y up.
function mapTransform() {
  // Room for the labels on the left and below.
  const ratio = window.devicePixelRatio || 1;
  const left = 44 * ratio, right = 24 * ratio, top = 12 * ratio, bottom = 24 * ratio;
  const w = map.width, h = map.height;
  const b = course.bounds;
  const scale = Math.min((w - left - right) / (b.x1 - b.x0), (h - top - bottom) / (b.y1 - b.y0));
  const ox = left + (w - left - right - scale * (b.x1 - b.x0)) / 2 - scale * b.x0;
  const oy = top + (h - top - bottom + scale * (b.y1 - b.y0)) / 2 + scale * b.y0;
  return { scale, px: (x) => ox + scale * x, py: (y) => oy - scale * y };
}

function resizeMap() {
  const ratio = window.devicePixelRatio || 1;
  const r = map.getBoundingClientRect();
  map.width = Math.max(100, Math.round(r.width * ratio));
  map.height = Math.max(100, Math.round(r.height * ratio));
  requestDraw();
}

// A closed path through the points, in canvas pixels.
function polygon(g, T, points) {
  g.beginPath();
  points.forEach((p, i) => (i ? g.lineTo(T.px(p[0]), T.py(p[1])) : g.moveTo(T.px(p[0]), T.py(p[1]))));
  g.closePath();
}

function centroid(points) {
  const n = points.length;
  return [points.reduce((a, p) => a + p[0], 0) / n, points.reduce((a, p) => a + p[1], 0) / n];
}

function drawCourse(g, T) {
  const b = course.bounds;
  g.fillStyle = "#e7e9ec";
  g.fillRect(T.px(b.x0), T.py(b.y1), T.scale * (b.x1 - b.x0), T.scale * (b.y1 - b.y0));
  // A grid every 500 mm, labelled along the bottom and the left.
  g.strokeStyle = "#d3d7dc";
  g.lineWidth = 1;
  g.fillStyle = "#8a939d";
  g.font = `${Math.max(10, Math.round(T.scale * 70))}px system-ui, sans-serif`;
  for (let x = Math.ceil(b.x0 / 500) * 500; x <= b.x1; x += 500) {
    g.beginPath(); g.moveTo(T.px(x), T.py(b.y0)); g.lineTo(T.px(x), T.py(b.y1)); g.stroke();
    if (x % 1000 === 0) { g.textAlign = "center"; g.fillText(String(x), T.px(x), T.py(b.y0) + 14); }
  }
  for (let y = Math.ceil(b.y0 / 500) * 500; y <= b.y1; y += 500) {
    g.beginPath(); g.moveTo(T.px(b.x0), T.py(y)); g.lineTo(T.px(b.x1), T.py(y)); g.stroke();
    if (y % 1000 === 0) { g.textAlign = "right"; g.fillText(String(y), T.px(b.x0) - 4, T.py(y) + 4); }
  }
  // The seesaw, flat on the floor.
  if (course.seesaw) {
    g.fillStyle = "rgb(56, 130, 81)";
    polygon(g, T, course.seesaw);
    g.fill();
    const c = centroid(course.seesaw);
    g.fillStyle = "#fff";
    g.textAlign = "center";
    g.fillText("seesaw", T.px(c[0]), T.py(c[1]) + 4);
  }
  // The regions the run summary follows: outlined, with their names.
  for (const r of course.regions || []) {
    g.strokeStyle = "#5b6b7b";
    g.lineWidth = 1;
    g.setLineDash([6, 4]);
    polygon(g, T, r.points);
    g.stroke();
    g.setLineDash([]);
    const c = centroid(r.points);
    g.fillStyle = "#5b6b7b";
    g.textAlign = "center";
    g.fillText(r.name, T.px(c[0]), T.py(c[1]) + 4);
  }
  // The boxes, filled, with their names; the walls and free segments over them.
  for (const f of course.surfaces.filter((f) => f.kind === "box")) {
    g.fillStyle = "rgb(140, 85, 45)";
    g.strokeStyle = "#1f2933";
    g.lineWidth = 1.5;
    polygon(g, T, f.points);
    g.fill();
    g.stroke();
    const c = centroid(f.points);
    g.fillStyle = "#fff";
    g.textAlign = "center";
    g.fillText(f.name, T.px(c[0]), T.py(c[1]) + 4);
  }
  g.strokeStyle = "#1f2933";
  g.lineCap = "square";
  for (const f of course.surfaces.filter((f) => f.kind !== "box")) {
    g.lineWidth = f.kind === "wall" ? Math.max(3, T.scale * 30) : Math.max(2, T.scale * 20);
    g.beginPath();
    f.points.forEach((p, i) => (i ? g.lineTo(T.px(p[0]), T.py(p[1])) : g.moveTo(T.px(p[0]), T.py(p[1]))));
    g.stroke();
  }
  // The start: the robot's outline where it began, dashed, with its heading.
  const st = course.start, R = course.robot_radius;
  g.setLineDash([6, 4]);
  g.strokeStyle = "#6b7480";
  g.lineWidth = 1.5;
  g.beginPath(); g.arc(T.px(st.x), T.py(st.y), R * T.scale, 0, 2 * Math.PI); g.stroke();
  g.setLineDash([]);
  const a = st.heading * Math.PI / 180;
  g.beginPath(); g.moveTo(T.px(st.x), T.py(st.y));
  g.lineTo(T.px(st.x + R * Math.cos(a)), T.py(st.y + R * Math.sin(a))); g.stroke();
  g.fillStyle = "#6b7480";
  g.fillText("start", T.px(st.x), T.py(st.y - R) + 14);
}

function drawPath(g, T) {
  if (path.length < 2) return;
  g.strokeStyle = "#2563eb";
  g.lineWidth = 2;
  g.lineJoin = "round";
  g.beginPath();
  g.moveTo(T.px(path[0][0]), T.py(path[0][1]));
  for (const p of path) g.lineTo(T.px(p[0]), T.py(p[1]));
  g.stroke();
}

// Each ultrasonic sensor's beam as the unit last answered it: the cone of the course's
// half-angle from the sensor face out to the range answered (dashed out to the unit's range
// when nothing was in it), its axis, and the count with the value a program reads.
function drawBeams(g, T, s) {
  const R = course.robot_radius, half = course.sonar.half_angle * Math.PI / 180;
  g.font = "11px system-ui, sans-serif";
  for (const beam of s.sonar) {
    if (!("t_ms" in beam)) continue; // not answered yet
    const a = (s.robot.heading + beam.angle) * Math.PI / 180;
    const fx = s.robot.x + R * Math.cos(a), fy = s.robot.y + R * Math.sin(a);
    const len = beam.mm === null ? course.sonar.range : beam.mm;
    const ex = fx + len * Math.cos(a), ey = fy + len * Math.sin(a);
    if (half > 0) {
      // The canvas turns clockwise (y down): the cone from -a - half to -a + half.
      g.fillStyle = beam.mm === null ? "rgba(245, 158, 11, 0.06)" : "rgba(245, 158, 11, 0.18)";
      g.beginPath();
      g.moveTo(T.px(fx), T.py(fy));
      g.arc(T.px(fx), T.py(fy), len * T.scale, -a - half, -a + half);
      g.closePath();
      g.fill();
    }
    g.strokeStyle = beam.mm === null ? "rgba(245, 158, 11, 0.35)" : "rgba(245, 158, 11, 0.9)";
    g.lineWidth = 2;
    g.setLineDash(beam.mm === null ? [4, 4] : []);
    g.beginPath(); g.moveTo(T.px(fx), T.py(fy)); g.lineTo(T.px(ex), T.py(ey)); g.stroke();
    g.setLineDash([]);
    if (beam.mm !== null) {
      g.fillStyle = "#b45309";
      g.beginPath(); g.arc(T.px(ex), T.py(ey), 3, 0, 2 * Math.PI); g.fill();
      g.textAlign = "center";
      g.fillText(`${beam.channel}: ${beam.mm} (reads ${beam.mm + course.sonar.offset})`,
                 T.px(fx + len * 0.55 * Math.cos(a)) + 10 * Math.sin(a),
                 T.py(fy + len * 0.55 * Math.sin(a)) + 10 * Math.cos(a) + 4);
    }
  }
}

function drawRobot(g, T, r) {
  const R = course.robot_radius, W = course.wheel_offset;
  const a = r.heading * Math.PI / 180;
  const c = Math.cos(a), s = Math.sin(a);
  const at = (fwd, left) => [T.px(r.x + fwd * c - left * s), T.py(r.y + fwd * s + left * c)];
  g.fillStyle = "rgba(37, 99, 235, 0.25)";
  g.strokeStyle = "#1e3a8a";
  g.lineWidth = 2;
  g.beginPath(); g.arc(T.px(r.x), T.py(r.y), R * T.scale, 0, 2 * Math.PI); g.fill(); g.stroke();
  // The wheels, 100 mm long, either side of the centre.
  g.strokeStyle = "#111827";
  g.lineWidth = Math.max(3, 30 * T.scale);
  g.lineCap = "butt";
  for (const side of [W, -W]) {
    const p = at(-50, side), q = at(50, side);
    g.beginPath(); g.moveTo(p[0], p[1]); g.lineTo(q[0], q[1]); g.stroke();
  }
  // The heading.
  g.strokeStyle = "#1e3a8a";
  g.lineWidth = 3;
  const nose = at(R, 0), centre = at(0, 0);
  g.beginPath(); g.moveTo(centre[0], centre[1]); g.lineTo(nose[0], nose[1]); g.stroke();
  g.fillStyle = "#1e3a8a";
  const l = at(R - 45, 28), rr = at(R - 45, -28);
  g.beginPath(); g.moveTo(nose[0], nose[1]); g.lineTo(l[0], l[1]); g.lineTo(rr[0], rr[1]); g.closePath(); g.fill();
}

// Each contact with a wall: the robot's outline then, dashed, and a cross where it touched.
function drawCollisions(g, T, list) {
  g.strokeStyle = "#dc2626";
  for (const c of list) {
    g.lineWidth = 1.5;
    g.setLineDash([4, 3]);
    g.beginPath(); g.arc(T.px(c.robot.x), T.py(c.robot.y), course.robot_radius * T.scale, 0, 2 * Math.PI); g.stroke();
    g.setLineDash([]);
    g.lineWidth = 3;
    const x = T.px(c.x), y = T.py(c.y), k = 7;
    g.beginPath(); g.moveTo(x - k, y - k); g.lineTo(x + k, y + k); g.moveTo(x + k, y - k); g.lineTo(x - k, y + k); g.stroke();
  }
}

function drawMap() {
  drawPending = false;
  if (!course) return;
  const g = mapContext, T = mapTransform();
  g.clearRect(0, 0, map.width, map.height);
  drawCourse(g, T);
  drawPath(g, T);
  if (!snapshot) return;
  drawCollisions(g, T, snapshot.collisions);
  drawBeams(g, T, snapshot);
  drawRobot(g, T, snapshot.robot);
  // What was drawn, for whoever watches the page.
  viewState.robot = { x: snapshot.robot.x, y: snapshot.robot.y, heading: snapshot.robot.heading };
  viewState.t = snapshot.t;
  viewState.seq = snapshot.seq;
  map.dataset.robotX = snapshot.robot.x;
  map.dataset.robotY = snapshot.robot.y;
  map.dataset.robotHeading = snapshot.robot.heading;
}

function requestDraw() {
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(drawMap);
  }
}

// --- the panels ----------------------------------------------------------------------------

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function fillList(list, items, empty) {
  list.replaceChildren(...(items.length ? items : [empty]).map((text) => {
    const li = document.createElement("li");
    li.textContent = text;
    if (!items.length) li.className = "none";
    return li;
  }));
}

function boxes(el, chars, names) {
  if (el.dataset.chars === chars) return;
  el.dataset.chars = chars;
  el.replaceChildren(...[...chars].map((ch, i) => {
    const b = document.createElement("b");
    b.textContent = ch;
    if (names) b.title = names[i];
    if (ch !== "0") b.className = "on";
    return b;
  }));
}

function age(s, tMs) {
  return `${((s.log_ms - tMs) / 1000).toFixed(1)} s ago`;
}

function drawCompass(tenths) {
  const c = $("compass"), g = c.getContext("2d");
  const r = c.width / 2 - 4;
  g.clearRect(0, 0, c.width, c.height);
  g.strokeStyle = "#9aa5b1"; g.lineWidth = 2;
  g.beginPath(); g.arc(c.width / 2, c.height / 2, r, 0, 2 * Math.PI); g.stroke();
  g.fillStyle = "#6b7480"; g.font = "10px system-ui, sans-serif"; g.textAlign = "center";
  g.fillText("N", c.width / 2, 14);
  if (tenths === null) return;
  // The compass turns clockwise from north.
  const a = (tenths / 10) * Math.PI / 180;
  g.strokeStyle = "#dc2626"; g.lineWidth = 3;
  g.beginPath(); g.moveTo(c.width / 2, c.height / 2);
  g.lineTo(c.width / 2 + (r - 6) * Math.sin(a), c.height / 2 - (r - 6) * Math.cos(a)); g.stroke();
}

function showPanels(s) {
  setText($("clock"), `t = ${s.t.toFixed(1)} s`);
  setText($("pose"), `x ${fmt(s.robot.x)} mm  y ${fmt(s.robot.y)} mm  heading ${fmt(s.robot.heading, 1)}°`);
  for (const [side, name] of [["left", "motor_l"], ["right", "motor_r"]]) {
    const w = s.wheels[side], d = s.drivers[name], row = $(`wheel-${side}`);
    setText(row.querySelector(".command"), fmt(w.command));
    setText(row.querySelector(".speed"), fmt(w.speed, 1));
    setText(row.querySelector(".count"), String(w.count));
    setText(row.querySelector(".board"), String(w.board_speed));
    const en = row.querySelector(".enabled");
    setText(en, d.enabled ? "on" : "off");
    en.classList.toggle("on", d.enabled);
    setText(row.querySelector(".held"), String(d.speed));
    setText(row.querySelector(".driver-count"), String(d.count));
    const box = $(name);
    fillList(box.querySelector(".requests"),
             d.requests.slice().reverse().map(([t, text]) => `${(t / 1000).toFixed(3)}  ${text}`), "no request yet");
    setText(box.querySelector(".reported"), d.reported === null ? "" : `last status reply: count ${d.reported}`);
  }
  for (const beam of s.sonar) {
    const cell = $(`sonar-${beam.channel}`).querySelector(".mm");
    setText(cell, !("t_ms" in beam) ? "not asked"
                  : beam.mm === null ? `nothing (reads ${course.sonar.nothing})`
                  : `${beam.mm} mm (reads ${beam.mm + course.sonar.offset})`);
    cell.title = "t_ms" in beam ? `answered ${age(s, beam.t_ms)}` : "";
  }
  drawCompass(s.compass ? s.compass.tenths : null);
  setText($("compass-text"), s.compass ? `${(s.compass.tenths / 10).toFixed(1)}°\n${age(s, s.compass.t_ms)}`
                                       : "no heading answered yet");
  boxes($("io"), s.inputs.io, ["1", "2", "3", "4", "5", "6", "7", "8"].map((n) => `I/O ${n}`));
  boxes($("touch"), s.inputs.touch, ["TS1 front", "TS2 right", "TS3 rear", "TS4 left"]);
  boxes($("code"), s.inputs.code);
  fillList($("tones"), s.tones.slice().reverse().map(([t, line]) => {
    const [f, ms] = line.split(" ");
    return `${t.toFixed(1)} s  ${f} Hz, ${ms} ms`;
  }), "none played");
  const hits = $("collisions");
  if (hits.dataset.count !== String(s.collisions.length)) {
    hits.dataset.count = String(s.collisions.length);
    fillList(hits, s.collisions.slice().reverse().map((c) =>
      `${c.t_s.toFixed(1)} s  ${c.what} at ${c.x.toFixed(0)}, ${c.y.toFixed(0)}`), "none");
  }
  viewState.collisions = s.collisions.length;
}

const exchangeList = $("exchanges");

function showExchanges(list) {
  if (!list.length) return;
  const stick = exchangeList.scrollTop + exchangeList.clientHeight >= exchangeList.scrollHeight - 4;
  const rows = list.map(([t, device, dir, hex, size]) => {
    const row = document.createElement("div");
    const time = document.createElement("span");
    time.className = "t";
    time.textContent = (t / 1000).toFixed(3).padStart(9) + "  ";
    const text = document.createElement("span");
    text.className = dir === "<" ? "r" : "s";
    text.textContent = `${device.padEnd(9)} ${dir} ${hex}` + (size > hex.split(" ").length ? ` … (${size} bytes)` : "");
    row.append(time, text);
    return row;
  });
  exchangeList.append(...rows);
  while (exchangeList.childElementCount > exchangesShown) exchangeList.firstElementChild.remove();
  if (stick) exchangeList.scrollTop = exchangeList.scrollHeight;
}

// --- the stream ----------------------------------------------------------------------------

let source = null;
let eventTimes = [];

function take(s) {
  if (s.path_from === 0) path = [];
  path.length = Math.min(path.length, s.path_from);
  for (const p of s.path) path.push(p);
  snapshot = s;
  viewState.events += 1;
  const now = performance.now();
  eventTimes.push(now);
  while (eventTimes.length && eventTimes[0] < now - 2000) eventTimes.shift();
  setText($("rate"), `${(eventTimes.length / 2).toFixed(0)} updates/s`);
  showPanels(s);
  showExchanges(s.exchanges);
  requestDraw();
}

function setStatus(state, text) {
  const el = $("status");
  el.dataset.state = state;
  setText(el, text);
  viewState.connected = state === "live";
}

function connect() {
  source = new EventSource("events");
  source.onopen = () => {
    setStatus("live", "live");
    refreshStill();
  };
  source.onmessage = (e) => take(JSON.parse(e.data));
  // The simulator ends each stream after a while: the next one at once.
  source.addEventListener("renew", () => {
    source.close();
    connect();
  });
  source.onerror = () => {
    if (source.readyState === EventSource.CLOSED) refused();
    else setStatus("lost", "simulator not answering: retrying");
  };
}

// The simulator refused the stream (it serves a few pages at once): its own words, asked for
// again without the stream, and another try in a while.
async function refused() {
  let why = "the simulator refused this page";
  const ask = new AbortController();
  try {
    const r = await fetch("events", { signal: ask.signal, cache: "no-store" });
    if (r.ok) {
      ask.abort(); // room again: take it
      connect();
      return;
    }
    why = (await r.text()).trim() || why;
  } catch (e) {
    // not answering: the same try later
  }
  setStatus("lost", `${why}; trying again every ${refusedRetryMs / 1000} s`);
  setTimeout(connect, refusedRetryMs);
}

// --- the camera ----------------------------------------------------------------------------

function refreshStill() {
  if (document.visibilityState === "visible" && viewState.connected) {
    const img = new Image();
    img.onload = () => { $("still").src = img.src; };
    img.src = `still.png?t=${Date.now()}`;
  }
}

async function start() {
  const r = await fetch("course.json");
  course = await r.json();
  const a = course.arena;
  course.bounds = { x0: a[0], y0: a[1], x1: a[2], y1: a[3] };
  $("legend-box").hidden = !course.surfaces.some((f) => f.kind === "box");
  window.addEventListener("resize", resizeMap);
  resizeMap();
  connect();
  refreshStill();
  setInterval(refreshStill, stillPeriodMs);
}

start().catch((e) => setStatus("lost", `cannot start: ${e}`));
