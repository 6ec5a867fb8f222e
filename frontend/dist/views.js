// The tabs, the Help card, and the drawing of every view at once.
import { call, errText } from "./bridge.js";
import { loadHistory, renderHistory } from "./history.js";
import { renderLog } from "./log.js";
import { MD } from "./markdown.js";
import { drawChart, renderMonitor } from "./monitor.js";
import { renderPanel } from "./panel.js";
import { renderRecorder } from "./recorder.js";
import { renderReport } from "./reportview.js";
import { $, S } from "./state.js";

export const HELP_TAB = 4;
let helpFrom = 0;
let helpScroll = 0;
let helpLoaded = false;

export function renderAll() {
  renderPanel();
  renderReport();
  renderHistory();
  renderMonitor();
  renderRecorder();
  renderLog();
  drawChart();
}

export function pickTab(t) {
  S.tab = t;
  document.querySelectorAll("[data-tab]").forEach((b) => b.classList.toggle("on", Number(b.dataset.tab) === t));
  for (let i = 0; i <= HELP_TAB; i++) $("view" + i).hidden = i !== t;
  $("reportBar").hidden = t !== 0;
  $("helpBtn").classList.toggle("on", t === HELP_TAB);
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
  if (t === HELP_TAB && !helpLoaded) loadHelp();
}

export function toggleHelp() {
  if (S.tab === HELP_TAB) pickTab(helpFrom);
  else {
    helpFrom = S.tab;
    pickTab(HELP_TAB);
  }
}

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

// One of the page's own licence texts in the Help card, with a way back.
export async function showLicence(path) {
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

export function wireViews() {
  document.querySelectorAll("[data-tab]").forEach((b) => b.addEventListener("click", () => pickTab(Number(b.dataset.tab))));
  $("helpBtn").addEventListener("click", toggleHelp);
  $("help").addEventListener("click", (e) => {
    if (e.target.closest("[data-act=close]")) toggleHelp();
  });
}
