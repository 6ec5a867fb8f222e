// The History tab: the reports kept in the results folder, and opening one.
import { call, errText } from "./bridge.js";
import { trendPicture, wirePictures } from "./charts.js";
import { renderPanel } from "./panel.js";
import { when } from "./report.js";
import { showReport } from "./reportview.js";
import { $, S } from "./state.js";
import { pickTab } from "./views.js";

let filling = false;

export async function loadHistory() {
  try {
    const rows = await call("History");
    S.history = Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.error("History:", errText(e));
  }
  renderHistory();
  fill();
}

export function renderHistory() {
  const f = $("histFilter").value.trim().toLowerCase();
  const rows = S.history.filter(
    (h) => !f || String(h.subject ?? "").toLowerCase().includes(f) || String(h.title ?? "").toLowerCase().includes(f),
  );
  const body = $("histBody");
  // Unchanged rows stay, and with them the keyboard's place among them.
  const key = JSON.stringify(rows);
  if (body.dataset.key === key) return;
  body.dataset.key = key;
  body.replaceChildren(
    ...rows.map((h) => {
      const tr = document.createElement("tr");
      tr.title = h.verdict ?? "";
      tr.dataset.file = h.file ?? "";
      tr.tabIndex = 0;
      for (const text of [h.subject, h.title, h.window, h.referenceNode, h.matched ? "Yes" : "", when(h.when)]) {
        const td = document.createElement("td");
        td.textContent = text ?? "";
        tr.append(td);
      }
      return tr;
    }),
  );
  $("histEmpty").hidden = rows.length > 0;
  renderTrend(rows);
}

// The trend of the node of the newest report listed, across its spot quality reports.
function renderTrend(rows) {
  const node = rows.find((h) => h.trend)?.subject;
  const mine = node === undefined ? [] : rows.filter((h) => h.subject === node && h.trend && String(h.title ?? "").startsWith("Spot"));
  $("histTrend").innerHTML = trendPicture(mine, when);
}

// Enter or Space on a focused row that opens a report, as a click does.
export function onRowKey(e) {
  if (e.key !== "Enter" && e.key !== " ") return;
  const tr = e.target.closest("tr[data-file]");
  if (!tr) return;
  e.preventDefault();
  openReport(tr.dataset.file);
}

// Opens a kept report in the report view; the Monitor's points open theirs too.
export async function openReport(file) {
  try {
    const report = await call("Report", file);
    showReport(report, file);
    pickTab(0);
    if (!S.running) {
      S.error = "";
      S.status = "Ready";
    }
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

export function wireHistory() {
  $("histFilter").addEventListener("input", renderHistory);
  $("histRefresh").addEventListener("click", loadHistory);
  $("histBody").addEventListener("click", (e) => {
    const tr = e.target.closest("tr[data-file]");
    if (tr) openReport(tr.dataset.file);
  });
  $("histBody").addEventListener("keydown", onRowKey);
  const trend = $("histTrend");
  wirePictures(trend);
  trend.addEventListener("click", (e) => {
    const m = e.target.closest(".mark[data-file]");
    if (m) openReport(m.dataset.file);
  });
  trend.addEventListener("keydown", (e) => {
    const m = e.target.closest(".mark[data-file]");
    if (m && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      openReport(m.dataset.file);
    }
  });
}
