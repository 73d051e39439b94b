// Stamps every emitted script with the build's release identifier and a
// per-file debug identifier, so the crash-report kit can tie a stack trace
// from the field back to the matching hidden source map. The stamp runs
// before the file's own code; the debug identifier is derived from the
// file's content, so an unchanged file keeps its identifier between builds.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import MagicString from "magic-string";
import type { Plugin } from "vite";

const HEX40 = /^[0-9a-f]{40}$/;
const DEBUG_ID_MARK = /sentry-dbid-([0-9a-f-]{36})/;

// The release is the commit the UI was built from; outside a checkout (or
// when the build is told otherwise) it falls back to a stable digest.
export function resolveRelease(cwd: string, version: string): string {
  const given = (process.env.TAVILUND_RELEASE ?? "").trim().toLowerCase();
  if (HEX40.test(given)) return given;
  try {
    const head = execFileSync("git", ["rev-parse", "HEAD"], {
      cwd,
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
    if (HEX40.test(head)) return head;
  } catch {
    // not a checkout: use the digest below
  }
  return createHash("sha1").update(`tavilund@${version}`).digest("hex");
}

// A version-4-shaped UUID from a digest of the file's content.
export function debugIdFor(code: string): string {
  const b = createHash("sha256").update(code).digest().subarray(0, 16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.toString("hex");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function preamble(release: string, debugId: string): string {
  // The stack of an Error made here names this file's URL; the crash-report
  // client looks the debug identifier up by that stack text.
  return (
    `;{try{var g=typeof window!=="undefined"?window:globalThis;` +
    `g.SENTRY_RELEASE={id:"${release}"};` +
    `var s=new g.Error().stack;if(s){g._sentryDebugIds=g._sentryDebugIds||{};` +
    `g._sentryDebugIds[s]="${debugId}";g._sentryDebugIdIdentifier="sentry-dbid-${debugId}";}}catch(e){}};`
  );
}

export function releaseIds(options: { release: string }): Plugin {
  return {
    name: "tavilund-release-ids",
    apply: "build",
    renderChunk(code) {
      const id = debugIdFor(code);
      const s = new MagicString(code);
      s.prepend(preamble(options.release, id));
      return { code: s.toString(), map: s.generateMap({ hires: true }) };
    },
    writeBundle(options, bundle) {
      // Name the same identifier inside each source map. The stamp is read
      // back from the final code: file names are only settled by now.
      const dir = options.dir;
      if (!dir) return;
      for (const file of Object.values(bundle)) {
        if (file.type !== "chunk") continue;
        const id = DEBUG_ID_MARK.exec(file.code)?.[1];
        const path = join(dir, file.fileName + ".map");
        if (!id || !existsSync(path)) continue;
        const map = JSON.parse(readFileSync(path, "utf8")) as Record<string, unknown>;
        map.debugId = id;
        writeFileSync(path, JSON.stringify(map));
      }
    },
  };
}
