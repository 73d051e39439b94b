#!/usr/bin/env python3
"""Writes the page's typed view of the command contract.

Reads src/commands/command_contract.json and writes
ui/src/lib/command-contract.ts: for every command its argument object and
its result type, the kinds of error it answers, and the api method that
calls it; for every event the page listens to, its payload type; every kind
of error an answer can carry (ErrorKind). ui/src/lib/api.ts calls
the core only through these types, so the UI's build (tsc) fails when it
names a command or a key the contract does not have, or gives one a wrong
type.

  python3 tools/contract/ui_contract.py           write the module
  python3 tools/contract/ui_contract.py --check   exit 1 when it is not current
"""
import json
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CONTRACT = ROOT / "src" / "commands" / "command_contract.json"
MODULE = ROOT / "ui" / "src" / "lib" / "command-contract.ts"

SCALARS = {"string": "string", "integer": "number", "boolean": "boolean"}
IDENTIFIER = re.compile(r"\b[A-Z][A-Za-z0-9]*\b")


class ContractError(Exception):
    pass


def ts_of_type(type_text, records):
    base, is_list = (type_text[:-2], True) if type_text.endswith("[]") else (type_text, False)
    if base in SCALARS:
        ts = SCALARS[base]
    elif base in records:
        ts = base
    else:
        raise ContractError(f"unknown argument type {type_text!r}")
    return ts + "[]" if is_list else ts


def module_text(contract):
    imports = contract["ts_imports"]
    imported = {name for names in imports.values() for name in names}
    commands = contract["commands"]
    used = set()
    lines = [
        "// Written by tools/contract/ui_contract.py from src/commands/command_contract.json;",
        "// change that file and run the tool again (the build refuses a stale copy).",
    ]
    for module in sorted(imports):
        names = ", ".join(sorted(imports[module]))
        lines.append(f'import type {{ {names} }} from "{module}";')
    lines += [
        "",
        "// Each command's argument object (the keys the core reads) and its answer.",
        "export interface Commands {",
    ]
    for name, command in commands.items():
        if command.get("host") not in ("core", "shell"):
            raise ContractError(f"{name}: host must be core or shell")
        args = command["args"]
        if args:
            members = []
            for key, arg in args.items():
                ts = ts_of_type(arg["type"], imported)
                ts = arg.get("ts", ts)
                used.update(IDENTIFIER.findall(ts))
                members.append(f"{key}{'?' if arg.get('optional') else ''}: {ts}")
            args_ts = "{ " + "; ".join(members) + " }"
        else:
            args_ts = "Record<string, never>"
        result = command["result"]
        used.update(IDENTIFIER.findall(result))
        lines.append(f"  {name}: {{ args: {args_ts}; result: {result} }};")
    lines += [
        "}",
        "",
        "// The api method that calls each command.",
        "export interface CommandMethods {",
    ]
    for name, command in commands.items():
        lines.append(f'  {command["method"]}: "{name}";')
    events = contract["events"]
    lines += [
        "}",
        "",
        "// The payload of each event the page listens to.",
        "export interface CoreEvents {",
    ]
    for name, event in events.items():
        if event.get("host") not in ("core", "shell"):
            raise ContractError(f"event {name}: host must be core or shell")
        payload = event["payload"]
        used.update(IDENTIFIER.findall(payload))
        lines.append(f"  {name}: {payload};")
    for name, command in commands.items():
        for sent in command.get("sends", []):
            if sent not in events:
                raise ContractError(f"{name} sends {sent}, which is not described")
    kinds = contract["errors"]
    any_call = contract["any_call_errors"]
    for kind in any_call:
        if kind not in kinds:
            raise ContractError(f"any call answers {kind}, which is not described")
    lines += [
        "}",
        "",
        "// Every kind of error an answer carries beside its text (src/commands/command_error.hpp).",
        "export type ErrorKind = " + " | ".join(f'"{k}"' for k in kinds) + ";",
        "",
        "// The kinds any call may answer, whatever its command.",
        "export type AnyCallErrorKind = " + " | ".join(f'"{k}"' for k in any_call) + ";",
        "",
        "// The kinds each command answers besides those of any call.",
        "export interface CommandErrors {",
    ]
    for name, command in commands.items():
        listed = command["errors"]
        for kind in listed:
            if kind not in kinds:
                raise ContractError(f"{name} answers {kind}, which is not described")
            if kind in any_call:
                raise ContractError(f"{name} lists {kind}, which any call may answer")
        if len(set(listed)) != len(listed):
            raise ContractError(f"{name} lists a kind twice")
        union = " | ".join(f'"{k}"' for k in listed) if listed else "never"
        lines.append(f"  {name}: {union};")
    lines += ["}", ""]
    missing = sorted(used - imported - {"Record"})
    if missing:
        raise ContractError("types not imported: " + ", ".join(missing))
    return "\n".join(lines)


def unique_keys(pairs):
    keys = [key for key, _ in pairs]
    repeated = sorted({key for key in keys if keys.count(key) > 1})
    if repeated:
        raise ContractError("given twice: " + ", ".join(repeated))
    return dict(pairs)


def main(argv):
    try:
        contract = json.loads(CONTRACT.read_text(encoding="utf-8"), object_pairs_hook=unique_keys)
        text = module_text(contract)
    except (ContractError, KeyError, ValueError) as e:
        print(f"{CONTRACT.relative_to(ROOT)}: {e}", file=sys.stderr)
        return 1
    if "--check" in argv:
        current = MODULE.read_text(encoding="utf-8") if MODULE.exists() else ""
        if current != text:
            print(
                f"{MODULE.relative_to(ROOT)} is not current: run python3 tools/contract/ui_contract.py",
                file=sys.stderr,
            )
            return 1
        return 0
    MODULE.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
