// The page's bridge to the backend (bridge.js), in Node with a stand-in
// `window.backend`: the one place that calls the backend and hears its events.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { call, errText, listen, openURL, quiet } from "../../frontend/dist/bridge.js";

afterEach(() => {
  delete globalThis.window;
});

test("call: the method's answer, or its error as a rejection", async (t) => {
  const cases = [
    ["a value", () => 42, { value: 42 }],
    ["a promise", () => Promise.resolve({ a: 1 }), { value: { a: 1 } }],
    ["a rejected promise", () => Promise.reject("no such report"), { error: "no such report" }],
    ["a throw inside call", () => {
      throw new Error("bridge broke");
    }, { error: "bridge broke" }],
  ];
  for (const [name, answer, want] of cases)
    await t.test(name, async () => {
      const seen = [];
      globalThis.window = { backend: { call: (m, ...a) => (seen.push([m, ...a]), answer()) } };
      const got = await call("Report", "x.json", 2).then(
        (value) => ({ value }),
        (e) => ({ error: errText(e) }),
      );
      assert.deepEqual(got, want);
      assert.deepEqual(seen, [["Report", "x.json", 2]]);
    });
  await t.test("no backend at all", async () => {
    globalThis.window = {};
    await assert.rejects(call("About"), (e) => e === "the window's backend is not available");
  });
});

test("quiet: an error goes to the console, not to the caller", async () => {
  globalThis.window = { backend: { call: () => Promise.reject("gone") } };
  const logged = [];
  const error = console.error;
  console.error = (...a) => void logged.push(a.join(" "));
  try {
    assert.equal(await quiet("SaveWindow"), undefined);
  } finally {
    console.error = error;
  }
  assert.deepEqual(logged, ["SaveWindow: gone"]);
});

test("listen: the backend's job events reach the page", () => {
  const subs = [];
  globalThis.window = { backend: { on: (name, fn) => subs.push([name, fn]) } };
  const got = [];
  listen((ev) => got.push(ev));
  assert.equal(subs.length, 1);
  assert.equal(subs[0][0], "svc");
  subs[0][1]({ type: "started", job: "a1" });
  assert.deepEqual(got, [{ type: "started", job: "a1" }]);
  globalThis.window = {};
  assert.doesNotThrow(() => listen(() => {}));
});

test("openURL passes only web addresses to the system browser", () => {
  const opened = [];
  globalThis.window = { backend: { openURL: (u) => opened.push(u) } };
  for (const url of ["https://example.org/a", "HTTP://x.org", "javascript:alert(1)", "file:///etc/passwd", "fonts/OFL.txt", "ftp://x"]) openURL(url);
  assert.deepEqual(opened, ["https://example.org/a", "HTTP://x.org"]);
});

test("errText", () => {
  assert.equal(errText(new Error("boom")), "boom");
  assert.equal(errText("plain"), "plain");
  assert.equal(errText(undefined), "");
});
