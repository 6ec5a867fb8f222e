// The History tab: the reports kept in the results folder, and opening one.
import { call, errText } from "./bridge.js";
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

// Opens a kept report in the report view; the Monitor's points open theirs too.
export async function openReport(file) {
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

export function wireHistory() {
  $("histFilter").addEventListener("input", renderHistory);
  $("histRefresh").addEventListener("click", loadHistory);
  $("histBody").addEventListener("click", (e) => {
    const tr = e.target.closest("tr[data-file]");
    if (tr) openReport(tr.dataset.file);
  });
}
