// Storage-provider presets that seed the set-up wizard's storage fields, and
// the recognition of a preset from an endpoint a member pasted or typed.
//
// Each named cloud preset is recognised by the label of its endpoint host
// that stands directly before the top-level domain ("tigris", "backblazeb2",
// "amazonaws"), so a regional variant of the same provider is still found.
// A self-hosted server has no such label and is never recognised: it counts
// as "custom".

export type ProviderId = "tigris" | "b2" | "aws" | "minio" | "custom";

export interface Provider {
  readonly id: ProviderId;
  readonly name: string;
  // What the preset puts into the endpoint field; empty keeps the field.
  readonly endpoint: string;
  // What the preset puts into the region field.
  readonly region: string;
  // Page behind the preset's "Sign up" link; empty for none.
  readonly signup_url: string;
  readonly free_tier?: string;
  readonly recommended?: boolean;
}

// Manual entry ("custom") stays last, after the named providers.
export const PROVIDERS: readonly Provider[] = Object.freeze([
  Object.freeze({
    id: "tigris",
    name: "Tigris",
    endpoint: "https://fly.storage.tigris.dev",
    region: "auto",
    signup_url: "https://www.tigrisdata.com/",
    free_tier: "5 GB free, no credit card",
    recommended: true,
  }),
  Object.freeze({
    id: "b2",
    name: "Backblaze B2",
    endpoint: "https://s3.us-east-005.backblazeb2.com",
    region: "us-east-005",
    signup_url: "https://www.backblaze.com/sign-up/cloud-storage",
    free_tier: "10 GB free",
  }),
  Object.freeze({
    id: "aws",
    name: "Amazon S3",
    endpoint: "https://s3.us-east-1.amazonaws.com",
    region: "us-east-1",
    signup_url: "https://aws.amazon.com/s3/",
    free_tier: "5 GB free for 12 months",
  }),
  Object.freeze({
    id: "minio",
    name: "Self-hosted MinIO",
    endpoint: "http://localhost:9000",
    region: "us-east-1",
    signup_url: "https://min.io/download",
    free_tier: "Open source",
  }),
  Object.freeze({
    id: "custom",
    name: "Other S3-compatible",
    endpoint: "",
    region: "auto",
    signup_url: "",
  }),
] as Provider[]);

// Host labels, tried in this order; the first one the endpoint contains wins.
const RECOGNISED: readonly (readonly [string, ProviderId])[] = [
  ["tigris", "tigris"],
  ["backblazeb2", "b2"],
  ["amazonaws", "aws"],
];

export function providerFromEndpoint(endpoint: string): ProviderId {
  const lowered = endpoint.toLowerCase();
  for (const [label, id] of RECOGNISED) {
    if (lowered.includes(label)) return id;
  }
  return "custom";
}

export function findProvider(id: string): Provider | undefined {
  return PROVIDERS.find((p) => p.id === id);
}
