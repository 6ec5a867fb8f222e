// The run panel: the node, the source, the window and the options of a run,
// Run Validation and Cancel, the progress bar and the status line.
import { call, errText, logsAreUploaded } from "./bridge.js";
import { addLog } from "./log.js";
import { MD } from "./markdown.js";
import { renderMonitor } from "./monitor.js";
import { $, S, WINDOWS, saveSettings } from "./state.js";
import { pickTab, renderAll } from "./views.js";

const SPOTTER_RE = /^[A-Za-z0-9]{3,10}([/-][0-9]{1,2})?$/;
const GRID_RE = /^([A-Ra-r]{2}[0-9]{2}([A-Xa-x]{2}([0-9]{2})?)?)?$/;

// The report on screen when a run started: back on screen when the run ends
// without a report of its own.
let setAside = null;

export const NOTE = "note: ";
// Notes name the command line's ways; the window has its own.
const WINDOW_WAYS = [[/`kestrel-duduzezo-dazu listen`/g, "The Kestrel Listener's Start on the Monitor tab"]];
// A note's estimate of the wait, counted down on screen while the run goes.
const ABOUT = /: about (?:(\d+)m)?(\d+)s$/;
const TICK_MS = 1000;
let ticker = 0;

const isHourWindow = () => WINDOWS[S.window].endsWith("h");

// A row of buttons of which one is on; each carries its index in data-<attr>.
export function renderSwitch(box, labels, chosen, attr) {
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

export function renderPanel() {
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
  renderNotes();
  $("savedIn").textContent = S.about.resultsFolder ? `Saved in ${S.about.resultsFolder}. Copy report to paste it into an email.` : "";
}

// A note as the window says it: its own ways, code marked, the wait counted down.
export function noteHTML(note, now = Date.now()) {
  let text = note.text.slice(NOTE.length);
  for (const [from, to] of WINDOW_WAYS) text = text.replace(from, to);
  const about = ABOUT.exec(text);
  if (about) {
    const total = Number(about[1] ?? 0) * 60 + Number(about[2]);
    const left = Math.max(0, Math.round(total - (now - note.at) / 1000));
    const wait = left >= 60 ? `${Math.floor(left / 60)}m${String(left % 60).padStart(2, "0")}s` : `${left}s`;
    text = S.running ? text.slice(0, about.index) + `: about ${wait} left` : text.slice(0, about.index);
  }
  return MD.inline(text.charAt(0).toUpperCase() + text.slice(1) + (/[.!?]$/.test(text) ? "" : "."));
}

function renderNotes() {
  const box = $("notes");
  const html = S.notes.map((n) => `<li>${noteHTML(n)}</li>`).join("");
  if (box.innerHTML !== html) box.innerHTML = html;
  box.hidden = !S.notes.length;
  const counting = S.running && S.notes.some((n) => ABOUT.test(n.text));
  if (counting && !ticker) ticker = setInterval(renderNotes, TICK_MS);
  else if (!counting && ticker) {
    clearInterval(ticker);
    ticker = 0;
  }
}

// A run's line: a note joins the notes under the status line, the rest is the status.
export function runLine(text) {
  if (text.startsWith(NOTE)) S.notes.push({ text, at: Date.now() });
  else S.status = text;
}

// The run has ended; without a report of its own, the one shown before it is back.
export function endRun() {
  S.running = false;
  S.job = "";
  S.fraction = -1;
  if (setAside && !S.slot.report) ({ slot: S.slot, rawOpen: S.rawOpen, openSecs: S.openSecs } = setAside);
  setAside = null;
}

// An error left from before goes once the user changes what caused it.
function dropError() {
  if (!S.error || S.running) return;
  S.error = "";
  S.status = "Ready";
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
      if (!logsAreUploaded()) {
        S.settings.lastLogFolder = folderOf(paths[0]);
        saveSettings();
      }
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
  S.notes = [];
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
    endRun();
    S.status = S.error = msg;
    addLog("Error: " + msg);
  }
  renderAll();
}

function cancel() {
  if (!S.job || S.job === "pending") return;
  call("Cancel", S.job).catch((e) => {
    S.status = S.error = errText(e);
    renderPanel();
  });
}

export function wirePanel() {
  $("sourceSwitch").addEventListener("click", (e) => {
    const b = e.target.closest("[data-source]");
    if (b) {
      S.source = Number(b.dataset.source);
      dropError();
      renderPanel();
    }
  });
  $("windowSwitch").addEventListener("click", (e) => {
    const b = e.target.closest("[data-window]");
    if (b) {
      S.window = Number(b.dataset.window);
      dropError();
      renderPanel();
    }
  });
  const field = (id, key) =>
    $(id).addEventListener("input", () => {
      S.settings[key] = $(id).value;
      saveSettings();
      dropError();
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
      dropError();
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
}

// The saved fields, put into the panel at start.
export function fillPanel() {
  $("spotter").value = S.settings.spotter ?? "";
  $("reference").value = S.settings.reference ?? "";
  $("grid").value = S.settings.grid ?? "";
  $("match").checked = !!S.settings.match;
  $("exclude").checked = !!S.settings.excludeExperimental;
}
