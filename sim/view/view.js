// The simulated robot's view. Live (robot_sim --view): draws each snapshot the simulator streams
// from /events, and keeps the run's history (/runs.json, /history.bin, /exchanges.json) so the
// time slider can go back over it. Review (robot_sim --review): the same page over recorded
// runs, drawn at the slider's time, several runs over each other in their colours.
//
// window.viewState holds what was last drawn, for whoever watches the page:
//   { mode, seq, t, connected, events, robot: { x, y, heading }, collisions,
//     ready, loadMs, frames, frameTimes, following,
//     at: { t, runs: [{ id, robot: { x, y, heading } | null, values: { SERIES: value } }] } }
// seq and t (model time, s) of the snapshot drawn, the robot as drawn (mm, degrees), the
// number of collisions listed, the events taken since the page loaded; ready once the runs'
// histories are loaded and plotted (loadMs: when, since the page began to load); frames drawn
// and the times of the last ones (performance.now(), ms); following: drawing the robot as it
// is now (live) rather than at the slider's time; at: what was drawn at the slider's time.
// window.viewSeek(t) moves the slider to t seconds; window.viewPlotValue(plot, label, t) is
// the value a plot holds for a series at t.
"use strict";

const viewState = {
  mode: null, seq: 0, t: 0, connected: false, events: 0, robot: null, collisions: 0,
  ready: false, loadMs: null, frames: 0, frameTimes: [], following: true, at: null,
};
window.viewState = viewState;

const exchangesShown = 150;
const stillPeriodMs = 1000;
// A page the simulator refused (it serves a few at once) tries again this often.
const refusedRetryMs = 5000;
const historyPeriodMs = 1000;  // live: the history taken again this often
const plotPeriodMs = 3000;     // live: the plots drawn again at most this often
const runColours = ["#2563eb", "#dc2626", "#16a34a", "#9333ea", "#ea580c", "#0891b2", "#be185d", "#4d7c0f"];

let course = null;
let path = [];           // live: [x, y] in mm, as the simulator sent it
let snapshot = null;     // live: the last snapshot
let drawPending = false;
let runs = [];           // [{ id, name, colour, path, end_s, live, command, collisions, series: { NAME: Series } }]
let cursorT = 0;         // the slider's time, s
let endT = 0;            // the slider's end, s
let playing = false;
let staticDirty = true;  // the course and the paths are drawn again before the next frame

const $ = (id) => document.getElementById(id);
const fmt = (v, d = 0) => (v === null || v === undefined ? "–" : Number(v).toFixed(d));
const isLive = () => viewState.mode === "live";
const atSlider = () => !isLive() || !viewState.following;

// --- a series: points (t, v1 .. vN) in one growing Float32Array ------------------------------

function newSeries(values, epoch) {
  return { values, epoch, n: 0, data: new Float32Array(64 * (values + 1)) };
}

function appendPoints(s, floats) {
  const stride = s.values + 1, need = s.n * stride + floats.length;
  if (need > s.data.length) {
    const grown = new Float32Array(Math.max(need, 2 * s.data.length));
    grown.set(s.data.subarray(0, s.n * stride));
    s.data = grown;
  }
  s.data.set(floats, s.n * stride);
  s.n += floats.length / stride;
}

// The index of the last point at or before t; -1 when there is none.
function lastAt(s, t) {
  const stride = s.values + 1;
  let lo = 0, hi = s.n - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (s.data[mid * stride] <= t) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

// Value k of the point the program had at t (the last at or before it); null before the first.
function valueAt(s, t, k = 0) {
  if (!s) return null;
  const i = lastAt(s, t);
  return i < 0 ? null : s.data[i * (s.values + 1) + 1 + k];
}

// The robot at t: between the two points around it, in a straight line.
function poseAt(run, t) {
  const s = run.series.pose;
  if (!s || s.n === 0) return null;
  const d = s.data, i = lastAt(s, t);
  if (i < 0) return { x: d[1], y: d[2], heading: d[3] };
  if (i >= s.n - 1) { const o = i * 4; return { x: d[o + 1], y: d[o + 2], heading: d[o + 3] }; }
  const a = i * 4, b = a + 4, span = d[b] - d[a], k = span > 0 ? (t - d[a]) / span : 0;
  return { x: d[a + 1] + k * (d[b + 1] - d[a + 1]), y: d[a + 2] + k * (d[b + 2] - d[a + 2]),
           heading: d[a + 3] + k * (d[b + 3] - d[a + 3]) };
}

// --- the map -------------------------------------------------------------------------------

const map = $("map");
const mapContext = map.getContext("2d");
const staticCanvas = document.createElement("canvas");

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
  staticDirty = true;
  requestDraw();
  for (const p of plots) if (p.graph) p.graph.resize();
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

function drawPath(g, T, points, colour) {
  if (points.length < 2) return;
  g.strokeStyle = colour;
  g.lineWidth = 2;
  g.lineJoin = "round";
  g.beginPath();
  g.moveTo(T.px(points[0][0]), T.py(points[0][1]));
  for (const p of points) g.lineTo(T.px(p[0]), T.py(p[1]));
  g.stroke();
}

// A run's recorded path: its pose series, dashed when it is an estimate.
function drawRunPath(g, T, run) {
  const s = run.series.pose;
  if (!s || s.n < 2) return;
  const d = s.data;
  g.strokeStyle = run.colour;
  g.globalAlpha = 0.8;
  g.lineWidth = 2;
  g.lineJoin = "round";
  g.setLineDash(run.path === "estimate" ? [8, 5] : []);
  g.beginPath();
  g.moveTo(T.px(d[1]), T.py(d[2]));
  for (let i = 1; i < s.n; ++i) g.lineTo(T.px(d[i * 4 + 1]), T.py(d[i * 4 + 2]));
  g.stroke();
  g.setLineDash([]);
  g.globalAlpha = 1;
}

// The course, and the recorded paths when the map shows the slider's time, drawn once into a
// canvas of their own: a frame only copies it.
function drawStatic(T) {
  staticCanvas.width = map.width;
  staticCanvas.height = map.height;
  const g = staticCanvas.getContext("2d");
  drawCourse(g, T);
  if (atSlider()) for (const run of runs) drawRunPath(g, T, run);
  staticDirty = false;
}

// Each ultrasonic sensor's beam as the unit last answered it: the cone of the course's
// half-angle from the sensor face out to the range answered (dashed out to the unit's range
// when nothing was in it), its axis, and the count with the value a program reads. A query
// that got no whole reply (the program read -1) has no beam, only its label.
function drawBeams(g, T, robot, beams, colour = "245, 158, 11") {
  const R = course.robot_radius, half = course.sonar.half_angle * Math.PI / 180;
  g.font = "11px system-ui, sans-serif";
  for (const beam of beams) {
    if (beam.reads === null || beam.reads === undefined) continue; // not answered yet
    const a = (robot.heading + beam.angle) * Math.PI / 180;
    const fx = robot.x + R * Math.cos(a), fy = robot.y + R * Math.sin(a);
    const lx = (len) => T.px(fx + len * 0.55 * Math.cos(a)) + 10 * Math.sin(a);
    const ly = (len) => T.py(fy + len * 0.55 * Math.sin(a)) + 10 * Math.cos(a) + 4;
    g.textAlign = "center";
    if (beam.reads === course.sonar.failed) {
      g.fillStyle = "#dc2626";
      g.fillText(`${beam.channel}: no whole reply (reads ${beam.reads})`, lx(400), ly(400));
      continue;
    }
    const nothing = beam.mm === null;
    const len = nothing ? course.sonar.range : beam.mm;
    const ex = fx + len * Math.cos(a), ey = fy + len * Math.sin(a);
    if (half > 0) {
      // The canvas turns clockwise (y down): the cone from -a - half to -a + half.
      g.fillStyle = `rgba(${colour}, ${nothing ? 0.06 : 0.18})`;
      g.beginPath();
      g.moveTo(T.px(fx), T.py(fy));
      g.arc(T.px(fx), T.py(fy), len * T.scale, -a - half, -a + half);
      g.closePath();
      g.fill();
    }
    g.strokeStyle = `rgba(${colour}, ${nothing ? 0.35 : 0.9})`;
    g.lineWidth = 2;
    g.setLineDash(nothing ? [4, 4] : []);
    g.beginPath(); g.moveTo(T.px(fx), T.py(fy)); g.lineTo(T.px(ex), T.py(ey)); g.stroke();
    g.setLineDash([]);
    if (!nothing) {
      g.fillStyle = "#b45309";
      g.beginPath(); g.arc(T.px(ex), T.py(ey), 3, 0, 2 * Math.PI); g.fill();
      g.fillText(`${beam.channel}: ${beam.mm} (reads ${beam.reads})`, lx(len), ly(len));
    }
  }
}

function drawRobot(g, T, r, fill = "rgba(37, 99, 235, 0.25)", edge = "#1e3a8a") {
  const R = course.robot_radius, W = course.wheel_offset;
  const a = r.heading * Math.PI / 180;
  const c = Math.cos(a), s = Math.sin(a);
  const at = (fwd, left) => [T.px(r.x + fwd * c - left * s), T.py(r.y + fwd * s + left * c)];
  g.fillStyle = fill;
  g.strokeStyle = edge;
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
  g.strokeStyle = edge;
  g.lineWidth = 3;
  const nose = at(R, 0), centre = at(0, 0);
  g.beginPath(); g.moveTo(centre[0], centre[1]); g.lineTo(nose[0], nose[1]); g.stroke();
  g.fillStyle = edge;
  const l = at(R - 45, 28), rr = at(R - 45, -28);
  g.beginPath(); g.moveTo(nose[0], nose[1]); g.lineTo(l[0], l[1]); g.lineTo(rr[0], rr[1]); g.closePath(); g.fill();
}

// Each contact with a wall: the robot's outline then, dashed, and a cross where it touched.
function drawCollisions(g, T, list) {
  g.strokeStyle = "#dc2626";
  for (const c of list) {
    g.lineWidth = 1.5;
    g.setLineDash([4, 3]);
    if (c.robot) {
      g.beginPath(); g.arc(T.px(c.robot.x), T.py(c.robot.y), course.robot_radius * T.scale, 0, 2 * Math.PI); g.stroke();
    }
    g.setLineDash([]);
    g.lineWidth = 3;
    const x = T.px(c.x), y = T.py(c.y), k = 7;
    g.beginPath(); g.moveTo(x - k, y - k); g.lineTo(x + k, y + k); g.moveTo(x + k, y - k); g.lineTo(x - k, y + k); g.stroke();
  }
}

function hexRgb(colour) {
  const v = parseInt(colour.slice(1), 16);
  return `${v >> 16}, ${(v >> 8) & 255}, ${v & 255}`;
}

// The beams of a run at t, from what the program read.
function beamsAt(run, t) {
  return course.sonar.sensors.map(({ channel, angle }) => {
    const reads = valueAt(run.series[`uss${channel}`], t);
    const ordinary = reads !== null && reads !== course.sonar.nothing && reads !== course.sonar.failed;
    return { channel, angle, reads, mm: ordinary ? reads - course.sonar.offset : null };
  });
}

// The robots of every run at the slider's time.
function drawAtSlider(g, T) {
  const at = { t: cursorT, runs: [] };
  for (const run of runs) {
    const robot = poseAt(run, cursorT);
    const values = {};
    for (const name of Object.keys(run.series)) if (name !== "pose") values[name] = valueAt(run.series[name], cursorT);
    at.runs.push({ id: run.id, robot, values });
    drawCollisions(g, T, run.collisions.filter((c) => c.t_s <= cursorT));
    if (!robot) continue;
    const rgb = hexRgb(run.colour);
    drawBeams(g, T, robot, beamsAt(run, cursorT), runs.length > 1 ? rgb : "245, 158, 11");
    drawRobot(g, T, robot, `rgba(${rgb}, 0.25)`, run.colour);
  }
  viewState.at = at;
  const first = at.runs.find((r) => r.robot);
  if (first) {
    const r = first.robot;
    setText($("pose"), `t ${cursorT.toFixed(2)} s  x ${fmt(r.x)} mm  y ${fmt(r.y)} mm  heading ${fmt(r.heading, 1)}°`);
  }
}

function drawMap() {
  drawPending = false;
  if (!course) return;
  const g = mapContext, T = mapTransform();
  if (staticDirty) drawStatic(T);
  g.clearRect(0, 0, map.width, map.height);
  g.drawImage(staticCanvas, 0, 0);
  if (atSlider()) {
    drawAtSlider(g, T);
  } else {
    drawPath(g, T, path, "#2563eb");
    if (snapshot) {
      drawCollisions(g, T, snapshot.collisions);
      drawBeams(g, T, snapshot.robot, snapshot.sonar);
      drawRobot(g, T, snapshot.robot);
      // What was drawn, for whoever watches the page.
      viewState.robot = { x: snapshot.robot.x, y: snapshot.robot.y, heading: snapshot.robot.heading };
      viewState.t = snapshot.t;
      viewState.seq = snapshot.seq;
      map.dataset.robotX = snapshot.robot.x;
      map.dataset.robotY = snapshot.robot.y;
      map.dataset.robotHeading = snapshot.robot.heading;
    }
  }
  moveCursors();
  showReadouts();
  viewState.frames += 1;
  viewState.frameTimes.push(performance.now());
  if (viewState.frameTimes.length > 600) viewState.frameTimes.splice(0, viewState.frameTimes.length - 600);
}

function requestDraw() {
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(drawMap);
  }
}

// --- the plots -----------------------------------------------------------------------------

// Each plot: its series (a series' value k, or the heading of the path), what a value shows as
// (null: a gap) and how the readout names it.
const noRange = (v) => (v === 99999 || v === -1 ? null : v);
const plots = [
  { id: "ranges", lines: [
      { series: "uss1", label: "1 front", plot: noRange },
      { series: "uss2", label: "2 left", plot: noRange },
      { series: "uss3", label: "3 right", plot: noRange }],
    text: (line, v) => v === 99999 ? `${line.label} 99999 (nothing in range)`
                     : v === -1 ? `${line.label} -1 (no whole reply)`
                     : `${line.label} ${v} (unit ${v - course.sonar.offset} mm)` },
  { id: "heading", lines: [
      { series: "pose", k: 2, label: "path", plot: (v) => ((((v + 180) % 360) + 360) % 360) - 180, digits: 1 },
      { series: "retang", label: "retang", plot: (v) => (v === 9999 ? null : v) }],
    text: (line, v) => line.series === "retang" && v === 9999 ? "retang 9999 (no readable reply)"
                     : `${line.label} ${fmt(line.plot(v), line.digits || 0)}°` },
  { id: "speeds", lines: [
      { series: "wheel_l.pps", label: "left", digits: 1 },
      { series: "wheel_r.pps", label: "right", digits: 1 },
      { series: "motor_l.speed", label: "sent motor_l" },
      { series: "motor_r.speed", label: "sent motor_r" },
      { series: "velkS0.speed_l", label: "sent velkS0 l" },
      { series: "velkS0.speed_r", label: "sent velkS0 r" }] },
  { id: "counts", lines: [
      { series: "motor_l.count", label: "motor_l" },
      { series: "motor_r.count", label: "motor_r" },
      { series: "velkS0.count_l", label: "velkS0 l" },
      { series: "velkS0.count_r", label: "velkS0 r" }] },
];
const patterns = [null, [7, 3], [2, 2], [7, 2, 2, 2], [12, 4], [4, 4]];
const seriesColours = ["#2563eb", "#dc2626", "#16a34a", "#9333ea", "#ea580c", "#0891b2"];

// The rows of a plot: a row at every time a line's value changed, each line's value held from
// its point until its next (what the program had), none after its run's end.
function plotRows(p, columns) {
  const events = [];
  columns.forEach(({ run, line }, c) => {
    const s = run.series[line.series], stride = s.values + 1, k = line.k || 0;
    for (let i = 0; i < s.n; ++i) events.push(s.data[i * stride], c, s.data[i * stride + 1 + k]);
  });
  const order = new Uint32Array(events.length / 3).map((_, i) => i);
  order.sort((a, b) => events[a * 3] - events[b * 3]);
  const held = columns.map(() => null), ends = columns.map(({ run }) => run.end_s);
  const rows = [];
  for (let j = 0; j < order.length; ++j) {
    const e = order[j] * 3, t = events[e], c = events[e + 1], v = events[e + 2];
    const line = columns[c].line;
    held[c] = line.plot ? line.plot(v) : v;
    if (j + 1 < order.length && events[order[j + 1] * 3] === t) continue;
    rows.push([t, ...held.map((h, i) => (t <= ends[i] + 1e-6 ? h : null))]);
  }
  return rows;
}

function buildPlot(p) {
  const columns = [];
  for (const run of runs)
    for (const line of p.lines) {
      const s = run.series[line.series];
      if (s && s.n > 0) columns.push({ run, line });
    }
  p.columns = columns;
  const div = $(`plot-${p.id}`);
  if (!columns.length) {
    if (p.graph) { p.graph.destroy(); p.graph = null; }
    div.querySelector(".graph").textContent = "nothing recorded";
    return;
  }
  const labels = ["t", ...columns.map(({ run, line }) => (runs.length > 1 ? `${run.name}: ${line.label}` : line.label))];
  const series = {};
  columns.forEach(({ run, line }, c) => {
    const k = p.lines.indexOf(line);
    series[labels[c + 1]] = runs.length > 1
      ? { color: run.colour, strokePattern: patterns[k % patterns.length] }
      : { color: seriesColours[k % seriesColours.length], strokePattern: null };
  });
  const options = {
    labels, series, stepPlot: true, legend: "never", animatedZooms: false, drawPoints: false,
    strokeWidth: 1.5, xRangePad: 4, axisLabelFontSize: 10, rightGap: 4,
    axes: { x: { valueFormatter: (t) => `${t.toFixed(2)} s` } },
    dateWindow: [0, Math.max(endT, 0.001)],
    clickCallback: (e, t) => seek(t),
  };
  const rows = plotRows(p, columns);
  if (p.graph) {
    p.graph.updateOptions({ file: rows, ...options });
  } else {
    const graphDiv = div.querySelector(".graph");
    graphDiv.textContent = "";
    p.graph = new Dygraph(graphDiv, rows, options);
  }
}

function buildPlots() {
  // Each readout keeps the height of two lines a run (three live, where the plots are narrow),
  // set before the plots take the rest: a plot is never drawn again for a readout that wraps
  // (drawing a long run's plot takes a while), nor under its text.
  const lines = isLive() ? 3 : 2 * Math.max(runs.length, 1);
  for (const p of plots) $(`readout-${p.id}`).style.height = `${1.3 * lines}em`;
  for (const p of plots) buildPlot(p);
  lastPlotBuild = performance.now();
  moveCursors();
}
let lastPlotBuild = 0;

function moveCursors() {
  for (const p of plots) {
    const cursor = $(`plot-${p.id}`).querySelector(".cursor");
    if (!p.graph || !atSlider()) { cursor.hidden = true; continue; }
    const [x0, x1] = p.graph.xAxisRange();
    cursor.hidden = cursorT < x0 || cursorT > x1;
    cursor.style.left = `${p.graph.toDomXCoord(cursorT)}px`;
  }
}

// Under each plot, every line's value at the slider's time, as the program had it.
function showReadouts() {
  if (!atSlider()) return;
  for (const p of plots) {
    const lines = [];
    for (const run of runs) {
      const parts = [];
      for (const line of p.lines) {
        const s = run.series[line.series];
        if (!s || s.n === 0) continue;
        const v = valueAt(s, cursorT, line.k || 0);
        if (v === null) continue;
        parts.push(p.text ? p.text(line, v) : `${line.label} ${fmt(v, line.digits || 0)}`);
      }
      if (parts.length) lines.push((runs.length > 1 ? `${run.name}: ` : "") + parts.join("  "));
    }
    setText($(`readout-${p.id}`), lines.join("\n"));
  }
}

// The value a plot's line holds at t (for whoever watches the page); undefined without it.
window.viewPlotValue = (plotId, label, t) => {
  const p = plots.find((q) => q.id === plotId);
  if (!p || !p.graph) return undefined;
  const c = p.graph.getLabels().indexOf(label);
  if (c < 1) return undefined;
  let lo = 0, hi = p.graph.numRows() - 1, row = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (p.graph.getValue(mid, 0) <= t) { row = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return row < 0 ? null : p.graph.getValue(row, c);
};

// --- the slider ----------------------------------------------------------------------------

const slider = $("slider");

function setEnd(t) {
  endT = Math.max(endT, t);
  slider.max = endT.toFixed(2);
}

function showCursor() {
  if (document.activeElement !== slider || Math.abs(slider.value - cursorT) > 0.01) slider.value = cursorT;
  setText($("slider-time"), `${cursorT.toFixed(2)} s / ${endT.toFixed(2)} s`);
}

let exchangesWanted = false;

// The map, the plots' cursors and the exchanges at t.
function seek(t) {
  cursorT = Math.min(Math.max(t, 0), endT);
  if (isLive() && viewState.following) setFollowing(false);
  showCursor();
  exchangesWanted = true;
  takeExchanges();
  requestDraw();
}
window.viewSeek = seek;

function setFollowing(on) {
  viewState.following = on;
  $("follow").classList.toggle("on", on);
  staticDirty = true;
  if (on) {
    playing = false;
    $("play").textContent = "▶";
    exchangeList.replaceChildren();
    setText($("exchanges-note"), "");
  }
  for (const p of plots) if (p.graph) moveCursors();
  requestDraw();
}

let lastTick = null;
function tick(now) {
  if (!playing) { lastTick = null; return; }
  if (lastTick !== null) {
    cursorT += ((now - lastTick) / 1000) * Number($("speed").value);
    if (cursorT >= endT) {
      cursorT = endT;
      playing = false;
      $("play").textContent = "▶";
      if (isLive()) setFollowing(true);
    }
    showCursor();
    exchangesWanted = true;
    takeExchanges();
    drawMap();
  }
  lastTick = now;
  if (playing) requestAnimationFrame(tick);
}

function togglePlay() {
  playing = !playing;
  $("play").textContent = playing ? "❚❚" : "▶";
  if (playing) {
    if (cursorT >= endT - 1e-3) cursorT = 0;
    if (isLive() && viewState.following) setFollowing(false);
    requestAnimationFrame(tick);
  }
}

// --- the exchanges ---------------------------------------------------------------------------

const exchangeList = $("exchanges");
let exchangesBusy = false;

function exchangeRow([t, device, dir, hex, size]) {
  const row = document.createElement("div");
  const time = document.createElement("span");
  time.className = "t";
  time.textContent = (t / 1000).toFixed(3).padStart(9) + "  ";
  const text = document.createElement("span");
  text.className = dir === "<" ? "r" : "s";
  text.textContent = `${device.padEnd(9)} ${dir} ${hex}` + (size > hex.split(" ").length ? ` … (${size} bytes)` : "");
  row.append(time, text);
  return row;
}

function showExchanges(list) {
  if (!list.length || atSlider()) return;
  const stick = exchangeList.scrollTop + exchangeList.clientHeight >= exchangeList.scrollHeight - 4;
  exchangeList.append(...list.map(exchangeRow));
  while (exchangeList.childElementCount > exchangesShown) exchangeList.firstElementChild.remove();
  if (stick) exchangeList.scrollTop = exchangeList.scrollHeight;
}

// The exchanges up to the slider's time, of the first run that has any; one request at a time,
// the last wish taken when it is back.
async function takeExchanges() {
  if (exchangesBusy || !exchangesWanted) return;
  const run = runs.find((r) => r.exchanges > 0);
  if (!run) return;
  exchangesWanted = false;
  exchangesBusy = true;
  try {
    const t = cursorT;
    const r = await fetch(`exchanges.json?run=${run.id}&t=${(t * 1000).toFixed(3)}`);
    const got = await r.json();
    if (atSlider()) {
      exchangeList.replaceChildren(...got.exchanges.map(exchangeRow));
      exchangeList.scrollTop = exchangeList.scrollHeight;
      setText($("exchanges-note"), (runs.length > 1 ? `${run.name}, ` : "") + `up to ${t.toFixed(2)} s` +
        (got.first_ms !== null && t * 1000 < got.first_ms ? " (the earliest are no longer kept)" : ""));
    }
  } catch (e) {
    setText($("exchanges-note"), `exchanges not available: ${e}`);
  } finally {
    exchangesBusy = false;
  }
  if (exchangesWanted) takeExchanges();
}

// --- the runs' histories ---------------------------------------------------------------------

async function loadSeries(run, name, meta) {
  let s = run.series[name];
  if (!s || s.epoch !== meta.epoch || s.values !== meta.values) s = run.series[name] = newSeries(meta.values, meta.epoch);
  while (s.n < meta.points) {
    const r = await fetch(`history.bin?run=${run.id}&series=${encodeURIComponent(name)}&from=${s.n}`);
    if (!r.ok) throw new Error(`history.bin: ${r.status}`);
    if (Number(r.headers.get("X-Epoch")) !== s.epoch) { // thinned meanwhile: from the start again
      s = run.series[name] = newSeries(meta.values, Number(r.headers.get("X-Epoch")));
      meta.points = Number(r.headers.get("X-Total"));
      continue;
    }
    const count = Number(r.headers.get("X-Count"));
    if (count === 0) break;
    appendPoints(s, new Float32Array(await r.arrayBuffer()));
  }
}

// Takes runs.json and every series' new points; true when anything changed.
async function loadRuns() {
  const r = await fetch("runs.json");
  const got = await r.json();
  let changed = false;
  for (const meta of got.runs) {
    let run = runs[meta.id];
    if (!run) {
      run = runs[meta.id] = { id: meta.id, series: {}, colour: runColours[meta.id % runColours.length] };
      changed = true;
    }
    Object.assign(run, { name: meta.name, path: meta.path, end_s: meta.end_s, live: meta.live,
                         command: meta.command, exchanges: meta.exchanges, files: meta.files });
    if (!run.collisions || run.collisions.length !== meta.collisions.length) changed = true;
    run.collisions = meta.collisions;
    const loads = [];
    for (const [name, m] of Object.entries(meta.series)) {
      const s = run.series[name];
      if (s && s.epoch === m.epoch && s.n === m.points) continue;
      changed = true;
      loads.push(loadSeries(run, name, m));
    }
    await Promise.all(loads);
    setEnd(meta.end_s);
  }
  return changed;
}

function showRuns() {
  const box = $("runs");
  box.replaceChildren(...runs.map((run) => {
    const span = document.createElement("span");
    span.className = "run";
    const swatch = document.createElement("i");
    swatch.className = "swatch";
    swatch.style.background = run.colour;
    const how = run.path === "estimate" ? "path estimated from the motor drivers' counts"
              : run.path === "trace" ? "path from the trace" : run.path === "model" ? "" : "no path";
    span.append(swatch, run.name + (how ? ` (${how})` : ""));
    if (run.path === "estimate") span.classList.add("estimate");
    span.title = run.files.join(", ");
    return span;
  }));
  if (isLive() && runs[0] && runs[0].command && runs[0].command.ended)
    setText($("rate"), `command ended, status ${runs[0].command.status}`);
}

// Live: the history taken again every historyPeriodMs, the plots drawn again at most every
// plotPeriodMs; nothing more once the stream is gone and the history is whole.
async function refreshHistory() {
  try {
    const changed = await loadRuns();
    if (changed) {
      showRuns();
      if (atSlider()) staticDirty = true;
      if (performance.now() - lastPlotBuild > plotPeriodMs) buildPlots();
      else plotsPending = true;
    } else if (plotsPending) {
      buildPlots();
      plotsPending = false;
    }
    if (viewState.following) { showCursor(); }
    requestDraw();
  } catch (e) {
    // robot_sim has gone: what was taken stays.
  }
}
let plotsPending = false;

// --- the panels (live) -----------------------------------------------------------------------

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

// What a program read from a channel's last answer.
function sonarText(beam) {
  if (!("t_ms" in beam)) return "not asked";
  if (beam.reads === course.sonar.failed) return `no whole reply (reads ${beam.reads})`;
  if (beam.mm === null) return `nothing (reads ${beam.reads})`;
  return `${beam.mm} mm (reads ${beam.reads})`;
}

function compassText(s) {
  if (!s.compass) return "no heading answered yet";
  const c = s.compass;
  const answered = c.tenths === null ? "no readable reply" : `${(c.tenths / 10).toFixed(1)}°`;
  return `${answered}\nretang ${c.reads}\n${age(s, c.t_ms)}`;
}

function showPanels(s) {
  setText($("clock"), `t = ${s.t.toFixed(1)} s`);
  if (viewState.following)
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
    setText(cell, sonarText(beam));
    cell.title = "t_ms" in beam ? `answered ${age(s, beam.t_ms)}` : "";
  }
  drawCompass(s.compass && s.compass.tenths !== null ? s.compass.tenths : null);
  setText($("compass-text"), compassText(s));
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

// --- the stream (live) -----------------------------------------------------------------------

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
  if (!(runs[0] && runs[0].command && runs[0].command.ended))
    setText($("rate"), `${(eventTimes.length / 2).toFixed(0)} updates/s`);
  setEnd(s.t);
  if (viewState.following) {
    cursorT = s.t;
    showCursor();
  }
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

function refreshStill() {
  if (document.visibilityState === "visible" && viewState.connected) {
    const img = new Image();
    img.onload = () => { $("still").src = img.src; };
    img.src = `still.png?t=${Date.now()}`;
  }
}

// --- start ---------------------------------------------------------------------------------

function setUpControls() {
  for (const p of plots) {
    const div = $(`plot-${p.id}`);
    const graph = document.createElement("div");
    graph.className = "graph";
    graph.style.cssText = "position:absolute;inset:0";
    const cursor = document.createElement("div");
    cursor.className = "cursor";
    cursor.hidden = true;
    div.append(graph, cursor);
  }
  slider.addEventListener("input", () => seek(Number(slider.value)));
  $("play").addEventListener("click", togglePlay);
  $("follow").addEventListener("click", () => setFollowing(true));
  document.addEventListener("keydown", (e) => {
    if (e.target.tagName === "SELECT") return;
    if (e.key === " ") { e.preventDefault(); togglePlay(); }
    else if (e.key === "ArrowLeft" && e.target !== slider) seek(cursorT - 0.1);
    else if (e.key === "ArrowRight" && e.target !== slider) seek(cursorT + 0.1);
  });
}

async function start() {
  setUpControls();
  const [c, first] = await Promise.all([fetch("course.json").then((r) => r.json()),
                                        fetch("runs.json").then((r) => r.json())]);
  course = c;
  const a = course.arena;
  course.bounds = { x0: a[0], y0: a[1], x1: a[2], y1: a[3] };
  $("legend-box").hidden = !course.surfaces.some((f) => f.kind === "box");
  viewState.mode = first.mode;
  document.body.classList.toggle("review", first.mode === "review");
  window.addEventListener("resize", resizeMap);
  resizeMap();
  if (isLive()) {
    connect();
    refreshStill();
    setInterval(refreshStill, stillPeriodMs);
    setFollowing(true);
  } else {
    setText($("title"), "Recorded runs");
    document.title = "Recorded runs";
    setStatus("review", `review: ${first.runs.length} run${first.runs.length === 1 ? "" : "s"}`);
    $("follow").hidden = true;
    viewState.following = false;
  }
  const timing = { course: performance.now() };
  await loadRuns();
  timing.histories = performance.now();
  showRuns();
  buildPlots();
  timing.plots = performance.now();
  staticDirty = true;
  showCursor();
  if (!isLive()) {
    exchangesWanted = true;
    takeExchanges();
  }
  drawMap();
  viewState.loadMs = timing.drawn = performance.now();
  viewState.timing = timing;
  viewState.ready = true;
  if (isLive()) setInterval(refreshHistory, historyPeriodMs);
}

start().catch((e) => setStatus("lost", `cannot start: ${e}`));
