// The page's entry: zoom, theme, keys, the window's place and size, and the
// start. The views live in their own modules (panel, reportview, history,
// monitor, recorder, log, views); the backend is reached through bridge.js.
import { call, errText, listen, openURL, quiet } from "./bridge.js";
import { onEvent } from "./events.js";
import { loadHistory, wireHistory } from "./history.js";
import { drawChart, wireMonitor } from "./monitor.js";
import { fillPanel, wirePanel } from "./panel.js";
import { refreshListener, wireRecorder } from "./recorder.js";
import { wireReport } from "./reportview.js";
import { $, S, DEFAULTS, saveSettings } from "./state.js";
import { HELP_TAB, pickTab, renderAll, showLicence, toggleHelp, wireViews } from "./views.js";

const LISTENER_EVERY_MS = 30000;
const ZOOM_STEP = 0.1;
const ZOOM_MIN = 0.5;
const ZOOM_MAX = 3.0;
const WINDOW_SAVE_MS = 1000;
const MIN_VISIBLE_PX = 100;
// Below this many page pixels of width the run panel goes above the views.
const NARROW_PX = 640;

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

// ---- Wiring ----

function wire() {
  wireViews();
  wirePanel();
  wireReport();
  wireHistory();
  wireMonitor();
  wireRecorder();
  $("themeBtn").addEventListener("click", toggleTheme);
  $("exitBtn").addEventListener("click", () => quiet("Quit"));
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
  listen(onEvent);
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
  } else if (e.key === "Escape" && S.tab === HELP_TAB) {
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
  fillPanel();
  applyTheme();
  pickTab(0);
  renderAll();
  loadHistory();
  refreshListener();
  setInterval(refreshListener, LISTENER_EVERY_MS);
}

start();
