/*
 * Holds the browser page as three texts built into the program and finds one by its path. The page
 * loads the style sheet and the script; the script then fetches /api/stations, /api/yield and
 * /api/trace and listens to /api/events, filling elements that are empty in the markup. The three
 * texts depend on each other through element ids, class names and paths, which the compiler does
 * not check, so a name changed in one must be changed in the others. The script also relies on the
 * field names that the JSON API writes.
 */
#include "fleet/fleet_page.h"

#include <array>

namespace vesk::fleet {
namespace {

// The script finds its targets by id, such as "line", "by-port" or "trace-note", and fills them,
// so a renamed id makes its look-up return null and the update fail. The by-hour drawing is 480 by
// 160 units: 24 hours of 20 units each, bars down to y = 140 and the hour labels below. The serial
// field takes 20 characters, enough for the largest 64-bit unsigned number. The export links point
// nowhere until the script sets them with today's date. The text starts right after the opening
// parenthesis, so the doctype comes first.
constexpr std::string_view kHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VESK fleet</title>
<link rel="stylesheet" href="/fleet.css">
<script src="/fleet.js" defer></script>
</head>
<body>
<header>
  <h1>VESK fleet</h1>
  <span id="updated"></span>
  <span id="problem" class="bad"></span>
</header>
<main>
<section id="line-section">
  <h2>Line</h2>
  <div id="line" class="cards"></div>
</section>
<section id="yield-section">
  <h2>Yield today</h2>
  <div class="grid">
    <div><h3>By station</h3><table id="by-station"></table></div>
    <div><h3>By port</h3><table id="by-port"></table></div>
    <div><h3>By job</h3><table id="by-job"></table></div>
    <div><h3>By hour</h3><svg id="by-hour" viewBox="0 0 480 160" role="img"></svg></div>
    <div><h3>Failures by step</h3><table id="by-step"></table></div>
    <div><h3>Failures by reason</h3><table id="by-reason"></table></div>
  </div>
</section>
<section id="trace-section">
  <h2>Trace</h2>
  <form id="trace-form">
    <label>Serial number <input id="trace-serial" inputmode="numeric" maxlength="20"></label>
    <label>Pool <input id="trace-pool" maxlength="64"></label>
    <label>Record key <input id="trace-key" maxlength="64"></label>
    <label>From <input id="trace-since" maxlength="32" placeholder="2026-05-04T08:00"></label>
    <label>To <input id="trace-until" maxlength="32"></label>
    <button type="submit">Trace</button>
  </form>
  <p id="trace-note"></p>
  <table id="trace"></table>
  <p>Export today's records: <a id="export-csv" href="#">CSV</a> <a id="export-jsonl" href="#">JSON lines</a></p>
</section>
</main>
</body>
</html>
)html";

// Class names here are set by the script: a tile gets "ok" or "failed" from its port's state,
// "silent" marks a station not heard from, and "stands-out" a port with many failures. The zero
// min-width lets cards and tiles shrink below their content, without which long texts would widen
// the grid instead of being cut. A tile's reason may wrap, and its rule outranks the one-line rule
// for tile texts by being more specific; its fixed height keeps tiles equally tall with or without
// a reason. Larger yield tables scroll inside their 14em boxes.
constexpr std::string_view kCss = R"css(
body { font-family: "Liberation Sans", Arial, sans-serif; margin: 0; background: #f2f3f5; color: #1c1e21; }
header { display: flex; gap: 1.5em; align-items: baseline; padding: 0.4em 1em; background: #20262e; color: #fff; }
h1 { font-size: 1.3em; margin: 0; }
h2 { font-size: 1.1em; margin: 0.6em 0 0.3em; }
h3 { font-size: 0.95em; margin: 0.2em 0; }
main { padding: 0 1em 1em; }
/* Cards and tiles keep one width whatever their texts, so a line of many
   stations stays a grid; a long text is cut and shown whole on hover. */
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(26em, 1fr)); gap: 0.5em; }
.card { background: #fff; border: 1px solid #ccd; border-radius: 4px; padding: 0.3em 0.5em; min-width: 0; }
.card .head { display: flex; justify-content: space-between; align-items: baseline; gap: 0.5em; }
.card .name { font-weight: bold; font-size: 1.1em; }
.card .big { font-size: 1.5em; font-weight: bold; }
.card .text, .tile div { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.card .text { font-size: 0.85em; }
.card .heard { font-size: 0.85em; }
.card .silent { color: #c0262d; font-weight: bold; }
.tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(7.5em, 1fr)); gap: 0.25em; margin: 0.3em 0; }
.tile { border: 1px solid #ccd; border-radius: 3px; padding: 0.15em 0.35em; min-width: 0; font-size: 0.8em; }
.tile .state { font-size: 1.35em; font-weight: bold; text-transform: uppercase; }
.tile div.reason { white-space: normal; display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical; height: 2.4em; }
.tile.ok { background: #dff3e4; border-color: #3c9d5d; }
.tile.failed { background: #fde2e1; border-color: #d9534f; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(13em, 1fr)); gap: 0.5em; }
.grid > div { background: #fff; border: 1px solid #ccd; border-radius: 4px; padding: 0.3em 0.4em; overflow: auto; max-height: 14em; }
table { border-collapse: collapse; font-size: 0.85em; width: 100%; }
th, td { text-align: left; padding: 0.1em 0.3em; border-bottom: 1px solid #e3e5e8; white-space: nowrap; }
td.reason { white-space: normal; }
.good { color: #17803d; }
.bad { color: #c0262d; font-weight: bold; }
tr.stands-out td { background: #fde2e1; }
form { display: flex; flex-wrap: wrap; gap: 0.6em; align-items: end; }
label { display: flex; flex-direction: column; font-size: 0.8em; }
#trace { margin-top: 0.5em; background: #fff; }
svg rect.ok { fill: #3c9d5d; }
svg rect.failed { fill: #d9534f; }
svg text { font-size: 20px; fill: #555; }
)css";

// The stations map is fed from two sides: refresh reloads counts and live state every 10 seconds,
// and events replace only the live part in between, keeping the counts. Both stamp receivedAt,
// from which tick ages the heard text each second without redrawing: 2 s on arrival, seen 4 s
// later, is 6 s, over the limit of 5, so the station shows as silent. A port stands out at twice
// the line's failure rate: with 10 of 100 failed on the line, a port with 3 of 15 failed reaches
// 0.2 and is marked. Days and hours are UTC, like the records' times.
constexpr std::string_view kJs = R"js('use strict';
// Every text from the records goes in as a text node, never as markup.
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
// A line that may be cut: the whole text shows on hover.
function cut(text, cls) {
  const e = el('div', text, cls);
  e.title = e.textContent;
  return e;
}
function percent(ok, failed) {
  const total = ok + failed;
  return total ? (100 * ok / total).toFixed(1) + ' %' : '-';
}
function today() { return new Date().toISOString().slice(0, 10); }
async function get(path) {
  const r = await fetch(path, {credentials: 'same-origin'});
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || r.status);
  return body;
}
function table(id, heads, rows) {
  const t = document.getElementById(id);
  t.replaceChildren();
  const head = el('tr');
  heads.forEach(h => head.appendChild(el('th', h)));
  t.appendChild(head);
  rows.forEach(r => t.appendChild(r));
}
function yieldRow(cells, row, link) {
  const tr = el('tr');
  cells.forEach(c => tr.appendChild(c instanceof Node ? c : el('td', c)));
  tr.appendChild(el('td', row.ok, 'good'));
  tr.appendChild(el('td', row.failed, row.failed ? 'bad' : ''));
  tr.appendChild(el('td', percent(row.ok, row.failed)));
  if (link) tr.addEventListener('click', link);
  return tr;
}
// Each station as last heard: its counts from the records, what it said
// of itself (live) and when that came (local clock, for "heard ... ago").
const stations = new Map();
// A station that wrote nothing for this long is shown as not heard from.
const kSilentSeconds = 5;
function heardText(st) {
  if (!st.live) return 'no live state';
  const ago = st.heardSecondsAgo + (Date.now() - st.receivedAt) / 1000;
  return ago > kSilentSeconds ? 'not heard from for ' + Math.round(ago) + ' s'
                              : 'heard ' + ago.toFixed(1) + ' s ago';
}
function card(st) {
  const c = el('div', null, 'card');
  c.dataset.station = st.station;
  const head = el('div', null, 'head');
  head.appendChild(cut(st.station + (st.live ? '  (' + st.live.host + ')' : ''), 'name'));
  head.appendChild(el('div', percent(st.okToday, st.failedToday), 'big'));
  c.appendChild(head);
  c.appendChild(cut(st.okToday + ' ok, ' + st.failedToday + ' failed today', 'text'));
  const live = st.live;
  if (live) {
    c.appendChild(cut((live.job || '(no job)') + ' · ' + live.chip, 'text'));
    Object.entries(live.images || {}).forEach(([kind, i]) => {
      const line = cut(kind + ' ' + i.file.split(/[\\/]/).pop() + ' CRC ' + i.crc, 'text');
      line.title = kind + ' ' + i.file + ' CRC ' + i.crc + (i.sha256 ? ' SHA-256 ' + i.sha256 : '');
      c.appendChild(line);
    });
    const hours = Math.max(1 / 60, (Date.now() - Date.parse(live.started)) / 3600000);
    c.appendChild(cut('this run: ' + live.ok + ' ok, ' + live.failed + ' failed, ' +
                      Math.round((live.ok + live.failed) / hours) + ' chips/h', 'text'));
    const tiles = el('div', null, 'tiles');
    // Ports in the order a person counts them: ttyUSB2 before ttyUSB10.
    [...live.ports].sort((a, b) => a.port.localeCompare(b.port, 'en', {numeric: true})).forEach(p => {
      const t = el('div', null, 'tile ' + (p.state === 'ok' ? 'ok' : p.state === 'failed' ? 'failed' : ''));
      t.dataset.port = p.port;
      t.appendChild(cut(p.port));
      t.appendChild(el('div', p.state === 'writing' ? p.state + ' ' + p.percent + '%' : p.state, 'state'));
      t.appendChild(el('div', p.serialNumber === null ? '' : 'No. ' + p.serialNumber, 'serial'));
      t.appendChild(cut(p.lastResult ? p.lastResult + (p.lastReason ? ': ' + p.lastReason : '') +
                                       ' (' + p.lastSeconds.toFixed(1) + ' s)' : '', 'reason'));
      tiles.appendChild(t);
    });
    c.appendChild(tiles);
  }
  const heard = el('div', heardText(st), 'heard');
  c.appendChild(heard);
  return c;
}
function drawLine() {
  const cards = document.getElementById('line');
  cards.replaceChildren(...[...stations.values()].map(card));
}
function tick() {
  document.querySelectorAll('#line .card').forEach(c => {
    const st = stations.get(c.dataset.station);
    const heard = c.querySelector('.heard');
    heard.textContent = heardText(st);
    heard.className = 'heard' + (heard.textContent.startsWith('not') ? ' silent' : '');
  });
}
async function line() {
  const s = await get('/api/stations');
  s.stations.forEach(st => {
    st.receivedAt = Date.now();
    stations.set(st.station, st);
  });
  drawLine();
}
// Live state arrives as server-sent events: no polling, no reload.
function listen() {
  const events = new EventSource('/api/events');
  events.addEventListener('station', e => {
    const row = JSON.parse(e.data);
    const st = stations.get(row.station) || {station: row.station, okToday: 0, failedToday: 0};
    st.live = row.live;
    st.heardSecondsAgo = row.heardSecondsAgo;
    st.receivedAt = Date.now();
    stations.set(row.station, st);
    drawLine();
  });
}
function traceBy(params) {
  document.getElementById('trace-serial').value = params.serial || '';
  document.getElementById('trace-pool').value = params.pool || '';
  document.getElementById('trace-key').value = params.key || '';
  document.getElementById('trace-since').value = params.since || '';
  document.getElementById('trace-until').value = params.until || '';
  trace();
}
async function yields() {
  const since = '&since=' + today();
  const [st, port, job, hour, step, reason] = await Promise.all(
    ['station', 'port', 'job', 'hour', 'step', 'reason'].map(b => get('/api/yield?by=' + b + since)));
  table('by-station', ['station', 'ok', 'failed', 'yield'], st.rows.map(r => yieldRow([r.key], r)));
  // A port whose failure rate is twice the line's (and at least 3) stands out.
  let ok = 0, failed = 0;
  port.rows.forEach(r => { ok += r.ok; failed += r.failed; });
  const rate = failed / Math.max(1, ok + failed);
  table('by-port', ['station', 'port', 'ok', 'failed', 'yield'], port.rows.map(r => {
    const tr = yieldRow([r.station, r.key], r);
    if (r.failed >= 3 && r.failed / (r.ok + r.failed) >= 2 * rate) tr.className = 'stands-out';
    return tr;
  }));
  table('by-job', ['job', 'ok', 'failed', 'yield'], job.rows.map(r => yieldRow([r.key || '(none)'], r)));
  table('by-step', ['step', 'failed'], step.rows.map(r => {
    const tr = el('tr');
    tr.appendChild(el('td', r.key));
    tr.appendChild(el('td', r.failed, 'bad'));
    return tr;
  }));
  table('by-reason', ['reason', 'failed'], reason.rows.map(r => {
    const tr = el('tr');
    tr.appendChild(el('td', r.key, 'reason'));
    tr.appendChild(el('td', r.failed, 'bad'));
    return tr;
  }));
  chart(hour.rows);
}
function chart(rows) {
  const svg = document.getElementById('by-hour');
  const ns = 'http://www.w3.org/2000/svg';
  svg.replaceChildren();
  const max = Math.max(1, ...rows.map(r => r.ok + r.failed));
  const w = 480 / 24;
  rows.forEach(r => {
    const h = Number(r.key.slice(11, 13));
    const total = r.ok + r.failed;
    const full = 140 * total / max, bad = 140 * r.failed / max;
    [['ok', 140 - full, full - bad], ['failed', 140 - bad, bad]].forEach(([cls, y, height]) => {
      const rect = document.createElementNS(ns, 'rect');
      rect.setAttribute('class', cls);
      rect.setAttribute('x', h * w + 1);
      rect.setAttribute('y', y);
      rect.setAttribute('width', w - 2);
      rect.setAttribute('height', Math.max(0, height));
      svg.appendChild(rect);
    });
  });
  for (let h = 0; h < 24; h += 3) {
    const t = document.createElementNS(ns, 'text');
    t.setAttribute('x', h * w + 2);
    t.setAttribute('y', 155);
    t.textContent = String(h).padStart(2, '0');
    svg.appendChild(t);
  }
}
async function trace(event) {
  if (event) event.preventDefault();
  const q = new URLSearchParams();
  [['serial', 'trace-serial'], ['pool', 'trace-pool'], ['key', 'trace-key'],
   ['since', 'trace-since'], ['until', 'trace-until']].forEach(([name, id]) => {
    const v = document.getElementById(id).value.trim();
    if (v) q.set(name, v);
  });
  const note = document.getElementById('trace-note');
  try {
    const body = await get('/api/trace?' + q.toString());
    note.textContent = body.records.length + ' record(s)';
    table('trace', ['time', 'station', 'job', 'port', 'adapter', 'identity', 'images', 'serial',
                    'result', 'step', 'reason'], body.records.map(r => {
      const tr = el('tr');
      const images = Object.entries(r.images).map(
        ([kind, i]) => kind + ' ' + i.file + ' CRC ' + i.crc + (i.sha256 ? ' SHA-256 ' + i.sha256 : '') +
        (i.buildId ? ' build ID ' + i.buildId : ''));
      [r.timeUtc, r.station, r.job, r.port, r.adapterSerial, r.identity, images.join('; '),
       r.serialPool + ' ' + (r.serialNumber === null ? '' : r.serialNumber)].forEach(
        v => tr.appendChild(el('td', v)));
      tr.appendChild(el('td', r.result, r.result === 'ok' ? 'good' : 'bad'));
      tr.appendChild(el('td', r.failedStep));
      tr.appendChild(el('td', r.reason, 'reason'));
      return tr;
    }));
  } catch (e) {
    note.textContent = e.message;
  }
}
async function refresh() {
  const problem = document.getElementById('problem');
  try {
    await Promise.all([line(), yields()]);
    problem.textContent = '';
    document.getElementById('updated').textContent = 'updated ' + new Date().toLocaleTimeString();
  } catch (e) {
    problem.textContent = e.message;
  }
}
document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('trace-form').addEventListener('submit', trace);
  document.getElementById('export-csv').href = '/api/export?format=csv&since=' + today();
  document.getElementById('export-jsonl').href = '/api/export?format=jsonl&since=' + today();
  refresh();
  listen();
  setInterval(tick, 1000);
  setInterval(refresh, 10000);
});
)js";

// Maps each request path to its content type and text. The style sheet and script paths must equal
// the links in the markup, or the page loads without them. The charset matters because the script
// holds a character outside ASCII, the dot between job and chip. A further file needs the array's
// size raised: too many entries do not compile, while a size larger than the list leaves an entry
// with an empty path. The entries refer to string literals, so nothing is copied or allocated, and
// the table stays valid for the whole run.
constexpr std::array<PageFile, 3> kFiles = {{
    {"/", "text/html; charset=utf-8", kHtml},
    {"/fleet.css", "text/css; charset=utf-8", kCss},
    {"/fleet.js", "text/javascript; charset=utf-8", kJs},
}};

}  // namespace

// Looks a path up by exact, case-sensitive comparison. The query must be cut off first, as
// TargetPath does: "/?x=1" matches nothing, while its path "/" gives the page. The result points
// into the constant table, so the caller must not free it and may keep it as long as it likes, and
// several threads can look up files at once without a lock.
const PageFile* FindPageFile(std::string_view path) {
    // Iterates by reference because the address of the element is returned; with a copy per round,
    // the pointer would dangle as soon as the function returned.
    for (const auto& file : kFiles)
        if (file.path == path) return &file;
    // An unknown path is an ordinary result, not an error, so the caller has to test for null
    // before reading the file. API paths end up here as well if they are looked up, since the
    // table holds just the page's own three files.
    return nullptr;
}

}  // namespace vesk::fleet
