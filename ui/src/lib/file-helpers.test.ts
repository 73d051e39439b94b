import { describe, expect, it } from "vitest";

import type { FileInfo } from "./api";
import type { ErrorKind } from "./command-contract";
import { CommandError } from "./command-error";
import type { ErrorFields } from "./records";
import { friendlyError, highlightRange, parseLockHolder, sortFiles, type SortKey } from "./file-helpers";

const S3 = "S3 error: ";
const FAILED = "S3 operation failed: ";

// The core's answers, as the transport hands them on: a storage failure's
// text is "S3 error: " + the storage's own text, which its fields carry too.
const storage = (storageText: string, fields: ErrorFields) =>
  new CommandError(S3 + storageText, "storage", { ...fields, storage_text: storageText });
const status = (code: number, sentence: string, serviceCode?: string) =>
  storage(`${FAILED}HTTP ${code} — ${sentence}`, {
    cause: "status",
    status: code,
    ...(serviceCode && { code: serviceCode }),
  });
const answer = (code: number, serviceCode: string, message = "m") =>
  storage(`${FAILED}HTTP ${code} — <?xml version="1.0"?><Error><Code>${serviceCode}</Code><Message>${message}</Message></Error>`, {
    cause: "answer",
    status: code,
    code: serviceCode,
  });
// A lock's storage failure, told in the lock's words: no storage text.
const lockStorage = (text: string, fields: ErrorFields) => new CommandError(text, "storage", fields);
const said = (text: string, kind: ErrorKind = "message", fields: ErrorFields = {}) => new CommandError(text, kind, fields);
const held = (text: string, holder?: string) => said(text, "lock_held", holder === undefined ? {} : { holder });
const taken = (text: string, name: string) => said(text, "name_taken", { name });

describe("friendlyError", () => {
  it.each<[CommandError, string]>([
    // Storage answers with a fixed text fall through to the prefix rule...
    [status(429, "Too many requests. Please wait and try again."), "S3 operation failed: HTTP 429 — Too many requests. Please wait and try again."],
    [status(500, "Storage service temporarily unavailable. Please try again."), "S3 operation failed: HTTP 500 — Storage service temporarily unavailable. Please try again."],
    [status(502, "Storage service temporarily unavailable. Please try again."), "S3 operation failed: HTTP 502 — Storage service temporarily unavailable. Please try again."],
    [status(403, "Access denied. Check that your access key and secret key are correct.", "AccessDenied"), "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct."],
    // ...except 503, which the throttling rule catches by its number.
    [status(503, "Storage service temporarily unavailable. Please try again."), "Storage provider is throttling requests — retry in a few seconds."],
    // The client's own time-out keeps its words.
    [storage(FAILED + "Connection timed out. Check your network and endpoint URL.", { cause: "timeout" }), "S3 operation failed: Connection timed out. Check your network and endpoint URL."],
    [answer(400, "RequestTimeout", "Your socket connection to the server was not read from or written to within the timeout period."), "Connection timed out — check your network."],
    [storage(FAILED + "Connection failed: dns error: Could not resolve host: s3.example (curl error 6)", { cause: "name_lookup" }), "Network error — check your internet connection."],
    // Service error documents, by their codes.
    [answer(400, "InvalidAccessKeyId"), "Storage credentials are invalid or expired."],
    [answer(400, "NoSuchBucket"), "Bucket not found — check your bucket name."],
    [answer(400, "AccessDenied"), "Access denied — your storage credentials don't have permission for this operation."],
    [answer(400, "SlowDown"), "Storage provider is throttling requests — retry in a few seconds."],
    [answer(400, "ExpiredToken", "the credentials expired"), "Storage credentials are invalid or expired."],
    [said("Keychain error: the collection is locked", "keychain"), "Could not read from the system keychain — unlock it and try again."],
    [said("no keychain here", "keychain"), "Could not read from the system keychain — unlock it and try again."],
    // Lock conflicts and name clashes keep their words.
    [held("File is locked by Ana (race condition)", "Ana"), "File is locked by Ana (race condition)"],
    [storage("Conflict: object already exists", { cause: "exists" }), "Conflict: object already exists"],
    [taken("A file named 'a.txt' already exists in docs", "a.txt"), "A file named 'a.txt' already exists in docs"],
    [taken("A file named 'a.txt' already exists in docs. Rename it before uploading.", "a.txt"), "A file named 'a.txt' already exists in docs. Rename it before uploading."],
    [held("Lock error: File is locked by Bo since 12 Mar 2025 15:07", "Bo"), "Lock error: File is locked by Bo since 12 Mar 2025 15:07"],
    [said("File exceeds maximum size of 100 MB", "file_too_large"), "File exceeds maximum size of 100 MB"],
    [said("S3 error: File exceeds maximum size of 100 MB", "file_too_large"), "S3 error: File exceeds maximum size of 100 MB"],
    // One code decides, whatever the words of the service's message.
    [answer(400, "AccessDenied", "Forbidden after timeout"), "Access denied — your storage credentials don't have permission for this operation."],
    [answer(400, "NotAllowed", "AccessDenied InvalidAccessKeyId timeout"), FAILED + 'HTTP 400 — <?xml version="1.0"?><Error><Code>NotAllowed</Code><Message>AccessDenied InvalidAccessKeyId timeout</Message></Error>'],
    // A rule's words are found within the code, and the first rule that
    // matches decides.
    [answer(400, "Forbidden_timeout"), "Access denied — your storage credentials don't have permission for this operation."],
    [answer(400, "request_timeout"), "Connection timed out — check your network."],
    [answer(400, "missing_credentials"), "Storage credentials are invalid or expired."],
    [answer(400, "SlowDownPlease"), "Storage provider is throttling requests — retry in a few seconds."],
    [answer(400, "dns_failure"), "Network error — check your internet connection."],
    [answer(400, "UpstreamNetworkError"), "Network error — check your internet connection."],
    // The words are matched as written.
    [answer(400, "accessdenied"), FAILED + 'HTTP 400 — <?xml version="1.0"?><Error><Code>accessdenied</Code><Message>m</Message></Error>'],
    [answer(400, "REQUEST_TIMEOUT"), FAILED + 'HTTP 400 — <?xml version="1.0"?><Error><Code>REQUEST_TIMEOUT</Code><Message>m</Message></Error>'],
    // A status with a sentence of its own keeps it, whatever its code.
    [status(403, "Access denied. Check that your access key and secret key are correct.", "request_timeout"), FAILED + "HTTP 403 — Access denied. Check that your access key and secret key are correct."],
    // Words alone decide nothing.
    [said("accessdenied"), "accessdenied"],
    [said("TIMEOUT"), "TIMEOUT"],
    [answer(408, "RequestTimeout", "Timeout"), "Connection timed out — check your network."],
    // A lock's storage failure keeps the lock's words.
    [lockStorage("Lock error: S3 error: Object not found: .tavilund/locks/x.lock", { cause: "other" }), "Lock error: S3 error: Object not found: .tavilund/locks/x.lock"],
    [storage("Object not found: .tavilund/files/abc", { cause: "missing", key: ".tavilund/files/abc" }), "Object not found: .tavilund/files/abc"],
    // Member-ready texts pass unchanged.
    [held("File is already locked"), "File is already locked"],
    [said("Not connected — please connect to your workspace first", "not_connected"), "Not connected — please connect to your workspace first"],
    [said("Manifest could not be decrypted. This may mean the passphrase is wrong or the data is corrupted."), "Manifest could not be decrypted. This may mean the passphrase is wrong or the data is corrupted."],
    [said("IO error: No such file or directory (os error 2)"), "IO error: No such file or directory (os error 2)"],
    // Names, ids and folders inside member-facing texts are not read by the
    // storage and network rules.
    [said("File not found: 0a503c9e1f2b"), "File not found: 0a503c9e1f2b"],
    [taken("A file named 'aws-credentials.txt' already exists in the root folder", "aws-credentials.txt"), "A file named 'aws-credentials.txt' already exists in the root folder"],
    [taken("A file named 'dns-Forbidden.txt' already exists in Keychain. Rename it before uploading.", "dns-Forbidden.txt"), "A file named 'dns-Forbidden.txt' already exists in Keychain. Rename it before uploading."],
    [said("Cannot delete — file is being edited by Timeout Tim"), "Cannot delete — file is being edited by Timeout Tim"],
    [held("File is locked by NoSuchBucket Nell (race condition)", "NoSuchBucket Nell"), "File is locked by NoSuchBucket Nell (race condition)"],
    [said("File not found at '/home/ana/503/report.txt'. Was it moved or deleted? Use 'Discard & Release' to release the lock without saving."), "File not found at '/home/ana/503/report.txt'. Was it moved or deleted? Use 'Discard & Release' to release the lock without saving."],
    [said("Invalid file name: contains path separator or null byte"), "Invalid file name: contains path separator or null byte"],
    [said("Cannot discard — the stored content of 'dns-timeout.txt' comes from a check-in that did not finish. Check the file in again to complete it."), "Cannot discard — the stored content of 'dns-timeout.txt' comes from a check-in that did not finish. Check the file in again to complete it."],
    [said("The stored content of 'Forbidden 503.txt' does not match the file index: a check-in of it may have been interrupted. It can be read again once the file is checked in."), "The stored content of 'Forbidden 503.txt' does not match the file index: a check-in of it may have been interrupted. It can be read again once the file is checked in."],
    // A storage key is no status: an object missing under a name with 503 in it.
    [storage("Object not found: .tavilund/files/0a503c9e1f2b", { cause: "missing", key: ".tavilund/files/0a503c9e1f2b" }), "Object not found: .tavilund/files/0a503c9e1f2b"],
    // Storage texts still map when a name stands in them further on.
    [status(503, "Storage service temporarily unavailable. Please try again."), "Storage provider is throttling requests — retry in a few seconds."],
  ])("%s", (raw, shown) => {
    expect(friendlyError(raw)).toBe(shown);
  });

  it("takes an error object's message and turns other values into text", () => {
    expect(friendlyError(storage("HTTP 404 — gone", { cause: "status", status: 404 }))).toBe("HTTP 404 — gone");
    expect(friendlyError(42)).toBe("42");
    expect(friendlyError(null)).toBe("null");
    // A failure the core did not answer has no kind: its text as it is.
    expect(friendlyError(new Error("S3 error: HTTP 404 — gone"))).toBe("S3 error: HTTP 404 — gone");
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
  it.each<[CommandError, string | null]>([
    [held("File is locked by Ana (race condition)", "Ana"), "Ana"],
    [held("Lock error: File is locked by Bo Lind since 2025-03-12T15:07:00Z", "Bo Lind"), "Bo Lind"],
    [held("S3 error: File is locked by Cy (race condition)", "Cy"), "Cy"],
    [held("File is locked by dee (race condition)", "dee"), "dee"],
    [held("File is locked by Ed (Design) (race condition)", "Ed (Design)"), "Ed (Design)"],
    [held("File is locked by Fay (racecar) (race condition)", "Fay (racecar)"), "Fay (racecar)"],
    [held("File is locked by   Gus    (race condition)", "  Gus  "), "Gus"],
    [held("File is locked by  (race condition)", ""), null],
    [held("File is already locked"), null],
    [held("File is locked by Hal\nand Ivy (race condition)", "Hal\nand Ivy"), null],
    [held("Lock error: File is locked by Hal since 2025-03-12T15:07:00Z", "Hal"), "Hal"],
    [said("nothing here"), null],
    // The words alone name nobody.
    [said("File is locked by Jo (race condition)"), null],
  ])("%j gives %j", (failure, holder) => {
    expect(parseLockHolder(failure)).toBe(holder);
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
