#!/usr/bin/env python3
"""What `make run` (scripts/run-app) does about the local test bucket, with a
stand-in for the application that only records that it ran:

- no workspace connected yet (no saved settings): it starts the local bucket
  and says so, and how to stop it;
- TAVILUND_LOCAL_BUCKET=0, or a workspace on another store: it starts none;
- a workspace saved on the local bucket: it starts that one again.

    python3 run_app_test.py
"""
import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import LocalBucketTool, end_gateway, gateway_env, run_checks  # noqa: E402
from local_bucket_tool import echo  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUN_APP = os.path.join(SOURCE_DIR, "scripts", "run-app")
STOP_HINT = "stop it with `scripts/local-bucket stop`"


def body(run, home):
    env = gateway_env(home)
    tool = LocalBucketTool(env)
    try:
        cases(run, home, env, tool)
    finally:
        end_gateway(tool)


def cases(run, home, env, tool):
    stub_dir = os.path.join(home, "build")
    os.makedirs(stub_dir)
    stub = os.path.join(stub_dir, "tavilund")
    ran = os.path.join(home, "app-ran")
    with open(stub, "w") as f:
        f.write(f"#!/bin/sh\necho ran >> {ran}\n")
    os.chmod(stub, stat.S_IRWXU)
    # A display of its own, so that the stand-in runs without xvfb-run.
    env = dict(env, BUILD_DIR=stub_dir, DISPLAY=":tavilund-test")
    settings = os.path.join(home, ".tavilund", "config.json")

    def run_app(extra=None, saved=None):
        if saved is None:
            if os.path.exists(settings):
                os.unlink(settings)
        else:
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            with open(settings, "w") as f:
                json.dump({"endpoint": saved, "bucket": "team"}, f)
        if os.path.exists(ran):
            os.unlink(ran)
        done = subprocess.run(["bash", RUN_APP], env=dict(env, **(extra or {})), cwd=SOURCE_DIR,
                              capture_output=True, text=True, timeout=300)
        return done, os.path.exists(ran)

    done, app_ran = run_app({"TAVILUND_LOCAL_BUCKET": "0"})
    run.check("with TAVILUND_LOCAL_BUCKET=0 no local bucket is started",
              app_ran and not os.path.exists(tool.folder), done.stdout + done.stderr)
    done, app_ran = run_app(saved="https://s3.example.com")
    run.check("with a workspace on another store no local bucket is started",
              app_ran and not os.path.exists(tool.folder), done.stdout + done.stderr)

    done, app_ran = run_app()
    echo(done)
    run.check("a first run starts the local bucket, says so and how to stop it",
              app_ran and "local-bucket: set up and started at" in done.stdout
              and STOP_HINT in done.stdout and tool.status()["answers"],
              done.stdout + done.stderr)
    local = tool.state()["endpoint"]

    tool.run("stop")
    done, app_ran = run_app(saved=local)
    run.check("a workspace saved on the local bucket gets it started again",
              app_ran and f"local-bucket: started at {local}" in done.stdout
              and STOP_HINT in done.stdout and tool.status()["answers"],
              done.stdout + done.stderr)

    tool.run("stop")
    done, app_ran = run_app(saved="https://s3.example.com")
    run.check("a workspace on another store leaves the set-up local bucket stopped",
              app_ran and "local-bucket" not in done.stdout and tool.pids() == {},
              done.stdout + done.stderr)


if __name__ == "__main__":
    sys.exit(run_checks("tavilund-run-app-", body))
