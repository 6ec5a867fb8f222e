// Loaded after the program's own page in the window test's build of the
// window (window_app.cc --drive). It takes no part in the page: the test
// types and clicks through the X server as a user does, and this script only
// tells it where the controls are and what the page then shows. It speaks
// through the settings file, the one file a page may write: each step is a
// "drive" entry beside the page's own settings. The settings' "driveScenario"
// picks what the test does: a run ("run", the default) or the Monitor tab
// ("monitor").
const b = window.backend;
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, seconds = 120) {
  for (const end = Date.now() + seconds * 1000; Date.now() < end; await sleep(100)) {
    const v = fn();
    if (v) return v;
  }
  throw new Error("the page never showed " + what);
}

// The middle of an element, in the window's pixels.
function middle(el) {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}

async function tell(step, facts) {
  const saved = await b.call("LoadSettings");
  await b.call("SaveSettings", { ...(saved && typeof saved === "object" ? saved : {}), drive: { step, ...facts } });
}

const visible = (el) => el && !el.closest("[hidden]") && el.getClientRects().length > 0;

// A run from the run panel, then the History tab.
async function runScenario() {
  // Started: settings read and applied, the history loaded once.
  await until("its start", () => $("zoomHint").textContent !== "" && $("status").textContent === "Ready");
  await sleep(500);
  await tell("ready", { spotter: middle($("spotter")), history: middle(document.querySelector("[data-tab='1']")) });

  // The test clicks into the spotter field; keys sent before the page has the
  // focus may be lost, so it types only once told.
  await until("the spotter field focused", () => document.activeElement === $("spotter"), 30);
  await tell("focused", {});

  // The test types the node and presses Enter; the run ends with its report shown.
  await until("the report", () => {
    const h1 = document.querySelector("#report h1");
    return h1 && $("status").textContent === "Done" && !$("runBtn").disabled && h1.textContent;
  });
  // The page saves the typed node a moment after the last key.
  await sleep(1000);
  const report = $("report");
  await tell("shown", {
    title: report.querySelector("h1").textContent,
    runline: report.querySelector(".runline")?.textContent ?? "",
    banner: !!report.querySelector(".banner"),
    sections: [...report.querySelectorAll("section[data-title] h2")].map((h) => h.textContent),
    copyEnabled: !report.querySelector("[data-act=copy-report]").disabled,
    status: $("status").textContent,
    log: $("log").textContent,
    spotter: $("spotter").value,
  });

  // The test clicks the History tab.
  const rows = await until("the History tab with rows", () => {
    if (!visible($("view1"))) return null;
    const trs = [...$("histBody").rows];
    return trs.length ? trs : null;
  });
  await tell("history", {
    rows: rows.map((tr) => ({ file: tr.dataset.file, cells: [...tr.cells].map((td) => td.textContent) })),
  });
}

// The recorder card and the scheduled check on the Monitor tab, then the Log tab.
const card = () => ({
  state: $("recState").textContent,
  button: $("recBtn").textContent,
  enabled: !$("recBtn").disabled,
  error: $("recErr").textContent,
  covers: $("recCovers").textContent,
  file: $("recCovers").title,
  spots: $("recSpots").textContent,
  gaps: visible($("recGaps")) ? $("recGaps").textContent : null,
  last: $("recLast").textContent,
  summary: $("listenerSummary").textContent,
});

const hex = (d) => "#" + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, "0")).join("") + (d[3] === 255 ? "" : "/" + d[3]);

// What the chart's canvas holds where a single point's two dots belong: the
// plot runs from 40 px to 10 px short of the right edge and from 6 px below
// the top to 20 px above the bottom, and one point sits in the middle.
function chartAt(confirmed, notConfirmed) {
  const canvas = $("chart");
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const ratio = canvas.width / w;
  const g = canvas.getContext("2d");
  const x = 40 + (w - 10 - 40) / 2;
  const y = (v) => h - 20 - (v / 100) * (h - 20 - 6);
  const at = (v) => hex(g.getImageData(Math.round(x * ratio), Math.round(y(v) * ratio), 1, 1).data);
  return { card: $("chartCard").offsetHeight, confirmed: at(confirmed), notConfirmed: at(notConfirmed) };
}

function monitorFacts() {
  const rows = [...$("pointsBody").rows].map((tr) => ({
    file: tr.dataset.file ?? "",
    cells: [...tr.cells].map((td) => td.textContent),
  }));
  const one = rows.length === 1 ? rows[0].cells : null;
  return {
    node: $("monNode").textContent,
    window: [...$("monWindowSwitch").children].filter((b) => b.classList.contains("on")).map((b) => b.textContent),
    every: $("monEvery").value,
    button: $("monBtn").textContent,
    status: $("monStatus").textContent,
    rows,
    // Before the first point the same places hold nothing.
    chart: one ? chartAt(parseFloat(one[2]), parseFloat(one[3])) : chartAt(97, 3),
  };
}

async function monitorScenario() {
  await until("its start", () => $("zoomHint").textContent !== "" && $("status").textContent === "Ready");
  await sleep(500);
  const tab = (n) => middle(document.querySelector(`[data-tab='${n}']`));
  await tell("ready", { monitor: tab(2), log: tab(3) });

  // The test clicks the Monitor tab: the card shows the recorder's status.
  await until("the Monitor tab with the recorder's status", () => visible($("view2")) && $("recState").textContent && !$("recBtn").disabled);
  const hour = [...$("monWindowSwitch").children].find((b) => b.textContent === "1h");
  await tell("monitor", {
    card: card(),
    check: monitorFacts(),
    start: middle($("recBtn")),
    hour: middle(hour),
    every: middle($("monEvery")),
    toggle: middle($("monBtn")),
  });

  // The test clicks Start: the recorder runs and has recorded spots.
  await until("the recorder running with spots", () => $("recState").textContent.startsWith("Running (") && $("recSpots").textContent !== "0" && $("recBtn").textContent === "Stop" && !$("recBtn").disabled);
  await tell("recording", { card: card() });

  // The test picks 1h, types 15 into Every and clicks Start: the first round
  // runs at once and its point is plotted.
  await until("the scheduled check's first point", () => $("pointsBody").rows.length > 0 && $("monStatus").textContent.startsWith("Next check in"));
  await sleep(300);
  await tell("plotted", { check: monitorFacts(), card: card() });

  // The test clicks Stop.
  await until("the scheduled check stopped", () => $("monStatus").textContent === "Monitor stopped" && $("monBtn").textContent === "Start");
  await tell("unscheduled", { check: monitorFacts() });

  // The test clicks the recorder's Stop.
  await until("the recorder stopped", () => $("recState").textContent === "Not Running" && $("recBtn").textContent === "Start" && !$("recBtn").disabled);
  await tell("stopped", { card: card() });

  // The test clicks the Log tab.
  await until("the Log tab", () => visible($("view3")));
  await tell("log", { log: $("log").textContent });
}

// Opens the report of History's first row 7 times and tells how long each
// took, from the click to the report drawn (a benchmark, not a test).
async function benchScenario() {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  await until("its start", () => $("zoomHint").textContent !== "" && document.querySelector("#report h1"));
  const times = [];
  for (let i = 0; i < 7; i++) {
    document.querySelector("[data-tab='1']").click();
    await until("History", () => document.querySelector("#histBody tr"));
    $("report").replaceChildren();
    const t0 = performance.now();
    document.querySelector("#histBody tr").click();
    while (!document.querySelector("#report h1")) await frame();
    await frame();
    await frame();
    times.push(performance.now() - t0);
  }
  await tell("bench", { times });
}

async function main() {
  const saved = await b.call("LoadSettings");
  const scenarios = { monitor: monitorScenario, bench: benchScenario };
  await (scenarios[saved?.driveScenario] ?? runScenario)();
}

main().catch((e) =>
  tell("failed", {
    error: String(e),
    card: card(),
    monitor: $("monStatus").textContent,
    spotter: $("spotter").value,
    status: $("status").textContent,
    log: $("log").textContent,
    focused: document.activeElement?.id ?? "",
  }),
);
