// The Log tab: the runs' lines, then the recorder's session log.
import { $, S } from "./state.js";

export function addLog(line) {
  S.log += line + "\n";
}

export function renderLog() {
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
