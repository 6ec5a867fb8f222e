// The real program serving its page (`kestrel-duduzezo-dazu serve`), with the
// simulated network behind it and a user whose folders all sit in a
// temporary folder. The program is the build's (KDV_BINARY to change it).
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../..");
export const BINARY = process.env.KDV_BINARY || path.join(ROOT, "build/kestrel-duduzezo-dazu");
const SIM = path.join(ROOT, "tools/kestrel-sim/kestrel_sim.py");

// Resolves with the first match of `re` in the child's standard output.
function lineOf(child, re, what) {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`${what}: no ${re} in 60 s; stderr: ${err}`)), 60000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = re.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code}): ${err}`));
    });
  });
}

const ended = (child) => new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));

export class World {
  // Generates yesterday's small day and serves it with a telnet feed 30 times
  // faster than it happened; the user's service manager is a stand-in that
  // runs the unit's command line as written, as the window's tests do.
  static async create() {
    const w = new World();
    w.dir = mkdtempSync(path.join(os.tmpdir(), "kdv-serve-"));
    w.data = path.join(w.dir, "data");
    w.home = path.join(w.dir, "home");
    const yesterday = new Date(Date.now() - 86400000).toISOString().slice(0, 10);
    execFileSync("python3", [SIM, "generate", "--preset", "small", "--date", yesterday, "--out", w.data]);
    w.truth = JSON.parse(readFileSync(path.join(w.data, "truth.json"), "utf8"));
    w.sim = spawn("python3", [SIM, "serve", "--data", w.data, "--telnet-speed", "30"], { stdio: ["ignore", "pipe", "pipe"] });
    const [, http, telnet] = await lineOf(w.sim, /READY http=(\d+) telnet=(\d+)/, "the simulated network");
    const url = `http://127.0.0.1:${http}`;
    w.write(".config/kestrel-dude-vazadevori/config.json", JSON.stringify({ listen_call: "N0CALL", archive_server: url, web_server: url, telnet_server: `127.0.0.1:${telnet}` }));
    w.write(
      "bin/systemctl",
      [
        "#!/bin/sh",
        'echo "systemctl $*" >> "$HOME/commands.log"',
        'if [ "$2" = restart ]; then',
        '  unit="$XDG_CONFIG_HOME/systemd/user/$3"',
        '  eval "export $(sed -n \'s/^Environment=//p\' "$unit")"',
        '  eval "set -- $(sed -n \'s/^ExecStart=//p\' "$unit")"',
        '  setsid "$@" >> "$HOME/service.out" 2>&1 < /dev/null &',
        "fi",
        "",
      ].join("\n"),
      0o700,
    );
    w.write("bin/loginctl", '#!/bin/sh\necho "loginctl $*" >> "$HOME/commands.log"\n', 0o700);
    mkdirSync(path.join(w.home, "tmp"), { recursive: true });
    return w;
  }

  write(name, text, mode) {
    const file = path.join(this.home, name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
    if (mode) chmodSync(file, mode);
    return file;
  }

  env(over = {}) {
    const h = this.home;
    return {
      ...process.env,
      PATH: `${h}/bin:${process.env.PATH}`,
      HOME: h,
      TMPDIR: path.join(h, "tmp"),
      XDG_CONFIG_HOME: path.join(h, ".config"),
      XDG_DATA_HOME: path.join(h, "data"),
      XDG_CACHE_HOME: path.join(h, "cache"),
      KESTREL_DUDE_VAZADEVORI_RESULTS: path.join(h, "results"),
      KESTREL_DUDE_VAZADEVORI_ARCHIVE: path.join(h, "archive"),
      KESTREL_DUDE_VAZADEVORI_TELNET: path.join(h, "telnet"),
      KESTREL_DUDE_VAZADEVORI_STATE: path.join(h, "state"),
      ...over,
    };
  }

  // Starts `serve` with `args`; resolves once it printed the address to open.
  async serve(args = []) {
    const child = spawn(BINARY, ["serve", ...args], { env: this.env(), stdio: ["ignore", "pipe", "pipe"] });
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    const [, address] = await lineOf(child, /^Open (\S+)\n/m, "serve");
    const url = new URL(address);
    return {
      child,
      address,
      origin: url.origin,
      port: Number(url.port),
      token: new URLSearchParams(url.hash.slice(1)).get("token"),
      stderr: () => err,
      // Ctrl+C's signal; resolves when the program has ended.
      stop: async (signal = "SIGTERM") => {
        child.kill(signal);
        await ended(child);
        return child.exitCode;
      },
    };
  }

  // The command line, with the same user and network.
  quality(args, over = {}) {
    return execFileSync(BINARY, ["quality", ...args], { env: this.env(over), stdio: ["ignore", "pipe", "pipe"] }).toString();
  }

  // Run logs of the busy node, as its console kept them.
  runLogs() {
    const out = path.join(this.dir, "runlogs");
    execFileSync("python3", [SIM, "runlogs", "--data", this.data, "--out", out]);
    const about = JSON.parse(readFileSync(path.join(out, "runlogs.json"), "utf8"));
    return { ...about, paths: about.logs.map((l) => path.resolve(out, l)) };
  }

  async close() {
    // The recorder, when a test left it running, goes with the stand-in service.
    try {
      execFileSync(BINARY, ["listen", "--uninstall"], { env: this.env(), stdio: "ignore" });
    } catch {
      // Not installed.
    }
    this.sim?.kill("SIGTERM");
    if (this.sim) await ended(this.sim);
    rmSync(this.dir, { recursive: true, force: true });
  }
}
