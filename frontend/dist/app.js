// The page's state and wiring: the run panel, the tabs, the recorder card, the
// scheduled check and its chart, settings, zoom, theme, keys and the window.
//
// The window shell injects `window.backend` before this script runs:
//   backend.call(method, ...args)  a Promise of the method's JSON result; it
//                                  rejects with the error's text
//   backend.on(name, fn)           fn(payload) for each event of that name; the
//                                  page listens to "svc" (events sent before it
//                                  subscribes are held until then)
//   backend.openURL(url)           opens an http or https address in the system browser
import { MD } from "./markdown.js";
import { reportParts, emailHTML, sectionEmailHTML, withoutRaw, when, Search } from "./report.js";

const WINDOWS = ["1h", "3h", "6h", "12h", "1d", "7d", "30d"];
const MON_WINDOWS = ["1h", "2h", "3h", "6h", "12h"];
const SPOTTER_RE = /^[A-Za-z0-9]{3,10}([/-][0-9]{1,2})?$/;
const GRID_RE = /^([A-Ra-r]{2}[0-9]{2}([A-Xa-x]{2}([0-9]{2})?)?)?$/;
const LISTENER_EVERY_MS = 30000;
const SEARCH_DELAY_MS = 200;
const SAVE_DELAY_MS = 400;
const COPIED_MS = 1800;
const ZOOM_STEP = 0.1;
const ZOOM_MIN = 0.5;
const ZOOM_MAX = 3.0;
const WINDOW_SAVE_MS = 1000;
const MIN_VISIBLE_PX = 100;
// Below this many page pixels of width the run panel goes above the views.
const NARROW_PX = 640;
const DEFAULTS = {
  dark: true,
  spotter: "",
  lastLogFolder: "",
  reference: "",
  grid: "",
  match: false,
  excludeExperimental: false,
  zoom: 1,
};

const $ = (id) => document.getElementById(id);

const S = {
  about: { version: "", build: "", resultsFolder: "", logFolder: "" },
  settings: { ...DEFAULTS },
  job: "",
  monitorJob: "",
  monitorPending: false,
  running: false,
  fraction: -1,
  status: "Ready",
  error: "",
  log: "",
  slot: { report: null, file: "", checks: [] },
  history: [],
  points: [],
  monitorStatus: "",
  tab: 0,
  source: 0,
  window: WINDOWS.indexOf("1d"),
  monWindow: MON_WINDOWS.indexOf("3h"),
  runLogs: [],
  rawOpen: false,
  openSecs: new Set(),
  listener: null,
  recBusy: false,
  recUpdateLater: false,
  recUpdateErr: "",
};

// What a rejected run puts back on screen.
let setAside = null;
let query = "";
let helpFrom = 0;
let helpScroll = 0;
let helpLoaded = false;
let filling = false;

// ---- Backend ----

function call(method, ...args) {
  const b = window.backend;
  if (!b) return Promise.reject("the window's backend is not available");
  try {
    return Promise.resolve(b.call(method, ...args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Calls the user did not ask for: errors go to the console only.
const quiet = (method, ...args) => call(method, ...args).catch((e) => console.error(method + ":", errText(e)));

const errText = (e) => (e instanceof Error ? e.message : String(e ?? ""));

function openURL(url) {
  if (!/^https?:\/\//i.test(url)) return;
  try {
    window.backend?.openURL(url);
  } catch (e) {
    console.error("openURL:", errText(e));
  }
}

// ---- Log ----

function addLog(line) {
  S.log += line + "\n";
}

// ---- Settings ----

let saveTimer = 0;
function saveSettings() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => quiet("SaveSettings", { ...S.settings }), SAVE_DELAY_MS);
}

// ---- Zoom and theme ----

function applyZoom(level, store = true) {
  let z = Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number(level) || 1)) * 100) / 100;
  S.settings.zoom = z;
  const root = document.documentElement;
  root.classList.toggle("narrow", window.innerWidth / z < NARROW_PX);
  if (Math.abs(z - 1) < 0.005) {
    root.style.transform = "";
    root.style.width = "";
    root.style.height = "";
    root.style.removeProperty("--zoom");
  } else {
    root.style.transform = `scale(${z})`;
    root.style.width = Math.floor(window.innerWidth / z) + "px";
    root.style.height = Math.floor(window.innerHeight / z) + "px";
    root.style.setProperty("--zoom", String(z));
  }
  $("zoomHint").textContent = `Ctrl = / Ctrl − to zoom, Ctrl 0 to reset (${Math.round(z * 100)}%)`;
  if (store) saveSettings();
  drawChart();
}

function zoomBy(step) {
  applyZoom(Math.round((S.settings.zoom + step) * 100) / 100);
}

function applyTheme() {
  const dark = S.settings.dark;
  const root = document.documentElement.classList;
  root.toggle("dark", dark);
  root.toggle("light", !dark);
  const btn = $("themeBtn");
  const label = (dark ? "Light mode" : "Dark mode") + " (Ctrl+D)";
  btn.textContent = dark ? "☀" : "☾";
  btn.title = label;
  btn.setAttribute("aria-label", label);
  drawChart();
}

function toggleTheme() {
  S.settings.dark = !S.settings.dark;
  applyTheme();
  saveSettings();
}

// ---- Run panel ----

function isHourWindow() {
  return WINDOWS[S.window].endsWith("h");
}

function renderSwitch(box, labels, chosen, attr) {
  if (box.childElementCount !== labels.length) {
    box.replaceChildren(
      ...labels.map((l, i) => {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = l;
        b.dataset[attr] = String(i);
        return b;
      }),
    );
  }
  [...box.children].forEach((b, i) => b.classList.toggle("on", i === chosen));
}

function renderPanel() {
  const local = S.source === 1;
  $("spotterCap").textContent = local ? "Spot as" : "Spotter";
  [...$("sourceSwitch").children].forEach((b, i) => b.classList.toggle("on", i === S.source));
  $("localBox").hidden = !local;
  $("networkBox").hidden = local;
  $("chooseLogs").textContent = S.runLogs.length ? "Change run logs…" : "Choose run logs…";
  const logs = $("logList");
  if (S.runLogs.length) {
    logs.classList.remove("faint");
    logs.textContent = S.runLogs.map(baseName).join("\n");
  } else {
    logs.classList.add("faint");
    logs.textContent = "No logs chosen (one per band)";
  }
  renderSwitch($("windowSwitch"), WINDOWS, S.window, "window");
  $("windowHint").textContent = isHourWindow() ? "Hours to now." : "Last published archive days.";
  $("peersBox").hidden = !local && isHourWindow();
  $("gridBox").hidden = !$("peers").checked;
  const spotter = $("spotter").value;
  $("spotter").classList.toggle("invalid", spotter !== "" && !SPOTTER_RE.test(spotter.trim()));
  $("grid").classList.toggle("invalid", !GRID_RE.test($("grid").value.trim()));
  $("runBtn").disabled = !canRun();
  $("cancelBtn").disabled = !(S.running && S.job && S.job !== "pending");
  $("progress").hidden = !S.running;
  $("progressFill").style.width = Math.max(0.03, S.fraction) * 100 + "%";
  const st = $("status");
  st.textContent = S.status;
  st.classList.toggle("bad", !!S.error);
  $("savedIn").textContent = S.about.resultsFolder ? `Saved in ${S.about.resultsFolder}. Copy report to paste it into an email.` : "";
}

function canRun() {
  return !S.running && $("spotter").value.trim() !== "" && !(S.source === 1 && !S.runLogs.length);
}

const baseName = (p) => String(p).split(/[\\/]/).pop();
const folderOf = (p) => {
  const s = String(p);
  const at = Math.max(s.lastIndexOf("/"), s.lastIndexOf("\\"));
  return at > 0 ? s.slice(0, at) : "";
};

async function chooseLogs() {
  try {
    const paths = await call("ChooseLogs", S.settings.lastLogFolder || S.about.logFolder || "");
    if (Array.isArray(paths) && paths.length) {
      S.runLogs = paths;
      S.settings.lastLogFolder = folderOf(paths[0]);
      saveSettings();
    }
  } catch (e) {
    S.status = S.error = errText(e);
  }
  renderPanel();
}

async function run() {
  if (S.running || !canRun()) return;
  const spotter = $("spotter").value.trim();
  const up = spotter.toUpperCase();
  const reference = $("reference").value.trim();
  const grid = $("grid").value.trim();
  const peers = $("peers").checked;
  const exclude = $("exclude").checked;
  let req;
  if (S.source === 1) {
    const n = S.runLogs.length;
    req = { test: "quality", spotter, window: "", peers, reference, grid, logs: S.runLogs.slice(), match: false, excludeExperimental: exclude };
    S.status = `Scoring a local run as ${up} (${n} log${n === 1 ? "" : "s"})`;
    addLog(`--- quality ${up} local run: ${S.runLogs.map(baseName).join(", ")}`);
  } else {
    const win = WINDOWS[S.window];
    req = { test: "quality", spotter, window: win, peers, reference, grid, logs: [], match: $("match").checked, excludeExperimental: exclude };
    S.status = `Starting the validation for ${up}`;
    addLog(`--- quality ${up} ${win}`);
  }
  S.job = "pending";
  S.running = true;
  S.error = "";
  S.fraction = 0;
  setAside = { slot: S.slot, rawOpen: S.rawOpen, openSecs: S.openSecs };
  S.slot = { report: null, file: "", checks: [] };
  S.rawOpen = false;
  S.openSecs = new Set();
  pickTab(0);
  renderAll();
  try {
    const id = await call("Run", req);
    if (S.job === "pending") S.job = String(id);
  } catch (e) {
    const msg = errText(e);
    S.running = false;
    S.job = "";
    S.fraction = -1;
    if (setAside) ({ slot: S.slot, rawOpen: S.rawOpen, openSecs: S.openSecs } = setAside);
    S.status = S.error = msg;
    addLog("Error: " + msg);
  }
  setAside = null;
  renderAll();
}

function cancel() {
  if (!S.job || S.job === "pending") return;
  call("Cancel", S.job).catch((e) => {
    S.status = S.error = errText(e);
    renderPanel();
  });
}

// ---- Events ----

function onEvent(ev) {
  if (!ev || typeof ev !== "object") return;
  const id = ev.job ?? "";
  const mine = id !== "" && id === S.job;
  const monitor = id !== "" && id === S.monitorJob;
  switch (ev.type) {
    case "started":
      if (ev.monitor) {
        S.monitorJob = id;
        S.monitorPending = false;
        S.monitorStatus = `Monitoring ${ev.spotter}, the last ${ev.window}`;
      } else if (S.job === "pending") S.job = id;
      break;
    case "progress":
      if (mine) {
        S.status = ev.text;
        addLog(ev.text);
      } else if (monitor) {
        S.monitorStatus = ev.text;
        addLog("[monitor] " + ev.text);
      }
      renderPanel();
      renderMonitor();
      renderLog();
      return;
    case "fraction":
      if (mine) S.fraction = Math.min(1, Math.max(0, Number(ev.value) || 0));
      renderPanel();
      renderMonitor();
      renderLog();
      return;
    case "done":
      if (mine) {
        showReport(ev.report, ev.file);
        loadHistory();
      } else if (monitor) loadHistory();
      break;
    case "point":
      if (monitor && ev.point) S.points.push(ev.point);
      break;
    case "error":
      if (mine || !id || S.job === "pending") {
        S.status = S.error = ev.text;
        addLog("Error: " + ev.text);
        if (S.job === "pending") {
          S.running = false;
          S.job = "";
          S.fraction = -1;
        }
      }
      if (monitor) S.monitorStatus = ev.text;
      break;
    case "finished":
      if (mine) {
        S.running = false;
        S.job = "";
        S.fraction = -1;
        if (!S.error) S.status = "Done";
      }
      if (monitor) {
        S.monitorJob = "";
        S.monitorStatus = "Monitor stopped";
      }
      break;
    default:
      return;
  }
  renderAll();
}

// ---- Report view ----

function showReport(report, file) {
  S.slot = { report: report ?? null, file: file ?? "", checks: Array.isArray(report?.checks) ? report.checks : [] };
  spare.clear();
  lazyRows.clear();
  toFill.clear();
  S.rawOpen = false;
  S.openSecs = new Set();
  renderReport();
  $("view0").scrollTop = 0;
}

// The parts of the report view now on screen, to replace only those that change,
// and parts set aside or made ahead (the whole tables a search shows), by HTML.
let shownParts = [];
let markedQuery = "";
const spare = new Map();
const SPARE_MAX = 64;
let aheadTimer = 0;

// The parts for the report shown, by the view's other inputs (a search changes
// only the marks, not the parts).
const partsMemo = new Map();
let memoReport = null;

function viewParts(searching) {
  if (memoReport !== S.slot.report) {
    partsMemo.clear();
    memoReport = S.slot.report;
  }
  const key = JSON.stringify([searching, S.running, S.rawOpen, S.slot.file, [...S.openSecs]]);
  let parts = partsMemo.get(key);
  if (!parts) {
    if (partsMemo.size >= SPARE_MAX) partsMemo.clear();
    parts = reportParts(reportInputs(searching));
    partsMemo.set(key, parts);
  }
  return parts;
}

function reportInputs(searching) {
  return {
    report: S.slot.report,
    checks: S.slot.checks,
    file: S.slot.file,
    running: S.running,
    rawOpen: S.rawOpen,
    openSecs: S.openSecs,
    searching,
  };
}

function renderReport() {
  const root = $("report");
  const parts = viewParts(query !== "");
  // Nothing changed: the marks and the current match stay.
  if (parts === shownParts && query === markedQuery && root.children.length === parts.length) return;
  Search.clear();
  const kids = root.children;
  if (kids.length !== shownParts.length || parts.length !== shownParts.length) {
    root.replaceChildren(fragment(parts.join(""), query !== ""));
  } else {
    for (let i = parts.length - 1; i >= 0; i--) {
      if (parts[i] === shownParts[i]) continue;
      const old = kids[i];
      old.replaceWith(partNode(parts[i]));
      keep(shownParts[i], old);
    }
  }
  shownParts = parts;
  markedQuery = query;
  fillFound(root, query);
  const n = Search.apply(root, query);
  renderCount(n);
  if (query) fillSoon(root);
  else makeAhead();
}

function keep(html, el) {
  if (spare.size >= SPARE_MAX) spare.clear();
  spare.set(html, el);
}

function partNode(html) {
  const el = spare.get(html);
  if (!el) return fragment(html, query !== "");
  spare.delete(html);
  return el;
}

// A search shows every row of every table, but of a big table's blocks of rows
// only those that hold a match are parsed at once: the others stand empty at a
// block's usual height (their rows kept here by number, with their texts once
// searched) and are filled a few at a time right after, or at once when they
// come into view.
const lazyRows = new Map();
let lazyNext = 0;
const CHUNK = /<div class="chunk">([\s\S]*?)<\/div>/g;
const FILL_SLICE_MS = 8;

// Parsed in an inert template: quicker than innerHTML of the live page.
function fragment(html, lazy = false) {
  const t = document.createElement("template");
  if (lazy && html.includes('<div class="chunk">')) {
    // A block holds one table of plain cells: no <div> inside it.
    html = html.replace(CHUNK, (_, rows) => {
      const id = ++lazyNext;
      lazyRows.set(id, { rows, text: null });
      return `<div class="chunk" data-lazy="${id}"></div>`;
    });
  }
  t.innerHTML = html;
  for (const el of t.content.querySelectorAll(".chunk[data-lazy]")) seen.observe(el);
  return t.content;
}

function fillBlock(el) {
  const id = Number(el.dataset.lazy);
  seen.unobserve(el);
  el.removeAttribute("data-lazy");
  const lazy = lazyRows.get(id);
  lazyRows.delete(id);
  if (lazy) el.replaceChildren(fragment(lazy.rows));
}

// Fills the empty blocks of root where the search will find query.
function fillFound(root, q) {
  if (!q) return;
  for (const el of root.querySelectorAll(".chunk[data-lazy]")) {
    const lazy = lazyRows.get(Number(el.dataset.lazy));
    if (!lazy) continue;
    lazy.text ??= Search.textOf(lazy.rows);
    if (Search.finds(lazy.text, q)) fillBlock(el);
  }
}

// Fills the other empty blocks of root, a slice of time at a time.
const toFill = new Set();
let fillTimer = 0;
function fillSoon(root) {
  if (root) toFill.add(root);
  if (fillTimer || !toFill.size) return;
  fillTimer = setTimeout(() => {
    fillTimer = 0;
    const end = performance.now() + FILL_SLICE_MS;
    for (const r of toFill) {
      for (let el; (el = r.querySelector(".chunk[data-lazy]")); ) {
        fillBlock(el);
        if (performance.now() >= end) return fillSoon();
      }
      toFill.delete(r);
    }
  }, 0);
}

// Blocks that come near the screen before their turn are filled at once.
const seen =
  typeof IntersectionObserver === "function"
    ? new IntersectionObserver((entries) => entries.forEach((e) => e.isIntersecting && e.target.dataset.lazy && fillBlock(e.target)), {
        root: $("view0"),
        rootMargin: "600px 0px",
      })
    : { observe() {}, unobserve() {} };

// While the page is idle, the sections a search would show whole are made
// ahead, their blocks of rows filled a slice at a time, so that the first
// keystroke of a search only swaps them in.
function makeAhead() {
  clearTimeout(aheadTimer);
  aheadTimer = setTimeout(() => {
    if (query) return;
    for (const html of viewParts(true)) {
      if (shownParts.includes(html) || spare.has(html)) continue;
      const el = document.adoptNode(fragment(html, true).firstElementChild);
      keep(html, el);
      fillSoon(el);
    }
  }, SEARCH_DELAY_MS);
}

function renderCount(n = Search.marks.length) {
  const count = $("matchCount");
  if (!query) count.textContent = "";
  else if (!n) count.textContent = "no matches";
  else count.textContent = Search.cur >= 0 ? `${Search.cur + 1} of ${n}` : `0 of ${n}`;
  count.classList.toggle("bad", !!query && !n);
  $("prevBtn").disabled = $("nextBtn").disabled = !n;
}

let searchTimer = 0;
function onSearchInput() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
}

function runSearch() {
  clearTimeout(searchTimer);
  query = $("search").value.trim();
  markedQuery = null;
  renderReport();
  if (Search.marks.length) step(1);
}

function step(n) {
  Search.go(n, $("view0"));
  renderCount();
}

function flashCopied(mark) {
  if (!mark) return;
  mark.hidden = false;
  clearTimeout(mark._t);
  mark._t = setTimeout(() => (mark.hidden = true), COPIED_MS);
}

// Puts HTML and its plain-text form on the clipboard; the backend's plain copy
// when the page cannot write rich content. `both` is a promise of [html, text]:
// the write starts at once, inside the click, as some engines ask.
async function copyBoth(both) {
  try {
    if (!navigator.clipboard?.write || typeof ClipboardItem === "undefined") throw new Error("no rich clipboard");
    const blob = (i, type) => both.then((v) => new Blob([v[i]], { type }));
    await navigator.clipboard.write([new ClipboardItem({ "text/html": blob(0, "text/html"), "text/plain": blob(1, "text/plain") })]);
  } catch {
    await call("CopyText", (await both)[1]);
  }
}

async function copyReport(btn) {
  const r = S.slot.report;
  if (!r?.title || !S.slot.file) return;
  const raw = S.rawOpen;
  const both = call("ReportMarkdown", S.slot.file)
    .catch(() => r.verdict ?? "")
    .then((md) => [emailHTML(r, raw), raw ? md : withoutRaw(md)]);
  try {
    await copyBoth(both);
    flashCopied(btn.parentElement.querySelector(".copied"));
  } catch (e) {
    S.status = S.error = "Copy failed: " + errText(e);
    renderPanel();
  }
}

async function copySection(i, btn) {
  const sec = S.slot.report?.sections?.[i];
  if (!sec) return;
  const [title, body] = sec;
  const md = title ? `## ${title}\n\n${body}` : body;
  try {
    await copyBoth(Promise.resolve([sectionEmailHTML(md), md]));
    flashCopied(btn.parentElement.querySelector(".copied"));
  } catch (e) {
    S.status = S.error = "Copy failed: " + errText(e);
    renderPanel();
  }
}

function onReportClick(e) {
  const goto = e.target.closest("[data-goto]");
  if (goto) {
    e.preventDefault();
    jumpTo(goto.dataset.goto);
    return;
  }
  const btn = e.target.closest("button[data-act]");
  if (!btn) return;
  const i = Number(btn.dataset.sec);
  switch (btn.dataset.act) {
    case "copy-report":
      copyReport(btn);
      break;
    case "copy-sec":
      copySection(i, btn);
      break;
    case "raw":
      S.rawOpen = !S.rawOpen;
      renderReport();
      break;
    case "open": {
      const title = S.slot.report.sections[i][0];
      if (S.openSecs.has(title)) S.openSecs.delete(title);
      else S.openSecs.add(title);
      renderReport();
      break;
    }
  }
}

function jumpTo(title) {
  const view = $("view0");
  let target = null;
  if (title === "#checks") target = $("checks");
  else target = [...$("report").querySelectorAll("section[data-title]")].find((s) => s.dataset.title === title);
  if (!target) return;
  const scale = view.offsetHeight ? view.getBoundingClientRect().height / view.offsetHeight : 1;
  view.scrollTop += (target.getBoundingClientRect().top - view.getBoundingClientRect().top) / scale - 8;
}

// ---- Tabs ----

function pickTab(t) {
  S.tab = t;
  document.querySelectorAll("[data-tab]").forEach((b) => b.classList.toggle("on", Number(b.dataset.tab) === t));
  for (let i = 0; i < 5; i++) $("view" + i).hidden = i !== t;
  $("reportBar").hidden = t !== 0;
  $("helpBtn").classList.toggle("on", t === 4);
  if (t === 1) loadHistory();
  if (t === 2) {
    renderMonitor();
    drawChart();
  }
  if (t === 3) {
    renderLog();
    const log = $("view3");
    log.scrollTop = log.scrollHeight;
  }
  if (t === 4 && !helpLoaded) loadHelp();
}

function toggleHelp() {
  if (S.tab === 4) pickTab(helpFrom);
  else {
    helpFrom = S.tab;
    pickTab(4);
  }
}

// ---- History ----

async function loadHistory() {
  try {
    const rows = await call("History");
    S.history = Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.error("History:", errText(e));
  }
  renderHistory();
  fill();
}

function renderHistory() {
  const f = $("histFilter").value.trim().toLowerCase();
  const rows = S.history.filter(
    (h) => !f || String(h.subject ?? "").toLowerCase().includes(f) || String(h.title ?? "").toLowerCase().includes(f),
  );
  const body = $("histBody");
  body.replaceChildren(
    ...rows.map((h) => {
      const tr = document.createElement("tr");
      tr.title = h.verdict ?? "";
      tr.dataset.file = h.file ?? "";
      for (const text of [h.subject, h.title, h.window, h.referenceNode, h.matched ? "Yes" : "", when(h.when)]) {
        const td = document.createElement("td");
        td.textContent = text ?? "";
        tr.append(td);
      }
      return tr;
    }),
  );
  $("histEmpty").hidden = rows.length > 0;
}

async function openReport(file) {
  try {
    const report = await call("Report", file);
    showReport(report, file);
    pickTab(0);
  } catch (e) {
    S.status = S.error = errText(e);
  }
  renderPanel();
}

// While nothing is shown and no run is going, the newest spot quality report is.
async function fill() {
  if (filling || S.slot.report || S.running) return;
  const row = S.history.find((h) => String(h.title ?? "").startsWith("Spot"));
  if (!row) return;
  filling = true;
  try {
    const report = await call("Report", row.file);
    if (!S.slot.report && !S.running) showReport(report, row.file);
  } catch (e) {
    console.error("Report:", errText(e));
  } finally {
    filling = false;
  }
}

// ---- Monitor ----

function renderMonitor() {
  const running = !!S.monitorJob || S.monitorPending;
  $("monNode").textContent = $("spotter").value.trim().toUpperCase();
  renderSwitch($("monWindowSwitch"), MON_WINDOWS, S.monWindow, "monWindow");
  const btn = $("monBtn");
  btn.textContent = running ? "Stop" : "Start";
  btn.disabled = !running && $("spotter").value.trim().length < 3;
  $("monStatus").textContent = S.monitorStatus;
  const rows = S.points
    .slice()
    .reverse()
    .map((p) => {
      const tr = document.createElement("tr");
      if (p.file) {
        tr.dataset.file = p.file;
        tr.classList.add("link");
      }
      const spots = (p.spots ?? "–") + "\u00a0\u00a0(" + (p.calls ?? 0) + " calls)";
      for (const text of [p.t, spots, pct(p.confirmed), pct(p.unique)]) {
        const td = document.createElement("td");
        td.textContent = text ?? "";
        tr.append(td);
      }
      return tr;
    });
  $("pointsBody").replaceChildren(...rows);
}

const pct = (v) => (Number.isFinite(Number(v)) ? Number(v).toFixed(1) + "%" : "");

async function toggleMonitor() {
  if (S.monitorJob) {
    call("Cancel", S.monitorJob).catch((e) => {
      S.monitorStatus = errText(e);
      renderMonitor();
    });
    return;
  }
  if (S.monitorPending) return;
  S.points = [];
  S.monitorStatus = "Starting...";
  S.monitorPending = true;
  renderMonitor();
  drawChart();
  const every = parseInt($("monEvery").value, 10);
  try {
    const id = await call("StartMonitor", $("spotter").value.trim().toUpperCase(), MON_WINDOWS[S.monWindow], Number.isFinite(every) ? every : 30);
    if (S.monitorPending) {
      S.monitorJob = String(id);
      S.monitorPending = false;
    }
  } catch (e) {
    S.monitorPending = false;
    S.monitorStatus = errText(e);
  }
  renderMonitor();
}

function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function drawChart() {
  const canvas = $("chart");
  const card = $("chartCard");
  if (!canvas || S.tab !== 2 || !card.clientWidth) return;
  const w = card.clientWidth;
  const h = card.clientHeight;
  const ratio = (window.devicePixelRatio || 1) * (S.settings.zoom || 1);
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  canvas.style.width = w + "px";
  canvas.style.height = h + "px";
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const muted = cssVar("--muted");
  const line = cssVar("--line");
  const good = cssVar("--good");
  const accent = cssVar("--accent");
  const left = 40;
  const top = 6;
  const bottom = h - 20;
  const right = w - 10;
  const y = (v) => bottom - (Math.min(100, Math.max(0, v)) / 100) * (bottom - top);
  g.font = "11px 'IBM Plex Mono', monospace";
  g.textBaseline = "middle";
  g.textAlign = "left";
  g.lineWidth = 1;
  for (let v = 0; v <= 100; v += 20) {
    const yy = Math.round(y(v)) + 0.5;
    g.strokeStyle = line;
    g.globalAlpha = 0.5;
    g.beginPath();
    g.moveTo(left, yy);
    g.lineTo(w, yy);
    g.stroke();
    g.globalAlpha = 1;
    g.fillStyle = muted;
    g.fillText(v + "%", 4, Math.max(yy, 8));
  }
  const pts = S.points;
  if (!pts.length) {
    g.font = "12px 'IBM Plex Sans', sans-serif";
    g.textAlign = "center";
    g.fillText("No checks yet", left + (w - left) / 2, top + (bottom - top) / 2);
    return;
  }
  const n = pts.length;
  const x = (i) => (n === 1 ? left + (right - left) / 2 : left + (i * (right - left)) / (n - 1));
  for (const [key, colour] of [["confirmed", good], ["unique", accent]]) {
    g.strokeStyle = g.fillStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    pts.forEach((p, i) => (i ? g.lineTo(x(i), y(Number(p[key]) || 0)) : g.moveTo(x(i), y(Number(p[key]) || 0))));
    g.stroke();
    pts.forEach((p, i) => {
      g.beginPath();
      g.arc(x(i), y(Number(p[key]) || 0), 3, 0, 2 * Math.PI);
      g.fill();
    });
  }
  // Legend, "Not confirmed" rightmost.
  g.font = "11px 'IBM Plex Sans', sans-serif";
  g.textAlign = "left";
  // On the card's own colour, so that a line passing under it leaves it legible.
  const legend = g.measureText("Not confirmed").width + g.measureText("Confirmed").width + 54;
  g.fillStyle = cssVar("--sunken");
  g.fillRect(w - legend - 4, top, legend + 4, 16);
  let lx = w - 8;
  for (const [label, colour] of [["Not confirmed", accent], ["Confirmed", good]]) {
    lx -= g.measureText(label).width;
    g.fillStyle = muted;
    g.fillText(label, lx, top + 8);
    lx -= 13;
    g.fillStyle = colour;
    g.fillRect(lx, top + 8 - 4.5, 9, 9);
    lx -= 14;
  }
  // Times under the points; with 12 or more only every ceil(n / 10)-th.
  const every = n >= 12 ? Math.ceil(n / 10) : 1;
  g.font = "11px 'IBM Plex Mono', monospace";
  g.fillStyle = muted;
  g.textBaseline = "alphabetic";
  for (let i = 0; i < n; i += every) {
    const t = String(pts[i].t ?? "");
    const tw = g.measureText(t).width;
    g.fillText(t, Math.min(w - tw, Math.max(0, x(i) - tw / 2)), h - 5);
  }
}

// ---- Recorder ----

function duration(s) {
  if (s === undefined || s === null || !Number.isFinite(Number(s)) || Number(s) < 0) return "";
  s = Math.floor(Number(s));
  if (s >= 86400) return `${Math.floor(s / 86400)} d ${Math.floor((s % 86400) / 3600)} h`;
  if (s >= 3600) return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
  if (s >= 60) return `${Math.floor(s / 60)} min`;
  return `${s} s`;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;

function shortTime(t) {
  const m = TIME.exec(t ?? "");
  if (!m) return t ?? "";
  return `${MONTHS[+m[2] - 1] ?? m[2]} ${+m[3]} ${m[4]}:${m[5]}`;
}

function seconds(t) {
  const m = TIME.exec(t ?? "");
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)) / 1000 : NaN;
}

const thousands = (n) => String(Math.trunc(Number(n) || 0)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");

function recorderState(st) {
  return st?.running ? `Running (${duration(st.uptimeS)})` : "Not Running";
}

function renderRecorder() {
  const st = S.listener;
  $("recState").textContent = st ? recorderState(st) : "";
  $("recState").className = st?.running ? "good" : "muted";
  const btn = $("recBtn");
  btn.textContent = st?.running ? "Stop" : "Start";
  btn.disabled = !st || !st.available || S.recBusy;
  const err = $("recErr");
  if (st && !st.available && !err.dataset.own)
    err.textContent = `Set listen_call (your callsign) in ${st.config ?? ""} to record.`;
  else if (!err.dataset.own) err.textContent = "";
  if (st) {
    const covers = st.oldest
      ? `${duration(seconds(st.newest) - seconds(st.oldest))}: ${shortTime(st.oldest)} to ${shortTime(st.newest)} UTC`
      : "nothing recorded";
    $("recCovers").textContent = covers;
    $("recCovers").title = st.file ?? "";
    $("recSpots").textContent = thousands(st.spots);
    const gaps = Array.isArray(st.gaps) ? st.gaps : [];
    $("recGapsLabel").hidden = $("recGaps").hidden = !gaps.length;
    $("recGaps").textContent = gaps
      .map((g) => {
        const sameDay = String(g.from).slice(0, 10) === String(g.to).slice(0, 10);
        const end = sameDay ? String(g.to).slice(11, 16) : shortTime(g.to);
        return `${shortTime(g.from)} to ${end} UTC (${duration(seconds(g.to) - seconds(g.from))})`;
      })
      .join("; ");
    const last = String(st.last ?? "");
    const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})Z\s(.*)$/.exec(last);
    $("recLast").textContent = !last ? "none" : m ? `${shortTime(m[1] + " " + m[2])} UTC: ${m[3]}` : last;
    $("listenerSummary").textContent = st.running ? `${recorderState(st)} · ${thousands(st.spotsToday)} spots today` : recorderState(st);
  }
  // The update bar.
  const bar = $("updateBar");
  bar.hidden = !(st?.running && st.outdated && !S.recUpdateLater);
  if (!bar.hidden) {
    $("updateText").textContent =
      `The Kestrel Listener is running ${st.version ? "version " + st.version : "an older version"}. ` +
      `Update it to ${S.about.version}?`;
    $("updateErr").textContent = S.recUpdateErr ? "The Kestrel Listener wasn't updated: " + S.recUpdateErr : "";
    $("updateBtn").disabled = $("notNowBtn").disabled = S.recBusy;
  }
}

async function refreshListener() {
  try {
    S.listener = await call("ListenerStatus");
  } catch (e) {
    console.error("ListenerStatus:", errText(e));
  }
  renderRecorder();
  renderLog();
}

async function setRecorder(on, fromUpdate = false) {
  S.recBusy = true;
  const err = $("recErr");
  delete err.dataset.own;
  err.textContent = "";
  if (fromUpdate) S.recUpdateErr = "";
  renderRecorder();
  try {
    S.listener = await call("SetAlwaysRecord", on);
  } catch (e) {
    if (fromUpdate) S.recUpdateErr = errText(e);
    else {
      err.dataset.own = "1";
      err.textContent = errText(e);
    }
  }
  S.recBusy = false;
  renderRecorder();
  refreshListener();
}

// ---- Log ----

function renderLog() {
  const box = $("view3");
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  let text = S.log;
  const events = Array.isArray(S.listener?.events) ? S.listener.events : [];
  if (events.length) text += "--- Kestrel Listener (sessions.log)\n" + events.join("\n") + "\n";
  const log = $("log");
  if (log.textContent !== text) {
    log.textContent = text;
    if (atEnd) box.scrollTop = box.scrollHeight;
  }
}

// ---- Help ----

async function loadHelp() {
  const card = $("help");
  try {
    const md = await call("Help");
    card.innerHTML = `<div class="helpbar"><button type="button" data-act="close">Close</button></div>` + MD.render(md);
    helpLoaded = true;
  } catch (e) {
    card.textContent = "Help: " + errText(e);
  }
}

async function showLicence(path) {
  const view = $("view4");
  helpScroll = view.scrollTop;
  const card = $("help");
  const saved = [...card.childNodes];
  let text;
  try {
    const res = await fetch(path);
    text = res.ok ? await res.text() : `${path}: HTTP ${res.status}`;
  } catch (e) {
    text = `${path}: ${errText(e)}`;
  }
  const back = document.createElement("a");
  back.href = "#";
  back.textContent = "Back to help";
  back.className = "back";
  back.addEventListener("click", (e) => {
    e.preventDefault();
    card.replaceChildren(...saved);
    view.scrollTop = helpScroll;
  });
  const pre = document.createElement("pre");
  pre.className = "licence";
  pre.textContent = text;
  card.replaceChildren(back, pre);
  view.scrollTop = 0;
}

// ---- Window ----

async function placeWindow() {
  try {
    await call("ShowWindow");
  } catch (e) {
    console.error("ShowWindow:", errText(e));
  }
  setTimeout(async () => {
    const s = window.screen;
    const ax = s.availLeft ?? 0;
    const ay = s.availTop ?? 0;
    const ow = Math.min(window.screenX + window.outerWidth, ax + s.availWidth) - Math.max(window.screenX, ax);
    const oh = Math.min(window.screenY + window.outerHeight, ay + s.availHeight) - Math.max(window.screenY, ay);
    if (ow < MIN_VISIBLE_PX || oh < MIN_VISIBLE_PX) await quiet("CenterWindow");
    quiet("RestoreMaximised");
  }, 500);
}

let resizeTimer = 0;
function onResize() {
  applyZoom(S.settings.zoom, false);
  if (!resizeTimer) quiet("SaveWindow");
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = 0;
    quiet("SaveWindow");
  }, WINDOW_SAVE_MS);
}

// ---- Drawing ----

function renderAll() {
  renderPanel();
  renderReport();
  renderHistory();
  renderMonitor();
  renderRecorder();
  renderLog();
  drawChart();
}

// ---- Wiring ----

function wire() {
  document.querySelectorAll("[data-tab]").forEach((b) => b.addEventListener("click", () => pickTab(Number(b.dataset.tab))));
  $("helpBtn").addEventListener("click", toggleHelp);
  $("themeBtn").addEventListener("click", toggleTheme);
  $("exitBtn").addEventListener("click", () => quiet("Quit"));
  $("sourceSwitch").addEventListener("click", (e) => {
    const b = e.target.closest("[data-source]");
    if (b) {
      S.source = Number(b.dataset.source);
      renderPanel();
    }
  });
  $("windowSwitch").addEventListener("click", (e) => {
    const b = e.target.closest("[data-window]");
    if (b) {
      S.window = Number(b.dataset.window);
      renderPanel();
    }
  });
  $("monWindowSwitch").addEventListener("click", (e) => {
    const b = e.target.closest("[data-mon-window]");
    if (b) {
      S.monWindow = Number(b.dataset.monWindow);
      renderMonitor();
    }
  });
  const field = (id, key) =>
    $(id).addEventListener("input", () => {
      S.settings[key] = $(id).value;
      saveSettings();
      renderPanel();
      renderMonitor();
    });
  field("spotter", "spotter");
  field("reference", "reference");
  field("grid", "grid");
  const box = (id, key) =>
    $(id).addEventListener("change", () => {
      if (key) {
        S.settings[key] = $(id).checked;
        saveSettings();
      }
      renderPanel();
    });
  box("match", "match");
  box("exclude", "excludeExperimental");
  box("peers", "");
  $("spotter").addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !$("runBtn").disabled) run();
  });
  $("chooseLogs").addEventListener("click", chooseLogs);
  $("runBtn").addEventListener("click", run);
  $("cancelBtn").addEventListener("click", cancel);
  $("report").addEventListener("click", onReportClick);
  $("search").addEventListener("input", onSearchInput);
  $("search").addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if ($("search").value.trim() !== query) runSearch();
      else step(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      $("search").value = "";
      runSearch();
    }
  });
  $("prevBtn").addEventListener("click", () => step(-1));
  $("nextBtn").addEventListener("click", () => step(1));
  $("histFilter").addEventListener("input", renderHistory);
  $("histRefresh").addEventListener("click", loadHistory);
  $("histBody").addEventListener("click", (e) => {
    const tr = e.target.closest("tr[data-file]");
    if (tr) openReport(tr.dataset.file);
  });
  $("pointsBody").addEventListener("click", (e) => {
    const tr = e.target.closest("tr[data-file]");
    if (tr) openReport(tr.dataset.file);
  });
  $("monBtn").addEventListener("click", toggleMonitor);
  $("recBtn").addEventListener("click", () => setRecorder(!S.listener?.running));
  $("updateBtn").addEventListener("click", () => setRecorder(true, true));
  $("notNowBtn").addEventListener("click", () => {
    S.recUpdateLater = true;
    renderRecorder();
  });
  $("help").addEventListener("click", (e) => {
    if (e.target.closest("[data-act=close]")) toggleHelp();
  });
  // Links: the page's own licence texts open in the help card; web links in the
  // system browser; nothing navigates the window.
  document.addEventListener("click", (e) => {
    const a = e.target.closest("a[href]");
    if (!a || e.defaultPrevented) return;
    e.preventDefault();
    if (a.dataset.own) showLicence(a.dataset.own);
    else openURL(a.getAttribute("href"));
  });
  document.addEventListener("auxclick", (e) => {
    if (e.target.closest("a[href]")) e.preventDefault();
  });
  document.addEventListener("keydown", onKey);
  window.addEventListener(
    "wheel",
    (e) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      if (e.deltaY < 0) zoomBy(ZOOM_STEP);
      else if (e.deltaY > 0) zoomBy(-ZOOM_STEP);
    },
    { passive: false },
  );
  window.addEventListener("resize", onResize);
  new ResizeObserver(() => drawChart()).observe($("chartCard"));
  window.backend?.on?.("svc", onEvent);
}

function onKey(e) {
  const ctrl = (e.ctrlKey || e.metaKey) && !e.altKey;
  if (ctrl && (e.key === "=" || e.key === "+")) {
    e.preventDefault();
    zoomBy(ZOOM_STEP);
  } else if (ctrl && (e.key === "-" || e.key === "_")) {
    e.preventDefault();
    zoomBy(-ZOOM_STEP);
  } else if (ctrl && e.key === "0") {
    e.preventDefault();
    applyZoom(1);
  } else if (ctrl && !e.shiftKey && (e.key === "d" || e.key === "D")) {
    e.preventDefault();
    toggleTheme();
  } else if (ctrl && (e.key === "f" || e.key === "F")) {
    e.preventDefault();
    pickTab(0);
    $("search").focus();
    $("search").select();
  } else if (e.key === "Escape" && S.tab === 4) {
    toggleHelp();
  }
}

async function start() {
  wire();
  try {
    S.about = { ...S.about, ...(await call("About")) };
  } catch (e) {
    console.error("About:", errText(e));
  }
  try {
    const saved = await call("LoadSettings");
    S.settings = { ...DEFAULTS, ...(saved && typeof saved === "object" ? saved : {}) };
  } catch (e) {
    console.error("LoadSettings:", errText(e));
  }
  applyZoom(S.settings.zoom, false);
  placeWindow();
  $("version").textContent = S.about.version;
  $("build").textContent = S.about.build;
  $("buildBox").hidden = !S.about.build;
  $("spotter").value = S.settings.spotter ?? "";
  $("reference").value = S.settings.reference ?? "";
  $("grid").value = S.settings.grid ?? "";
  $("match").checked = !!S.settings.match;
  $("exclude").checked = !!S.settings.excludeExperimental;
  applyTheme();
  pickTab(0);
  renderAll();
  loadHistory();
  refreshListener();
  setInterval(refreshListener, LISTENER_EVERY_MS);
}

start();
