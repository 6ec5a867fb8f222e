// How long opening a large report takes in the served page (Chromium, over
// HTTP) and in the WebKit window, with the same page and the same measure:
// the window test's drive script (tests/desktop/page/drive.js, scenario
// "bench") clicks History's row 7 times and tells the times through the
// settings file. A benchmark, not a test:
//   node bench-serve-open.js [MB]      (default 10; needs the build's
//   desktop_check_app, xvfb-run and dbus-run-session for the window)
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch } from "./harness.js";
import { BINARY, ROOT } from "./serve-world.js";

const MB = Number(process.argv[2] || 10);
const NAME = "quality-KA6TMV-1-last1d-20261215T170400Z";
const FIXTURES = path.join(ROOT, "tests/page/fixtures");
const WINDOW = path.join(ROOT, "build/tests/desktop/desktop_check_app");
const dir = mkdtempSync(path.join(os.tmpdir(), "kdv-bench-"));
const results = path.join(dir, "results");
mkdirSync(results);
const report = JSON.parse(readFileSync(path.join(FIXTURES, NAME + ".json"), "utf8"));
const rows = report.data.rows;
report.data.padding = [];
while (JSON.stringify(report).length < MB * 1e6) report.data.padding.push(...rows);
const text = JSON.stringify(report, null, 1);
writeFileSync(path.join(results, NAME + ".json"), text);
writeFileSync(path.join(results, NAME + ".md"), readFileSync(path.join(FIXTURES, NAME + ".md")));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A user of its own for each shell, asked for the bench scenario.
function user(name) {
  const state = path.join(dir, name);
  mkdirSync(state, { recursive: true });
  writeFileSync(path.join(state, "settings.json"), JSON.stringify({ driveScenario: "bench" }));
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, name + "-data"), XDG_CACHE_HOME: path.join(dir, name + "-cache"), KESTREL_DUDE_VAZADEVORI_RESULTS: results, KESTREL_DUDE_VAZADEVORI_STATE: state, KESTREL_DUDE_VAZADEVORI_TELNET: path.join(dir, "telnet") };
  const times = async () => {
    for (let i = 0; i < 1200; i++, await sleep(250)) {
      try {
        const drive = JSON.parse(readFileSync(path.join(state, "settings.json"), "utf8")).drive;
        if (drive?.step === "bench") return drive.times;
        if (drive?.step === "failed") throw new Error(JSON.stringify(drive));
      } catch (e) {
        if (!(e instanceof SyntaxError)) throw e;
      }
    }
    throw new Error(name + ": no times in 5 minutes");
  };
  return { env, times };
}

async function served() {
  const u = user("served");
  const child = spawn(BINARY, ["serve"], { env: u.env, stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /^Open (\S+)\n/m.exec(out);
      if (m) resolve(m[1]);
    });
  });
  const browser = await launch();
  // The drive script is not among the page's files: it goes in as a script
  // of the test, past the page's own policy.
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 }, bypassCSP: true })).newPage();
  await page.goto(address);
  await page.addScriptTag({ type: "module", content: readFileSync(path.join(ROOT, "tests/desktop/page/drive.js"), "utf8") });
  const times = await u.times();
  await browser.close();
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  return times;
}

async function windowed() {
  const u = user("window");
  const child = spawn("dbus-run-session", ["--", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", WINDOW, "--drive"], { env: u.env, stdio: "ignore", detached: true });
  try {
    return await u.times();
  } finally {
    process.kill(-child.pid, "SIGTERM");
  }
}

console.log(`report ${(text.length / 1e6).toFixed(1)} MB; open from History to drawn, median of 7:`);
const s = await served();
console.log(`  served page, Chromium: ${median(s).toFixed(0)} ms  (${s.map((t) => t.toFixed(0)).join(" ")})`);
if (existsSync(WINDOW)) {
  const w = await windowed();
  console.log(`  WebKit window:         ${median(w).toFixed(0)} ms  (${w.map((t) => t.toFixed(0)).join(" ")})`);
  console.log(`  ratio served / window: ${(median(s) / median(w)).toFixed(2)}`);
}
rmSync(dir, { recursive: true, force: true });
