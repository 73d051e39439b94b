"""Helper process for the test fixtures of S3 services (moto, Ceph RGW, Swift).

Started by the C++ fixtures with the endpoint, it optionally creates the IAM
users the tests sign with (moto in IAM mode: the first requests are not yet
checked), then answers commands, one per line on stdin:

    bucket NAME   -> "ok" or "error TEXT"    create a bucket
    quit          -> exits without running the clean-up command

When stdin closes without "quit" (the test process died), it kills the pid
given with --kill-on-eof and runs the command given with --on-eof (a JSON
argv), so that no server outlives the tests.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

import boto3
import botocore.config
import botocore.exceptions

POLICIES = {
    "admin": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}],
    "read_only": [
        {"Effect": "Allow", "Action": ["s3:ListBucket", "s3:GetObject"], "Resource": "*"}
    ],
    "no_delete": [
        {
            "Effect": "Allow",
            "Action": ["s3:ListBucket", "s3:GetObject", "s3:PutObject"],
            "Resource": "*",
        },
        {"Effect": "Deny", "Action": "s3:DeleteObject", "Resource": "*"},
    ],
}


def client(service, args, access_key, secret_key):
    config = botocore.config.Config(
        retries={"max_attempts": 1, "mode": "standard"},
        s3={"addressing_style": "path"},
        connect_timeout=10,
        read_timeout=30,
    )
    return boto3.client(
        service,
        endpoint_url=args.endpoint,
        region_name=args.region,
        aws_access_key_id=access_key,
        aws_secret_access_key=secret_key,
        config=config,
    )


def setup_iam(args):
    """Three requests per account: the fixture lets moto serve exactly that
    many unchecked (INITIAL_NO_AUTH_ACTION_COUNT)."""
    iam = client("iam", args, "setup", "setup")
    accounts = {}
    for name, statements in POLICIES.items():
        user = f"tavilund-{name.replace('_', '-')}"
        iam.create_user(UserName=user)
        iam.put_user_policy(
            UserName=user,
            PolicyName=f"{user}-policy",
            PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": statements}),
        )
        key = iam.create_access_key(UserName=user)["AccessKey"]
        accounts[name] = {"access_key": key["AccessKeyId"], "secret_key": key["SecretAccessKey"]}
    # Should the server have granted more unchecked requests than the set-up
    # used, spend them now, so that every request of the tests is checked.
    bogus = client("s3", args, "AKIAWRONGWRONGWRONG0", "wrong-secret")
    for _ in range(1000):
        try:
            bogus.list_buckets()
        except botocore.exceptions.ClientError:
            break
    else:
        raise RuntimeError("the server never started checking signatures")
    return accounts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--endpoint", required=True)
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("--setup-iam", action="store_true")
    parser.add_argument("--access-key")
    parser.add_argument("--secret-key")
    parser.add_argument("--on-eof", help="JSON argv run when stdin closes without quit")
    parser.add_argument("--kill-on-eof", type=int, help="pid killed when stdin closes without quit")
    parser.add_argument("--wait-seconds", type=float, default=0,
                        help="wait this long at most for the endpoint to accept connections")
    args = parser.parse_args()
    # Ctrl-C reaches the whole process group; this helper stays until the
    # test process is gone, so that the clean-up below still runs.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        if serve(args):
            return
    except (BrokenPipeError, ConnectionResetError):
        pass
    if args.kill_on_eof:
        try:
            os.kill(args.kill_on_eof, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if args.on_eof:
        subprocess.run(json.loads(args.on_eof), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_endpoint(endpoint, seconds):
    url = urllib.parse.urlparse(endpoint)
    deadline = time.monotonic() + seconds
    while True:
        try:
            socket.create_connection((url.hostname, url.port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{endpoint} does not accept connections")
            time.sleep(0.02)


def serve(args):
    """Answers commands; True after "quit", False when stdin closed."""
    if args.wait_seconds:
        wait_for_endpoint(args.endpoint, args.wait_seconds)
    if args.setup_iam:
        accounts = setup_iam(args)
        admin = accounts["admin"]
        access_key, secret_key = admin["access_key"], admin["secret_key"]
        print(json.dumps(accounts), flush=True)
    else:
        access_key, secret_key = args.access_key, args.secret_key
        print("{}", flush=True)

    s3 = client("s3", args, access_key, secret_key)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            return True
        if words[0] == "bucket" and len(words) == 2:
            try:
                s3.create_bucket(Bucket=words[1])
                print("ok", flush=True)
            except Exception as e:  # reported to the fixture, which fails the test
                print("error " + " ".join(str(e).split()), flush=True)
        else:
            print("error unknown command", flush=True)
    return False


if __name__ == "__main__":
    main()
