// The recorder card of the Monitor tab, the update bar of an older running
// recorder, and the recorder's state in the status bar.
import { call, errText } from "./bridge.js";
import { renderLog } from "./log.js";
import { $, S } from "./state.js";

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

export function renderRecorder() {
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

export async function refreshListener() {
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

export function wireRecorder() {
  $("recBtn").addEventListener("click", () => setRecorder(!S.listener?.running));
  $("updateBtn").addEventListener("click", () => setRecorder(true, true));
  $("notNowBtn").addEventListener("click", () => {
    S.recUpdateLater = true;
    renderRecorder();
  });
}
