// The page's state, shared by its views, and the settings the backend keeps.
import { quiet } from "./bridge.js";

export const WINDOWS = ["1h", "3h", "6h", "12h", "1d", "7d", "30d"];
export const MON_WINDOWS = ["1h", "2h", "3h", "6h", "12h"];
const SAVE_DELAY_MS = 400;
export const DEFAULTS = {
  dark: true,
  spotter: "",
  lastLogFolder: "",
  reference: "",
  grid: "",
  match: false,
  excludeExperimental: false,
  zoom: 1,
};

export const $ = (id) => document.getElementById(id);

export const S = {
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

let saveTimer = 0;
export function saveSettings() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => quiet("SaveSettings", { ...S.settings }), SAVE_DELAY_MS);
}

export function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}
