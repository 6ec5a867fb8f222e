// The Monitor tab's scheduled check (monitor.js) in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, DAY, until, untilCalls, text, withReports } from "./harness.js";

const open = useBrowser();

// Records the texts the chart writes.
const recordCanvas = () => {
  window.__texts = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
    window.__texts.push(String(t));
    return fill.call(this, t, ...rest);
  };
};

test("the scheduled check: start, points, chart and stop", async () => {
  const b = withReports({ StartMonitor: () => "0000aaaa" });
  b.settings = { spotter: "ka6tmv-1" };
  const { page, context, emit } = await open(b, { init: recordCanvas });
  await page.click("[data-tab='2']");
  assert.equal(await text(page, "#monNode"), "KA6TMV-1");
  await until(page, () => window.__texts.includes("No checks yet"));
  await page.fill("#monEvery", "");
  await page.click("#monWindowSwitch >> text=6h");
  await page.click("#monBtn");
  const [[, spotter, window, minutes]] = await untilCalls(b, "StartMonitor");
  assert.deepEqual([spotter, window, minutes], ["KA6TMV-1", "6h", 30]);
  await emit({ type: "started", job: "0000aaaa", test: "quality", spotter: "KA6TMV-1", window: "6h", monitor: true });
  assert.equal(await text(page, "#monStatus"), "Monitoring KA6TMV-1, the last 6h");
  assert.equal(await text(page, "#monBtn"), "Stop");
  const times = [];
  for (let i = 0; i < 25; i++) {
    const t = `${String(10 + Math.floor(i / 4)).padStart(2, "0")}:${String((i % 4) * 15).padStart(2, "0")}Z`;
    times.push(t);
    await emit({ type: "point", job: "0000aaaa", point: { t, spots: 100 + i, calls: 40, confirmed: 90 + (i % 10) / 2, unique: 10 - (i % 10) / 2, file: i === 24 ? DAY : "" } });
  }
  await emit({ type: "progress", job: "0000aaaa", text: "Next check in 30 minutes" });
  assert.equal(await text(page, "#monStatus"), "Next check in 30 minutes");
  await page.evaluate(() => (window.__texts = []));
  await page.click("[data-tab='1']");
  await page.click("[data-tab='2']");
  const all = await page.evaluate(() => window.__texts);
  // The last drawing begins with its first grid label.
  const written = all.slice(all.lastIndexOf("0%"));
  const everyThird = times.filter((_, i) => i % 3 === 0);
  assert.deepEqual(written.filter((t) => /^\d\d:\d\dZ$/.test(t)), everyThird);
  for (const label of ["0%", "20%", "40%", "60%", "80%", "100%", "Confirmed", "Not confirmed"]) assert.ok(written.includes(label), label);
  const rows = await page.$$eval("#pointsBody tr", (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.equal(rows.length, 25);
  assert.deepEqual(rows[0], [times[24], "124\u00a0\u00a0(40 calls)", "92.0%", "8.0%"]);
  assert.deepEqual(rows[24], [times[0], "100\u00a0\u00a0(40 calls)", "90.0%", "10.0%"]);
  assert.match(await text(page, "#log"), /\[monitor\] Next check in 30 minutes\n/);
  await page.click("#pointsBody tr.link");
  await until(page, () => !document.getElementById("view0").hidden && document.querySelector("#report .runline")?.textContent.includes("archive day"));
  await page.click("[data-tab='2']");
  await page.click("#monBtn");
  const [[, id]] = await untilCalls(b, "Cancel");
  assert.equal(id, "0000aaaa");
  await emit({ type: "error", job: "0000aaaa", text: "Cancelled" });
  await emit({ type: "finished", job: "0000aaaa" });
  assert.equal(await text(page, "#monStatus"), "Monitor stopped");
  assert.equal(await text(page, "#monBtn"), "Start");
  // A new start begins an empty chart.
  b.StartMonitor = () => {
    throw "the monitor uses the hourly check: pick a window under 24 hours";
  };
  await page.click("#monBtn");
  await until(page, () => document.getElementById("monStatus").textContent.startsWith("the monitor uses"));
  assert.equal(await page.$$eval("#pointsBody tr", (t) => t.length), 0);
  assert.equal(await text(page, "#monBtn"), "Start");
  await context.close();
});
