// The Log tab (log.js) in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { emptyStatus, useBrowser, until, untilCalls, text, withReports } from "./harness.js";

const open = useBrowser();

test("the Log tab: the run's lines, its error, then the recorder's events, kept at its end", async () => {
  const b = withReports({ Run: () => "0000abcd" });
  b.settings = { spotter: "ka6tmv-1" };
  b.status = { ...emptyStatus(), events: ["2026-12-15T08:00:00Z started"] };
  const { page, context, emit } = await open(b);
  await page.click("#runBtn");
  await untilCalls(b, "Run");
  await emit({ type: "started", job: "0000abcd", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
  await emit({ type: "progress", job: "0000abcd", text: "Reading Kestrel's node feed" });
  await emit({ type: "progress", job: "ffff0000", text: "another job's line" });
  await page.click("[data-tab='3']");
  await until(page, () => document.getElementById("log").textContent.includes("sessions.log"));
  assert.equal(
    await text(page, "#log"),
    "--- quality KA6TMV-1 1d\nReading Kestrel's node feed\n--- Kestrel Listener (sessions.log)\n2026-12-15T08:00:00Z started\n",
  );
  // Lines that come while the tab shows its end keep it at the end.
  for (let i = 0; i < 80; i++) await emit({ type: "progress", job: "0000abcd", text: `step ${i}` });
  await emit({ type: "error", job: "0000abcd", text: "Cancelled" });
  const atEnd = () => {
    const v = document.getElementById("view3");
    return v.scrollHeight > v.clientHeight && v.scrollTop + v.clientHeight >= v.scrollHeight - 4;
  };
  await until(page, atEnd, null, "the Log at its end");
  assert.match(await text(page, "#log"), /step 79\nError: Cancelled\n--- Kestrel Listener/);
  // Scrolled up, it stays where the reader put it.
  await page.$eval("#view3", (v) => (v.scrollTop = 0));
  await emit({ type: "progress", job: "0000abcd", text: "one more" });
  assert.equal(await page.$eval("#view3", (v) => v.scrollTop), 0);
  await context.close();
});
