import { describe, expect, it } from "vitest";

import { fileIcon, formatSize, type FileKind } from "./file-meta";

describe("formatSize", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1075, "1.0 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.0 GB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("fileIcon", () => {
  it.each<[string, FileKind]>([
    ["budget.xlsx", "spreadsheet"],
    ["csv", "spreadsheet"],
    ["photo.JPG", "image"],
    ["scan.dicom", "image"],
    ["clip.mkv", "video"],
    ["song.m4a", "audio"],
    ["archive.tar.gz", "archive"],
    ["backup.7z", "archive"],
    ["contract.pdf", "pdf"],
    ["README.md", "document"],
    ["main.cpp", "code"],
    ["config.yml", "code"],
    ["Makefile", "other"],
    ["notes.", "other"],
    [".bashrc", "other"],
    ["report.pdf.exe", "other"],
  ])("%s is %s", (name, kind) => {
    expect(fileIcon(name).kind).toBe(kind);
  });
});
