// Loaded after the program's own page in the window test's build of the
// window (window_app.cc --drive). It takes no part in the page: the test
// types and clicks through the X server as a user does, and this script only
// tells it where the controls are and what the page then shows. It speaks
// through the settings file, the one file a page may write: each step is a
// "drive" entry beside the page's own settings.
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

async function main() {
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

main().catch((e) =>
  tell("failed", {
    error: String(e),
    spotter: $("spotter").value,
    status: $("status").textContent,
    log: $("log").textContent,
    focused: document.activeElement?.id ?? "",
  }),
);
