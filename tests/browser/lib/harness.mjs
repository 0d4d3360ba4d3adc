// Shared set-up of the browser checks: the program's web server on 127.0.0.1 with folders of
// its own, and Debian's Chromium driven by playwright-core with a fresh profile. A page error
// or a violation of the page policy fails the check that caused it.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../../..");
export const bin = process.env.NIMBAL_BIN || join(root, "build", "nimbalvector");
export const sample = name => join(root, "samples", name);

// Folders of one run: HOME, APPDATA, LOCALAPPDATA and the XDG folders, removed by stop().
function homes() {
  const dir = mkdtempSync(join(tmpdir(), "nimbal-browser-"));
  const env = {
    ...process.env,
    HOME: join(dir, "home"), APPDATA: join(dir, "appdata"), LOCALAPPDATA: join(dir, "local"),
    XDG_CONFIG_HOME: join(dir, "home", ".config"), XDG_CACHE_HOME: join(dir, "home", ".cache"),
    XDG_DATA_HOME: join(dir, "home", ".local", "share"),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  mkdirSync(env.HOME, { recursive: true });
  return { dir, env };
}

// Starts `nimbalvector web --no-browser` and reads its page address.
export async function startServer({ settings } = {}) {
  const { dir, env } = homes();
  if (settings) {
    mkdirSync(join(env.APPDATA, "nimbalSVG"), { recursive: true });
    writeFileSync(join(env.APPDATA, "nimbalSVG", "web-settings.json"), JSON.stringify(settings));
  }
  const proc = spawn(bin, ["web", "--no-browser"], { cwd: dir, env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", b => { stderr += b; });
  const line = await new Promise((ok, fail) => {
    const rl = createInterface({ input: proc.stdout });
    rl.once("line", l => { rl.close(); ok(l); });
    proc.once("exit", code => fail(new Error(`web exited with ${code}: ${stderr}`)));
  });
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]+)$/.exec(line);
  if (!m) throw new Error("unexpected page line: " + line);
  const base = `http://127.0.0.1:${m[1]}`;
  const token = m[2];
  const server = {
    dir, env, proc, base, token, url: line,
    // The API as the page sees it, straight from the test (always with the token).
    async api(path, { method = "GET", json, body } = {}) {
      const headers = { "X-Nimbal-Token": token };
      if (json !== undefined) { body = JSON.stringify(json); headers["Content-Type"] = "application/json"; }
      return fetch(base + path, { method, headers, body });
    },
    async json(path, opts) { return (await server.api(path, opts)).json(); },
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise(ok => proc.once("exit", ok));
        await server.api("/api/quit", { method: "POST" }).catch(() => {});
        const timer = setTimeout(() => proc.kill("SIGKILL"), 10000);
        await gone;
        clearTimeout(timer);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return server;
}

function chromiumPath() {
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

// A fresh Chromium profile whose pages may reach 127.0.0.1 only.
// `hosts` names further hosts the page may open; `args` adds Chromium switches (a resolver rule
// that maps such a host onto 127.0.0.1).
export async function startBrowser(server, { viewport = { width: 1280, height: 860 }, hosts = [], args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "nimbal-chromium-"));
  const { dir: browserHome, env } = homes();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ["--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--no-first-run", "--no-default-browser-check", ...args],
    env,
    viewport,
    acceptDownloads: true,
  });
  await context.route("**/*", route => {
    const host = new URL(route.request().url()).hostname;
    return host === "127.0.0.1" || hosts.includes(host) ? route.continue() : route.abort("addressunreachable");
  });
  const problems = [];
  await context.exposeFunction("__nimbalPolicy", text => problems.push("policy: " + text));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", e => {
      window.__nimbalPolicy(e.violatedDirective + " " + e.blockedURI);
    });
  });
  const watch = page => page.on("pageerror", e => problems.push("page error: " + e.message));
  context.pages().forEach(watch);
  context.on("page", watch);
  return {
    context, problems,
    page: context.pages()[0] || await context.newPage(),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      rmSync(browserHome, { recursive: true, force: true });
    },
  };
}

// Bytes of a file, for uploads and drops made in the page.
export const bytes = path => readFileSync(path);
