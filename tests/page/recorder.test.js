// The recorder card and the update bar (recorder.js) in headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, until, untilCalls, text, shown, withReports, emptyStatus } from "./harness.js";

const open = useBrowser();

test("the recorder card's states", async (t) => {
  const running = {
    ...emptyStatus(),
    running: true,
    always: true,
    version: "0.3.15",
    started: "2026-12-15 08:00:00",
    uptimeS: 2 * 3600 + 14 * 60 + 5,
    spots: 1234567,
    spotsToday: 45678,
    oldest: "2026-12-13 00:00:00",
    newest: "2026-12-15 10:14:00",
    gaps: [
      { from: "2026-12-14 03:10:00", to: "2026-12-14 04:00:00" },
      { from: "2026-12-14 23:50:00", to: "2026-12-15 00:20:00" },
    ],
    last: "2026-12-15T08:00:01Z connected to 127.0.0.1:7000",
    events: ["2026-12-15T08:00:00Z started", "2026-12-15T08:00:01Z connected to 127.0.0.1:7000"],
  };
  const cases = [
    [
      "no call sign",
      { ...emptyStatus(), available: false, call: "" },
      {
        recState: "Not Running",
        recBtn: "Start",
        disabled: true,
        recErr: "Set listen_call (your callsign) in /home/u/.config/kestrel-dude-vazadevori/config.json to record.",
        recCovers: "nothing recorded",
        recSpots: "0",
        gaps: false,
        recLast: "none",
        listenerSummary: "Not Running",
      },
    ],
    [
      "running with gaps",
      running,
      {
        recState: "Running (2 h 14 min)",
        recBtn: "Stop",
        disabled: false,
        recErr: "",
        recCovers: "2 d 10 h: Dec 13 00:00 to Dec 15 10:14 UTC",
        recSpots: "1,234,567",
        gaps: "Dec 14 03:10 to 04:00 UTC (50 min); Dec 14 23:50 to Dec 15 00:20 UTC (30 min)",
        recLast: "Dec 15 08:00 UTC: connected to 127.0.0.1:7000",
        listenerSummary: "Running (2 h 14 min) · 45,678 spots today",
      },
    ],
    [
      "stopped, short recording",
      { ...emptyStatus(), spots: 999, oldest: "2026-12-15 10:00:00", newest: "2026-12-15 10:00:45", last: "2026-12-15T10:01:00Z stopped" },
      {
        recState: "Not Running",
        recBtn: "Start",
        disabled: false,
        recErr: "",
        recCovers: "45 s: Dec 15 10:00 to Dec 15 10:00 UTC",
        recSpots: "999",
        gaps: false,
        recLast: "Dec 15 10:01 UTC: stopped",
        listenerSummary: "Not Running",
      },
    ],
  ];
  for (const [name, status, want] of cases)
    await t.test(name, async () => {
      const b = withReports();
      b.status = status;
      const { page, context } = await open(b);
      await page.click("[data-tab='2']");
      await until(page, () => document.getElementById("recState").textContent !== "");
      const got = {};
      for (const id of ["recState", "recBtn", "recErr", "recCovers", "recSpots", "recLast", "listenerSummary"]) got[id] = await text(page, "#" + id);
      got.disabled = await page.isDisabled("#recBtn");
      got.gaps = (await shown(page, "#recGaps")) ? await text(page, "#recGaps") : false;
      assert.deepEqual(got, want);
      assert.equal(await page.getAttribute("#recCovers", "title"), status.file);
      await context.close();
    });
  await t.test("Stop and Start, with an error from the switch", async () => {
    let release;
    const b = withReports({
      SetAlwaysRecord: (on) =>
        new Promise((resolve, reject) => {
          release = () => (on ? reject("systemctl failed") : resolve({ ...emptyStatus(), spots: 5 }));
        }),
    });
    b.status = running;
    const { page, context } = await open(b);
    await page.click("[data-tab='2']");
    await until(page, () => document.getElementById("recBtn").textContent === "Stop");
    await page.click("#recBtn");
    await untilCalls(b, "SetAlwaysRecord");
    assert.equal(await page.isDisabled("#recBtn"), true);
    b.status = { ...emptyStatus(), spots: 5 };
    release();
    await until(page, () => document.getElementById("recBtn").textContent === "Start" && !document.getElementById("recBtn").disabled);
    assert.deepEqual(b.calls.find((c) => c[0] === "SetAlwaysRecord"), ["SetAlwaysRecord", false]);
    await page.click("#recBtn");
    await untilCalls(b, "SetAlwaysRecord", 2);
    release();
    await until(page, () => document.getElementById("recErr").textContent === "systemctl failed");
    assert.equal(b.calls.filter((c) => c[0] === "SetAlwaysRecord")[1][1], true);
    await context.close();
  });
  await t.test("the Log tab shows the recorder's events", async () => {
    const b = withReports();
    b.status = running;
    const { page, context } = await open(b);
    await page.click("[data-tab='3']");
    await until(page, () => document.getElementById("log").textContent.includes("sessions.log"));
    assert.equal(await text(page, "#log"), "--- Kestrel Listener (sessions.log)\n" + running.events.join("\n") + "\n");
    await context.close();
  });
});

test("the update bar", async (t) => {
  const outdated = (version) => ({ ...emptyStatus(), running: true, uptimeS: 60, version, outdated: true });
  const texts = [
    ["0.3.14", "The Kestrel Listener is running version 0.3.14. Update it to 0.3.15?"],
    ["", "The Kestrel Listener is running an older version. Update it to 0.3.15?"],
  ];
  for (const [version, want] of texts)
    await t.test(version || "no version", async () => {
      const b = withReports();
      b.status = outdated(version);
      const { page, context } = await open(b);
      await until(page, () => !document.getElementById("updateBar").hidden);
      assert.equal(await text(page, "#updateText"), want);
      await page.click("#notNowBtn");
      assert.equal(await shown(page, "#updateBar"), false);
      await context.close();
    });
  await t.test("Update, failed then done", async () => {
    let fail = true;
    const b = withReports({
      SetAlwaysRecord: (on) => {
        if (fail) throw "the recorder did not start";
        b.status = { ...emptyStatus(), running: true, version: "0.3.15", uptimeS: 1 };
        return b.status;
      },
    });
    b.status = outdated("0.3.14");
    const { page, context } = await open(b);
    await until(page, () => !document.getElementById("updateBar").hidden);
    assert.equal(await shown(page, "#updateBar"), true);
    await page.click("#updateBtn");
    await until(page, () => document.getElementById("updateErr").textContent === "The Kestrel Listener wasn't updated: the recorder did not start");
    assert.deepEqual(b.calls.find((c) => c[0] === "SetAlwaysRecord"), ["SetAlwaysRecord", true]);
    assert.equal(await shown(page, "#updateBar"), true);
    fail = false;
    await page.click("#updateBtn");
    await until(page, () => document.getElementById("updateBar").hidden);
    await context.close();
  });
  await t.test("no bar for a current or stopped recorder", async () => {
    const b = withReports();
    b.status = { ...emptyStatus(), running: false, outdated: false };
    const { page, context } = await open(b);
    await untilCalls(b, "ListenerStatus");
    await page.waitForTimeout(100);
    assert.equal(await shown(page, "#updateBar"), false);
    await context.close();
  });
});
