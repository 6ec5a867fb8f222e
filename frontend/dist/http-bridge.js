// The page's way to the backend when the program serves it over HTTP
// (`kestrel-duduzezo-dazu serve`) instead of showing it in its window: the
// same surface as the window's bridge, over fetch.
//   backend.call(method, ...args)  a Promise of the method's JSON result; it
//                                  rejects with the error's text
//   backend.on(name, fn)           fn(payload) for each event of that name;
//                                  events sent before anyone listens are held
//   backend.openURL(url)           opens an http or https address in a new tab
//   backend.uploads                true: chosen run logs are sent to the program,
//                                  which keeps them for the run that reads them
// The window defines window.backend before any page script runs; then, and on
// a page that was not served over HTTP, this script does nothing.
(() => {
  if (window.backend || !/^https?:$/.test(location.protocol)) return;

  // The token comes in the address's fragment (#token=...), which browsers
  // never send to a server. It is kept for this tab only, taken out of the
  // address bar, and sent in a header with every call, never in a cookie.
  const TOKEN_KEY = "kdv-token";
  const given = new URLSearchParams(location.hash.slice(1)).get("token");
  if (given) {
    sessionStorage.setItem(TOKEN_KEY, given);
    history.replaceState(null, "", location.pathname + location.search);
  }
  const token = () => sessionStorage.getItem(TOKEN_KEY) || "";
  const auth = () => ({ Authorization: "Bearer " + token() });

  const NO_TOKEN = 'This page needs its access token: open the address that "kestrel-duduzezo-dazu serve" printed, with its #token=.';
  const LOST_JOB = "The connection to the program was lost while this ran; its report, if it was written, is in History.";
  const MAX_UPLOAD = 64 << 20;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // ---- A line at the top of the page while the program cannot be reached

  let notice = null;
  function say(text) {
    if (!text) {
      notice?.remove();
      notice = null;
      return;
    }
    if (!notice) {
      notice = document.createElement("div");
      notice.setAttribute("role", "alert");
      Object.assign(notice.style, {
        position: "fixed", top: "0", left: "0", right: "0", zIndex: "1000", padding: "6px 12px",
        background: "#8a1c1c", color: "#fff", font: "13px 'IBM Plex Sans', sans-serif", textAlign: "center",
      });
      (document.body || document.documentElement).append(notice);
    }
    notice.textContent = text;
  }
  const signedOut = () => say(NO_TOKEN);

  // ---- Calls

  async function call(method, ...args) {
    if (method === "ChooseLogs") return chooseLogs();
    if (method === "CopyText") return copyText(String(args[0] ?? ""));
    if (!token()) {
      signedOut();
      throw NO_TOKEN;
    }
    let res;
    try {
      res = await fetch("api/call/" + encodeURIComponent(method), {
        method: "POST",
        headers: { ...auth(), "Content-Type": "application/json" },
        body: JSON.stringify(args),
        cache: "no-store",
      });
    } catch (e) {
      throw "The program does not answer: " + (e?.message || e);
    }
    if (res.ok) return res.json();
    if (res.status === 401) signedOut();
    throw (await res.text()).trim() || "HTTP " + res.status;
  }

  // Run logs: the browser's file dialog, and the files sent to the program,
  // which keeps them for the run that reads them.
  function chooseLogs() {
    return new Promise((resolve, reject) => {
      const input = document.createElement("input");
      input.type = "file";
      input.multiple = true;
      input.accept = ".log";
      input.addEventListener("cancel", () => resolve([]));
      input.addEventListener("change", async () => {
        const files = [...input.files];
        if (!files.length) return resolve([]);
        if (files.reduce((n, f) => n + f.size, 0) > MAX_UPLOAD) return reject(`The run logs are over ${MAX_UPLOAD >> 20} MB together.`);
        const form = new FormData();
        for (const f of files) form.append("log", f, f.name);
        try {
          const res = await fetch("api/upload", { method: "POST", headers: auth(), body: form, cache: "no-store" });
          if (res.status === 401) signedOut();
          if (!res.ok) return reject((await res.text()).trim() || "HTTP " + res.status);
          resolve(await res.json());
        } catch (e) {
          reject("The run logs were not sent: " + (e?.message || e));
        }
      });
      input.click();
    });
  }

  // The browser's clipboard; a page on another computer over plain http has
  // no clipboard API, and copies through a selection instead.
  async function copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return null;
    } catch {
      const area = document.createElement("textarea");
      area.value = text;
      area.setAttribute("readonly", "");
      Object.assign(area.style, { position: "fixed", top: "0", left: "0", opacity: "0" });
      document.body.append(area);
      area.select();
      const done = document.execCommand("copy");
      area.remove();
      if (!done) throw "The browser did not allow copying.";
      return null;
    }
  }

  // ---- Events: one stream, read with fetch (so that it carries the token)

  const listeners = new Map();
  const held = new Map();
  function deliver(name, payload) {
    const fns = listeners.get(name);
    if (!fns) {
      if (!held.has(name)) held.set(name, []);
      held.get(name).push(payload);
      return;
    }
    for (const fn of fns) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Events carry IDs "INSTANCE-SEQUENCE". A reconnect names the newest one;
  // the program sends what was missed, or its state of now, which repeats
  // events this page already had: those are passed over.
  let last = { instance: "", seq: 0, id: "" };
  const seen = new Set();
  const running = new Set();
  function dispatch(id, data) {
    if (id) {
      if (seen.has(id)) return;
      seen.add(id);
      if (seen.size > 5000) seen.delete(seen.values().next().value);
      const [instance, seq] = [id.slice(0, id.lastIndexOf("-")), Number(id.slice(id.lastIndexOf("-") + 1))];
      if (instance !== last.instance || seq > last.seq) last = { instance, seq, id };
    }
    let ev;
    try {
      ev = JSON.parse(data);
    } catch {
      return;
    }
    if (ev.type === "state") {
      // The jobs running now: one this page still waits for ended unseen.
      for (const job of [...running]) {
        if (ev.jobs.includes(job)) continue;
        running.delete(job);
        deliver("svc", { type: "error", job, text: LOST_JOB });
        deliver("svc", { type: "finished", job });
      }
      return;
    }
    if (ev.type === "started") running.add(ev.job);
    if (ev.type === "finished") running.delete(ev.job);
    deliver("svc", ev);
  }

  function parse(block) {
    let id = "";
    const data = [];
    for (const line of block.split("\n")) {
      if (line.startsWith("id:")) id = line.slice(3).trim();
      else if (line.startsWith("data:")) data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
    }
    if (data.length) dispatch(id, data.join("\n"));
  }

  async function stream() {
    let wait = 500;
    for (;;) {
      if (!token()) return signedOut();
      try {
        const headers = auth();
        if (last.id) headers["Last-Event-ID"] = last.id;
        const res = await fetch("api/events", { headers, cache: "no-store" });
        if (res.status === 401) return signedOut();
        if (!res.ok || !res.body) throw new Error("HTTP " + res.status);
        say("");
        wait = 500;
        const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
        let text = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          text += value;
          for (let end; (end = text.indexOf("\n\n")) >= 0; ) {
            parse(text.slice(0, end));
            text = text.slice(end + 2);
          }
        }
      } catch {
        // The program stopped or the network failed: try again below.
      }
      say("The program does not answer; trying again…");
      await sleep(wait);
      wait = Math.min(wait * 2, 8000);
    }
  }

  const backend = {
    call(method, ...args) {
      return call(method, ...args);
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      const early = held.get(name) || [];
      held.delete(name);
      for (const payload of early) fn(payload);
    },
    openURL(url) {
      if (/^https?:\/\//i.test(url)) window.open(String(url), "_blank", "noopener,noreferrer");
    },
    uploads: true,
  };
  window.backend = Object.freeze(backend);
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", stream, { once: true });
  else stream();
})();
