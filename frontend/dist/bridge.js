// The page's one way to the backend. The host injects `window.backend` before
// the page's scripts run:
//   backend.call(method, ...args)  a Promise of the method's JSON result; it
//                                  rejects with the error's text
//   backend.on(name, fn)           fn(payload) for each event of that name; the
//                                  page listens to "svc" (events sent before it
//                                  subscribes are held until then)
//   backend.openURL(url)           opens an http or https address in the system browser
//                                  (in a new tab when the page is served over HTTP)
//   backend.uploads                true when chosen run logs are sent to the
//                                  backend and kept only for their run
// Every other module reaches the backend through the functions here.

export const errText = (e) => (e instanceof Error ? e.message : String(e ?? ""));

export function call(method, ...args) {
  const b = window.backend;
  if (!b) return Promise.reject("the window's backend is not available");
  try {
    return Promise.resolve(b.call(method, ...args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Calls the user did not ask for: errors go to the console only.
export const quiet = (method, ...args) => call(method, ...args).catch((e) => console.error(method + ":", errText(e)));

// fn(event) for each of the backend's job events.
export function listen(fn) {
  window.backend?.on?.("svc", fn);
}

// Whether chosen run logs are copies the backend keeps only for their run, so
// that their folder is no place to open the next dialog in.
export const logsAreUploaded = () => Boolean(window.backend?.uploads);

export function openURL(url) {
  if (!/^https?:\/\//i.test(url)) return;
  try {
    window.backend?.openURL(url);
  } catch (e) {
    console.error("openURL:", errText(e));
  }
}
