// Serves the built dist/ on 127.0.0.1 the way the desktop shell serves it:
// unknown paths fall back to the entry page, and every HTML answer carries
// the application's security policy with the script hashes in script-src.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const UI_DIR = fileURLToPath(new URL("../..", import.meta.url));
export const DIST_DIR = join(UI_DIR, "..", "dist");
const APP_CONFIG = join(UI_DIR, "..", "config", "app.json");

const FALLBACK_CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:; " +
  "img-src 'self' data: blob:; connect-src https://api.pwnedpasswords.com";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".map": "application/json",
};

function basePolicy(): string {
  try {
    const config = JSON.parse(readFileSync(APP_CONFIG, "utf8")) as { security?: { csp?: unknown } };
    const csp = config.security?.csp;
    if (typeof csp === "string" && csp.trim() !== "") return csp;
  } catch {
    // no configuration yet: the default policy below
  }
  return FALLBACK_CSP;
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

// "'sha256-…'" of every script file, in file-name order.
export function scriptHashes(dir: string = DIST_DIR): string[] {
  return filesUnder(dir)
    .filter((path) => path.endsWith(".js"))
    .map((path) => relative(dir, path).split(sep).join("/"))
    .sort()
    .map((key) => `'sha256-${createHash("sha256").update(readFileSync(join(dir, key))).digest("base64")}'`);
}

export function pagePolicy(dir: string = DIST_DIR): string {
  const hashes = scriptHashes(dir).join(" ");
  return basePolicy()
    .split(";")
    .map((d) => d.trim())
    .filter((d) => d !== "")
    .map((d) => (d.split(/\s+/)[0] === "script-src" && hashes ? `${d} ${hashes}` : d))
    .join("; ");
}

export interface StaticServer {
  origin: string;
  policy: string;
  close(): Promise<void>;
}

export async function startStaticServer(dir: string = DIST_DIR): Promise<StaticServer> {
  if (!existsSync(join(dir, "index.html"))) {
    throw new Error(`no built UI in ${dir}: run scripts/build-ui first`);
  }
  const policy = pagePolicy(dir);
  const server: Server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname).replace(/\/$/, "");
    path = normalize(path).replace(/^(\.\.[/\\])+/, "");
    let file = join(dir, path === "" || path === "/" ? "index.html" : path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
