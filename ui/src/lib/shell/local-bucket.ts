// The local test bucket that scripts/local-bucket runs on this machine, as the
// shell reads it from that tool's files (the page never names a file or an
// address). Both answer null while no local bucket is set up or it does not
// answer.
import type { LocalBucketConnection, LocalBucketStatus } from "./records";
import { invoke } from "./transport";

export type { LocalBucketConnection };
export type LocalBucket = LocalBucketStatus;

// Whether it answers, without its keys.
export function localBucketStatus(): Promise<LocalBucket | null> {
  return invoke<LocalBucket | null>("plugin:local-bucket|status");
}

// The connection with the gateway user's keys: asked for only when the
// member picks the local bucket.
export function localBucketConnection(): Promise<LocalBucketConnection | null> {
  return invoke<LocalBucketConnection | null>("plugin:local-bucket|connection");
}
