// The run panel (panel.js) and the run's events (events.js) in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, DAY, until, untilCalls, text, shown, withReports } from "./harness.js";

const open = useBrowser();

test("a run with its events in any order", async (t) => {
  const orders = [
    ["the answer before started", false],
    ["started before the answer", true],
  ];
  for (const [name, startedFirst] of orders)
    await t.test(name, async () => {
      let answer;
      const b = withReports({
        Run: () =>
          new Promise((resolve) => {
            answer = resolve;
          }),
      });
      b.settings = { spotter: "ka6tmv-1" };
      const { page, context, emit } = await open(b);
      await until(page, () => document.querySelector("#report h1"));
      await page.click("#runBtn");
      const [[, req]] = await untilCalls(b, "Run");
      assert.deepEqual(req, {
        test: "quality", spotter: "ka6tmv-1", window: "1d", peers: true, reference: "", grid: "",
        logs: [], match: false, excludeExperimental: false,
      });
      assert.equal(await text(page, "#report"), "Running... results appear here when it's done.");
      assert.equal(await text(page, "#status"), "Starting the validation for KA6TMV-1");
      assert.equal(await page.isDisabled("#cancelBtn"), true);
      assert.equal(await page.isDisabled("#runBtn"), true);
      if (startedFirst) {
        await emit({ type: "started", job: "a1b2c3d4", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
        answer("ffffffff");
      } else {
        answer("a1b2c3d4");
        await page.waitForTimeout(50);
        await emit({ type: "started", job: "a1b2c3d4", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
      }
      await until(page, () => !document.getElementById("cancelBtn").disabled, null, "Cancel enabled");
      await emit({ type: "progress", job: "a1b2c3d4", text: "Reading Kestrel's node feed" });
      await emit({ type: "progress", job: "0000beef", text: "someone else's line" });
      await emit({ type: "fraction", job: "a1b2c3d4", value: 0.5 });
      assert.equal(await text(page, "#status"), "Reading Kestrel's node feed");
      assert.match(await page.$eval("#progressFill", (e) => e.style.width), /^50%$/);
      const histBefore = b.calls.filter((c) => c[0] === "History").length;
      await emit({ type: "done", job: "a1b2c3d4", file: DAY, report: b.reports[DAY] });
      await emit({ type: "finished", job: "a1b2c3d4" });
      assert.equal(await text(page, "#report h1"), "Spot quality: KA6TMV-1");
      assert.match(await text(page, "#report .runline"), /2026-12-14 \(the last archive day\)/);
      assert.equal(await text(page, "#status"), "Done");
      assert.equal(await shown(page, "#progress"), false);
      assert.equal(await page.isDisabled("#runBtn"), false);
      await untilCalls(b, "History", histBefore + 1);
      // The later answer did not take over: a cancel goes to the started job.
      const log = await text(page, "#log");
      assert.match(log, /--- quality KA6TMV-1 1d\nReading Kestrel's node feed\n/);
      assert.doesNotMatch(log, /someone else/);
      await context.close();
    });
});

test("cancel ends the run through its events", async () => {
  const b = withReports({ Run: () => "00c0ffee" });
  b.settings = { spotter: "KA6TMV-1" };
  const { page, context, emit } = await open(b);
  await page.click("#runBtn");
  await emit({ type: "started", job: "00c0ffee", test: "quality", spotter: "KA6TMV-1", window: "1d", monitor: false });
  await until(page, () => !document.getElementById("cancelBtn").disabled);
  await page.click("#cancelBtn");
  const [[, id]] = await untilCalls(b, "Cancel");
  assert.equal(id, "00c0ffee");
  await emit({ type: "error", job: "00c0ffee", text: "Cancelled" });
  await emit({ type: "finished", job: "00c0ffee" });
  assert.equal(await text(page, "#status"), "Cancelled");
  assert.equal(await page.$eval("#status", (e) => e.classList.contains("bad")), true);
  assert.equal(await page.isDisabled("#runBtn"), false);
  assert.equal(await page.isDisabled("#cancelBtn"), true);
  assert.match(await text(page, "#log"), /Error: Cancelled\n/);
  await context.close();
});

test("an error event without a job shows in the status line", async () => {
  const { page, context, emit } = await open(withReports());
  await emit({ type: "error", text: "the results folder can't be read" });
  assert.equal(await text(page, "#status"), "the results folder can't be read");
  assert.equal(await page.$eval("#status", (e) => e.classList.contains("bad")), true);
  await context.close();
});

test("a rejected run restores the report with its opened tables and raw section", async () => {
  const msg = "Spotter should look like K1ABC, K1ABC/5 or K1ABC-2";
  const b = withReports({
    Run: () => {
      throw msg;
    },
  });
  b.history = b.history.slice(1);
  b.settings = { spotter: "K1ABC/123" };
  const { page, context } = await open(b);
  await until(page, () => document.querySelector("#report h1"));
  await page.click("text=Show all (");
  await page.click("#report [data-act=raw]");
  const before = await page.$eval("#report", (e) => e.innerHTML);
  assert.match(before, /Show fewer/);
  assert.match(before, /data-act="raw">Hide/);
  assert.equal(await page.$eval("#spotter", (e) => e.classList.contains("invalid")), true);
  await page.press("#spotter", "Enter");
  await until(page, (m) => document.getElementById("status").textContent === m, msg, "status");
  assert.equal(await page.$eval("#report", (e) => e.innerHTML), before);
  assert.equal(await page.isDisabled("#runBtn"), false);
  assert.equal(await shown(page, "#progress"), false);
  assert.match(await text(page, "#log"), new RegExp(`Error: ${msg.replace(/[/]/g, "\\/")}\\n`));
  await context.close();
});

test("the run panel", async (t) => {
  await t.test("an hour window hides the nearby nodes; a local run shows them", async () => {
    const { page, context } = await open(withReports());
    assert.equal(await shown(page, "#peersBox"), true);
    assert.equal(await text(page, "#windowHint"), "Last published archive days.");
    await page.click("#windowSwitch >> text=3h");
    assert.equal(await shown(page, "#peersBox"), false);
    assert.equal(await text(page, "#windowHint"), "Hours to now.");
    await page.click("text=Local run");
    assert.equal(await shown(page, "#peersBox"), true);
    assert.equal(await shown(page, "#networkBox"), false);
    assert.equal(await text(page, "#spotterCap"), "Spot as");
    await page.click("text=Compare with nearby nodes");
    assert.equal(await shown(page, "#gridBox"), false);
    await context.close();
  });
  await t.test("field marks", async () => {
    const { page, context } = await open(withReports());
    const cases = [
      ["#spotter", "k1abc/5", false],
      ["#spotter", "K1ABC-12", false],
      ["#spotter", "K1ABC/123", true],
      ["#spotter", "", false],
      ["#grid", "", false],
      ["#grid", "fn42ab", false],
      ["#grid", "FN42AB12", false],
      ["#grid", "FN42Z", true],
      ["#grid", "ZZ42", true],
    ];
    for (const [sel, value, invalid] of cases) {
      await page.fill(sel, value);
      assert.equal(await page.$eval(sel, (e) => e.classList.contains("invalid")), invalid, `${sel} ${value}`);
    }
    await context.close();
  });
  await t.test("a local run with chosen logs, refused by the backend", async () => {
    const refusal = "Not a run log: /home/u/lodestar/logs/run.LOG";
    const b = withReports({
      ChooseLogs: () => ["/home/u/lodestar/logs/run-20m.log", "/home/u/lodestar/logs/run.LOG"],
      Run: () => {
        throw refusal;
      },
    });
    b.settings = { spotter: "KA6TMV-1", excludeExperimental: true };
    const { page, context } = await open(b);
    await page.click("text=Local run");
    assert.equal(await page.isDisabled("#runBtn"), true);
    assert.equal(await text(page, "#logList"), "No logs chosen (one per band)");
    await page.click("#chooseLogs");
    await until(page, () => document.getElementById("chooseLogs").textContent === "Change run logs…");
    assert.deepEqual(b.calls.find((c) => c[0] === "ChooseLogs"), ["ChooseLogs", "/home/u/lodestar/logs"]);
    assert.equal(await text(page, "#logList"), "run-20m.log\nrun.LOG");
    await page.click("#runBtn");
    const [[, req]] = await untilCalls(b, "Run");
    assert.deepEqual(req, {
      test: "quality", spotter: "KA6TMV-1", window: "", peers: true, reference: "", grid: "",
      logs: ["/home/u/lodestar/logs/run-20m.log", "/home/u/lodestar/logs/run.LOG"], match: false, excludeExperimental: true,
    });
    await until(page, (m) => document.getElementById("status").textContent === m, refusal);
    assert.match(await text(page, "#log"), /--- quality KA6TMV-1 local run: run-20m.log, run.LOG\nError: Not a run log/);
    await until(page, () => document.querySelector("#report h1"), null, "the report back");
    await page.waitForTimeout(500);
    assert.equal(b.settings.lastLogFolder, "/home/u/lodestar/logs");
    await context.close();
  });
});
