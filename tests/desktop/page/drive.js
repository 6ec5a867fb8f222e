// Loaded after the program's own page in the window test's build of the
// window (window_app.cc --drive). It takes no part in the page: the test
// types and clicks through the X server as a user does, and this script only
// tells it where the controls are and what the page then shows. It speaks
// through the settings file, the one file a page may write: each step is a
// "drive" entry beside the page's own settings. The settings' "driveScenario"
// picks what the test does: a run ("run", the default), the Monitor tab
// ("monitor") or reports opened from History ("history").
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

// Reports kept in the results folder: one opened from History while another
// was read far down, then the window at its smallest size.
async function historyScenario() {
  const runline = () => document.querySelector("#report .runline")?.textContent ?? "";
  await until("the newest report", () => /1 hour to/.test(runline()), 30);
  await tell("ready", { history: middle(document.querySelector("[data-tab='1']")) });
  const row = (part) => until("its History row", () => visible($("view1")) && document.querySelector(`#histBody tr[data-file*='${part}']`), 30);
  await tell("day row", { row: middle(await row("last1d")) });
  await until("the day report", () => visible($("view0")) && /archive day/.test(runline()), 30);
  // Read far down the day report.
  $("view0").scrollTop = 2656;
  await tell("read down", { scrolled: $("view0").scrollTop, history: middle(document.querySelector("[data-tab='1']")) });
  await tell("hour row", { row: middle(await row("last1h")) });
  await until("the hour report", () => visible($("view0")) && /1 hour to/.test(runline()), 30);
  await sleep(300);
  const title = document.querySelector("#report h1").getBoundingClientRect();
  const view = $("view0").getBoundingClientRect();
  await tell("opened", { scrollTop: $("view0").scrollTop, titleInView: title.top >= view.top && title.bottom <= view.bottom });
  // The test makes the window as small as it goes.
  await until("the smallest window", () => window.innerWidth <= 900 && window.innerHeight <= 560, 30);
  await sleep(300);
  const panel = $("runPanel").getBoundingClientRect();
  const run = $("runBtn").getBoundingClientRect();
  await tell("small", {
    width: window.innerWidth,
    height: window.innerHeight,
    runInPanel: run.top >= panel.top && run.bottom <= panel.bottom,
    runOnTop: document.elementFromPoint(run.left + 5, run.top + run.height / 2)?.id ?? "",
  });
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

const SCENARIOS = { monitor: monitorScenario, history: historyScenario, bench: benchScenario };

async function main() {
  const saved = await b.call("LoadSettings");
  await (SCENARIOS[saved?.driveScenario] ?? runScenario)();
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
