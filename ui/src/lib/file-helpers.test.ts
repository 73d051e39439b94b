import { describe, expect, it } from "vitest";

import { friendly_error } from "./file-helpers";

const S3 = "S3 error: S3 operation failed: ";

describe("friendly_error", () => {
  it.each<[string, string]>([
    // Storage answers with a fixed text fall through to the prefix rule...
    [S3 + "HTTP 429 — Too many requests. Please wait and try again.", "S3 operation failed: HTTP 429 — Too many requests. Please wait and try again."],
    [S3 + "HTTP 500 — Storage service temporarily unavailable. Please try again.", "S3 operation failed: HTTP 500 — Storage service temporarily unavailable. Please try again."],
    [S3 + "HTTP 502 — Storage service temporarily unavailable. Please try again.", "S3 operation failed: HTTP 502 — Storage service temporarily unavailable. Please try again."],
    [S3 + "HTTP 403 — Access denied. Check that your access key and secret key are correct.", "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct."],
    // ...except 503, which the throttling rule catches by its number.
    [S3 + "HTTP 503 — Storage service temporarily unavailable. Please try again.", "Storage provider is throttling requests — retry in a few seconds."],
    // "timed out" is not "timeout".
    [S3 + "Connection timed out. Check your network and endpoint URL.", "S3 operation failed: Connection timed out. Check your network and endpoint URL."],
    [S3 + "Connection failed: kind: Timeout, source: deadline elapsed", "Connection timed out — check your network."],
    [S3 + "Connection failed: dns error: failed to lookup address information", "Network error — check your internet connection."],
    // Service error documents, by their codes.
    [S3 + "HTTP 400 — <Error><Code>InvalidAccessKeyId</Code></Error>", "Storage credentials are invalid or expired."],
    [S3 + "HTTP 400 — <Error><Code>NoSuchBucket</Code></Error>", "Bucket not found — check your bucket name."],
    [S3 + "HTTP 400 — <Error><Code>AccessDenied</Code></Error>", "Access denied — your storage credentials don't have permission for this operation."],
    [S3 + "HTTP 400 — <Error><Code>SlowDown</Code></Error>", "Storage provider is throttling requests — retry in a few seconds."],
    ["the credentials expired", "Storage credentials are invalid or expired."],
    ["Keychain error: the collection is locked", "Could not read from the system keychain — unlock it and try again."],
    ["no keychain here", "Could not read from the system keychain — unlock it and try again."],
    // Lock conflicts and name clashes keep their words.
    ["File is locked by Ana (race condition)", "File is locked by Ana (race condition)"],
    ["S3 error: Conflict: object already exists", "Conflict: object already exists"],
    ["A file named 'a.txt' already exists in docs", "A file named 'a.txt' already exists in docs"],
    ["A file named 'a.txt' already exists in docs. Rename it before uploading.", "A file named 'a.txt' already exists in docs. Rename it before uploading."],
    ["Lock error: S3 error: File is locked by Bo", "Lock error: File is locked by Bo"],
    ["File exceeds maximum size of 100 MB", "File exceeds maximum size of 100 MB"],
    ["S3 error: File exceeds maximum size of 100 MB", "S3 error: File exceeds maximum size of 100 MB"],
    // First match wins.
    ["Forbidden after timeout", "Access denied — your storage credentials don't have permission for this operation."],
    // Case-sensitive tests.
    ["accessdenied", "accessdenied"],
    ["TIMEOUT", "TIMEOUT"],
    ["Timeout", "Connection timed out — check your network."],
    // A prefix later in the text is no prefix.
    ["Lock error: S3 error: Object not found: .tavilund/locks/x.lock", "Lock error: S3 error: Object not found: .tavilund/locks/x.lock"],
    ["S3 error: Object not found: .tavilund/files/abc", "Object not found: .tavilund/files/abc"],
    // Member-ready texts pass unchanged.
    ["File is already locked", "File is already locked"],
    ["Not connected — please connect to your workspace first", "Not connected — please connect to your workspace first"],
    ["Manifest could not be decrypted. This may mean the passphrase is wrong or the data is corrupted.", "Manifest could not be decrypted. This may mean the passphrase is wrong or the data is corrupted."],
    ["IO error: No such file or directory (os error 2)", "IO error: No such file or directory (os error 2)"],
  ])("%s", (raw, shown) => {
    expect(friendly_error(raw)).toBe(shown);
  });

  it("takes an error object's message and turns other values into text", () => {
    expect(friendly_error(new Error("S3 error: HTTP 404 — gone"))).toBe("HTTP 404 — gone");
    expect(friendly_error(42)).toBe("42");
    expect(friendly_error(null)).toBe("null");
  });
});
