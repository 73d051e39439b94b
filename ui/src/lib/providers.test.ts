import { describe, expect, it } from "vitest";

import { PROVIDERS, findProvider, providerFromEndpoint } from "./providers";

describe("PROVIDERS", () => {
  it("lists the named providers first and manual entry last", () => {
    expect(PROVIDERS.map((p) => p.id)).toEqual(["tigris", "b2", "aws", "minio", "custom"]);
  });

  it("seeds the fields each preset is known for", () => {
    const seeds = Object.fromEntries(PROVIDERS.map((p) => [p.id, [p.region, p.free_tier ?? null, p.recommended === true]]));
    expect(seeds).toEqual({
      tigris: ["auto", "5 GB free, no credit card", true],
      b2: ["us-east-005", "10 GB free", false],
      aws: ["us-east-1", "5 GB free for 12 months", false],
      minio: ["us-east-1", "Open source", false],
      custom: ["auto", null, false],
    });
    expect(findProvider("custom")).toMatchObject({ endpoint: "", signup_url: "" });
  });

  it("gives every named cloud preset an HTTPS endpoint that recognition finds again", () => {
    for (const p of PROVIDERS.filter((p) => ["tigris", "b2", "aws"].includes(p.id))) {
      expect(p.endpoint.startsWith("https://")).toBe(true);
      expect(providerFromEndpoint(p.endpoint)).toBe(p.id);
    }
  });

  it("points the self-hosted preset at plain HTTP on this machine, port 9000", () => {
    const url = new URL(findProvider("minio")!.endpoint);
    expect([url.protocol, url.hostname, url.port]).toEqual(["http:", "localhost", "9000"]);
  });

  it("offers sign-up pages over HTTPS for every named provider", () => {
    for (const p of PROVIDERS) {
      if (p.id === "custom") continue;
      expect(new URL(p.signup_url).protocol).toBe("https:");
    }
  });
});

describe("providerFromEndpoint", () => {
  it.each([
    ["https://FLY.STORAGE.TIGRIS.DEV", "tigris"],
    ["https://s3.eu-central-003.backblazeb2.com", "b2"],
    ["https://s3.eu-west-2.amazonaws.com", "aws"],
    // Order of the tests: "tigris" wins over the B2 label.
    ["https://tigris.s3.us-west-004.backblazeb2.com", "tigris"],
    ["http://localhost:9000", "custom"],
    ["http://minio.internal:9000", "custom"],
    ["", "custom"],
  ])("%s → %s", (endpoint, id) => {
    expect(providerFromEndpoint(endpoint)).toBe(id);
  });
});
