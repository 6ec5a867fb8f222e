// How long the served page takes to open a large report, and how much of it
// is the HTTP call: `node bench-serve-open.js [MB]` (default 10). The report
// is the fixture day report with its data lists repeated up to the size.
// Prints one line per figure, medians of 7 opens.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, DIST } from "./harness.js";
import { BINARY } from "./serve-world.js";

const MB = Number(process.argv[2] || 10);
const NAME = "quality-KA6TMV-1-last1d-20261215T170400Z";
const dir = mkdtempSync(path.join(os.tmpdir(), "kdv-bench-"));
const results = path.join(dir, "results");
mkdirSync(results);
const report = JSON.parse(readFileSync(path.join(path.dirname(DIST), "../tests/page/fixtures", NAME + ".json"), "utf8"));
const rows = report.data.rows ?? [];
report.data.padding = [];
while (JSON.stringify(report).length < MB * 1e6) report.data.padding.push(...(rows.length ? rows : [report.data]));
const text = JSON.stringify(report, null, 1);
writeFileSync(path.join(results, NAME + ".json"), text);
writeFileSync(path.join(results, NAME + ".md"), readFileSync(path.join(path.dirname(DIST), "../tests/page/fixtures", NAME + ".md")));

const env = { ...process.env, HOME: dir, KESTREL_DUDE_VAZADEVORI_RESULTS: results, KESTREL_DUDE_VAZADEVORI_STATE: path.join(dir, "state"), KESTREL_DUDE_VAZADEVORI_TELNET: path.join(dir, "telnet") };
const child = spawn(BINARY, ["serve"], { env, stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((resolve) => {
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    const m = /^Open (\S+)\n/m.exec(out);
    if (m) resolve(m[1]);
  });
});
const browser = await launch();
const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
await page.goto(address);
await page.waitForFunction(() => document.querySelector("#report h1"));
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const call = [];
const open = [];
for (let i = 0; i < 7; i++) {
  call.push(await page.evaluate(async (name) => {
    const t0 = performance.now();
    await window.backend.call("Report", name + ".json");
    return performance.now() - t0;
  }, NAME));
  await page.click("[data-tab='3']");
  await page.click("[data-tab='1']");
  await page.waitForSelector("#histBody tr");
  open.push(await page.evaluate(async () => {
    document.getElementById("report").replaceChildren();
    const t0 = performance.now();
    document.querySelector("#histBody tr").click();
    while (!document.querySelector("#report h1")) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - t0;
  }));
}
console.log(`report ${(text.length / 1e6).toFixed(1)} MB`);
console.log(`Report call over HTTP: ${median(call).toFixed(0)} ms`);
console.log(`open from History to drawn: ${median(open).toFixed(0)} ms`);
await browser.close();
child.kill("SIGTERM");
await new Promise((r) => child.once("exit", r));
rmSync(dir, { recursive: true, force: true });
