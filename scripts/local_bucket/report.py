"""Failures the member reads as one line, and the lines the tool prints."""
import sys


class Fault(Exception):
    """A failure the member reads as one line; `log` names the log to read."""

    def __init__(self, message, log=None):
        super().__init__(message)
        self.log = log


def say(text):
    print("local-bucket: " + text, flush=True)


def fail(text, log=None):
    where = f" (log: {log})" if log else ""
    print("local-bucket: " + text + where, file=sys.stderr, flush=True)
    return 1
