// What the backend's job events change: the run's status, progress and
// report, and the scheduled check's status and points; and the recorder's
// status when the backend sends it (a served page, when another page switched
// the recorder or the stream came back).
import { loadHistory } from "./history.js";
import { addLog, renderLog } from "./log.js";
import { renderMonitor } from "./monitor.js";
import { endRun, renderPanel, runLine } from "./panel.js";
import { renderRecorder } from "./recorder.js";
import { showReport } from "./reportview.js";
import { S } from "./state.js";
import { renderAll } from "./views.js";

export function onEvent(ev) {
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
        runLine(String(ev.text ?? ""));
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
        if (S.job === "pending") endRun();
      }
      if (monitor) S.monitorStatus = ev.text;
      break;
    case "listener":
      if (ev.status && typeof ev.status === "object") S.listener = ev.status;
      renderRecorder();
      renderLog();
      return;
    case "finished":
      if (mine) {
        endRun();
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
