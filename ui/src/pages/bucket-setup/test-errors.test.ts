import { describe, expect, it } from "vitest";

import { CommandError } from "@/lib/command-error";
import type { ErrorFields } from "@/lib/records";

import { friendlyTestError } from "./test-errors";

const S3 = "S3 operation failed: ";
const storage = (text: string, fields: ErrorFields) => new CommandError(S3 + text, "storage", fields);

describe("friendlyTestError", () => {
  it.each<[unknown, string]>([
    // Decided on the failure's cause, status and code, in order.
    [storage("HTTP 404 — Resource not found.", { cause: "status", status: 404, code: "AccessDenied" }), "Bucket not found. Double-check the bucket name and that you've created it on your provider."],
    [storage("Object not found: .tavilund/salt", { cause: "missing", key: ".tavilund/salt" }), "Bucket not found. Double-check the bucket name and that you've created it on your provider."],
    [storage("HTTP 400 — …", { cause: "answer", status: 400, code: "SignatureDoesNotMatch" }), "Storage credentials look invalid. Re-paste the access key and secret key — they are case-sensitive."],
    [storage("HTTP 400 — …", { cause: "answer", status: 400, code: "RequestTimeout" }), "Connection timed out. Check your network or your provider's status page."],
    [storage("Connection failed: tls error: …", { cause: "tls" }), "TLS/certificate error. Double-check the endpoint URL."],
    // The code of an answer the core has a sentence for is not what the member reads.
    [storage("HTTP 403 — Access denied.", { cause: "status", status: 403, code: "InvalidAccessKeyId" }), S3 + "HTTP 403 — Access denied."],
    // Words alone decide nothing: a refusal that is no storage failure, or a
    // connection refused to a host whose name says "dns".
    [new CommandError("Invalid invite code — not found", "message"), "Invalid invite code — not found"],
    [storage("Connection failed: connection error: Failed to connect to dns.example port 9", { cause: "connect" }), S3 + "Connection failed: connection error: Failed to connect to dns.example port 9"],
    ["a text without a kind: timed out", "a text without a kind: timed out"],
  ])("%s", (thrown, shown) => {
    expect(friendlyTestError(thrown)).toBe(shown);
  });
});
