import { describe, expect, it } from "vitest";

import type { FileInfo } from "./api";
import { friendlyError, highlightRange, parseLockHolder, sortFiles, type SortKey } from "./file-helpers";

const S3 = "S3 error: S3 operation failed: ";

describe("friendlyError", () => {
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
    // Names, ids and folders inside member-facing texts are not read by the
    // storage and network rules.
    ["File not found: 0a503c9e1f2b", "File not found: 0a503c9e1f2b"],
    ["A file named 'aws-credentials.txt' already exists in the root folder", "A file named 'aws-credentials.txt' already exists in the root folder"],
    ["A file named 'dns-Forbidden.txt' already exists in Keychain. Rename it before uploading.", "A file named 'dns-Forbidden.txt' already exists in Keychain. Rename it before uploading."],
    ["Cannot delete — file is being edited by Timeout Tim", "Cannot delete — file is being edited by Timeout Tim"],
    ["File is locked by NoSuchBucket Nell (race condition)", "File is locked by NoSuchBucket Nell (race condition)"],
    ["File not found at '/home/ana/503/report.txt'. Was it moved or deleted? Use 'Discard & Release' to release the lock without saving.", "File not found at '/home/ana/503/report.txt'. Was it moved or deleted? Use 'Discard & Release' to release the lock without saving."],
    ["Invalid file name: contains path separator or null byte", "Invalid file name: contains path separator or null byte"],
    ["Cannot discard — the stored content of 'dns-timeout.txt' comes from a check-in that did not finish. Check the file in again to complete it.", "Cannot discard — the stored content of 'dns-timeout.txt' comes from a check-in that did not finish. Check the file in again to complete it."],
    ["The stored content of 'Forbidden 503.txt' does not match the file index: a check-in of it may have been interrupted. It can be read again once the file is checked in.", "The stored content of 'Forbidden 503.txt' does not match the file index: a check-in of it may have been interrupted. It can be read again once the file is checked in."],
    // Storage texts still map when a name stands in them further on.
    [S3 + "HTTP 503 — Storage service temporarily unavailable. Please try again.", "Storage provider is throttling requests — retry in a few seconds."],
  ])("%s", (raw, shown) => {
    expect(friendlyError(raw)).toBe(shown);
  });

  it("takes an error object's message and turns other values into text", () => {
    expect(friendlyError(new Error("S3 error: HTTP 404 — gone"))).toBe("HTTP 404 — gone");
    expect(friendlyError(42)).toBe("42");
    expect(friendlyError(null)).toBe("null");
  });
});

let n = 0;
function row(name: string, extra: Partial<FileInfo> = {}): FileInfo {
  n += 1;
  return {
    file_id: n.toString(16).padStart(12, "0"),
    name,
    folder: "",
    size: 0,
    uploaded_by: "Ana",
    uploaded_at: "",
    version: 1,
    status: "Available",
    ...extra,
  };
}

describe("sortFiles", () => {
  const names = (files: FileInfo[]) => files.map((f) => f.name);

  it.each<[SortKey, FileInfo[], string[]]>([
    // Collation: case breaks ties only, digits compare as characters.
    ["name", [row("b.txt"), row("A.txt"), row("file2"), row("a.txt"), row("file10")], ["a.txt", "A.txt", "b.txt", "file10", "file2"]],
    ["size", [row("small", { size: 1 }), row("big", { size: 900 }), row("same-1", { size: 5 }), row("same-2", { size: 5 })], ["big", "same-1", "same-2", "small"]],
    [
      "date",
      [
        row("unparsable", { uploaded_at: "yesterday" }),
        row("old", { uploaded_at: "2024-01-01T00:00:00Z" }),
        row("empty", { uploaded_at: "" }),
        row("new", { uploaded_at: "2025-03-12T15:07:00.123456789+00:00" }),
        row("offset", { uploaded_at: "2025-03-12T16:00:00+02:00" }),
      ],
      ["new", "offset", "old", "unparsable", "empty"],
    ],
    [
      "status",
      [
        row("free", { status: "Available" }),
        row("odd", { status: "Archived" as FileInfo["status"] }),
        row("expired", { status: "LockedExpired" }),
        row("theirs", { status: "LockedByOther" }),
        row("mine", { status: "LockedByYou" }),
        row("free-2", { status: "Available" }),
      ],
      ["mine", "theirs", "expired", "free", "free-2", "odd"],
    ],
  ])("by %s", (key, input, expected) => {
    const before = [...input];
    expect(names(sortFiles(input, key))).toEqual(expected);
    expect(input).toEqual(before);
  });
});

describe("parseLockHolder", () => {
  it.each<[string, string | null]>([
    ["File is locked by Ana (race condition)", "Ana"],
    ["File is locked by Bo Lind since 2025-03-12T15:07:00Z", "Bo Lind"],
    ["S3 error: File is locked by Cy (race condition)", "Cy"],
    ["file IS LOCKED BY dee", "dee"],
    ["File is locked by Ed (Design) (race condition)", "Ed (Design)"],
    ["File is locked by Fay (racecar) (race condition)", "Fay (racecar)"],
    ["File is locked by   Gus   ", "Gus"],
    ["File is locked by ", null],
    ["File is already locked", null],
    ["File is locked by Hal\nand Ivy", null],
    ["File is locked by Hal\nsince then", "Hal"],
    ["nothing here", null],
  ])("%j gives %j", (message, holder) => {
    expect(parseLockHolder(message)).toBe(holder);
  });
});

describe("highlightRange", () => {
  it.each<[string, string, [number, number] | null]>([
    ["Banana.txt", "an", [1, 3]],
    ["Report.TXT", "txt", [7, 10]],
    ["Report.txt", "zip", null],
    ["Report.txt", "", null],
    // "İ" lower-cases to two units: the match after it still lands on "stan".
    ["İstanbul.txt", "stan", [1, 5]],
    ["İstanbul.txt", "i̇s", [0, 2]],
    // Half of the expansion of "İ" cannot be marked exactly.
    ["İstanbul.txt", "i", null],
    // Outside the basic plane: offsets count both halves of the pair.
    ["𝒜na notes", "notes", [5, 10]],
    ["ΟΔΟΣ.txt", "οσ", [2, 4]],
  ])("%s with %j", (name, query, range) => {
    expect(highlightRange(name, query)).toEqual(range);
  });
});
