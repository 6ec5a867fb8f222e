// Exercises the window's bridge the way the real page does, and leaves what it
// saw in the settings (the one file a page may write), where the test reads it.
// The test's instructions arrive the same way: in the settings it wrote.
const log = (line) => (document.getElementById("log").textContent += line + "\n");
const b = window.backend;

async function main() {
  const seen = { events: [] };
  // A call whose id is not a number is dropped; the window goes on.
  window.webkit.messageHandlers.kdv.postMessage(JSON.stringify({ id: "x", method: "About", args: [] }));
  const settings = await b.call("LoadSettings");
  seen.about = await b.call("About");
  log("version " + seen.about.version);
  await b.call("ShowWindow");
  try {
    await b.call("Report", "../outside.json");
  } catch (e) {
    seen.rejected = String(e);
  }
  seen.missing = (await fetch("no-such-file.txt")).status;

  const finished = new Promise((resolve) => {
    b.on("svc", (e) => {
      const kept = { type: e.type, job: e.job };
      if (e.type === "done") {
        kept.file = e.file;
        kept.title = e.report.title;
      }
      if (e.type === "error" || e.type === "progress") kept.text = e.text;
      if (e.type === "fraction") kept.value = e.value;
      seen.events.push(kept);
      log(e.type + (e.text ? ": " + e.text : "") + (e.type === "done" ? ": " + e.report.title : ""));
      if (e.type === "finished") resolve();
    });
  });
  seen.job = await b.call("Run", { test: "quality", spotter: settings.spotter, window: "1d", peers: true });
  await finished;
  // A link leaves through the system browser, never in the window.
  document.getElementById("outside").click();
  seen.stillHere = location.href;
  await b.call("SaveSettings", { ...settings, seen });
  log("saved");
}

main().catch(async (e) => {
  log("failed: " + e);
  await b.call("SaveSettings", { failed: String(e) });
});
