// The Monitor tab's scheduled check: its controls, its chart of the checks'
// confirmed and not confirmed shares, and the table of its points.
import { call, errText } from "./bridge.js";
import { openReport } from "./history.js";
import { renderSwitch } from "./panel.js";
import { $, S, MON_WINDOWS, cssVar } from "./state.js";

export function renderMonitor() {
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

export function drawChart() {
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

export function wireMonitor() {
  $("monWindowSwitch").addEventListener("click", (e) => {
    const b = e.target.closest("[data-mon-window]");
    if (b) {
      S.monWindow = Number(b.dataset.monWindow);
      renderMonitor();
    }
  });
  $("pointsBody").addEventListener("click", (e) => {
    const tr = e.target.closest("tr[data-file]");
    if (tr) openReport(tr.dataset.file);
  });
  $("monBtn").addEventListener("click", toggleMonitor);
  new ResizeObserver(() => drawChart()).observe($("chartCard"));
}
