// The page's way to the backend, injected before the page's own scripts:
//   backend.call(method, ...args)  a Promise of the method's JSON result; it
//                                  rejects with the error's text
//   backend.on(name, fn)           fn(payload) for each event of that name;
//                                  events sent before anyone listens are held
//   backend.openURL(url)           opens an http or https address in the system browser
(() => {
  const post = (message) => window.webkit.messageHandlers.kdv.postMessage(JSON.stringify(message));
  const pending = new Map();
  const listeners = new Map();
  const held = new Map();
  let next = 1;
  const backend = {
    call(method, ...args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        post({ id, method, args });
      });
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      const early = held.get(name) || [];
      held.delete(name);
      for (const payload of early) fn(payload);
    },
    openURL(url) {
      post({ id: 0, method: "openURL", args: [String(url)] });
    },
  };
  Object.defineProperty(backend, "settle", {
    value(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
  });
  Object.defineProperty(backend, "deliver", {
    value(name, payload) {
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
    },
  });
  window.backend = Object.freeze(backend);
})();
