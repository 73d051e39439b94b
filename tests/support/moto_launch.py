"""Starts moto's server for the tests, with signature checks on the URL as sent.

moto rebuilds a request's URL from its decoded form before it checks the
signature, so a correctly signed request whose path or query holds characters
that S3 signing keeps encoded ("/" in a listing prefix, "+", non-ASCII) is
refused. Checking against the raw request line, as a real service does, makes
moto judge the signature the client actually computed.
"""
import sys

from moto.core import responses
from moto.server import main

_original_setup_class = responses.BaseResponse.setup_class


def _setup_class_with_raw_uri(self, request, full_url, headers, *args, **kwargs):
    _original_setup_class(self, request, full_url, headers, *args, **kwargs)
    environ = getattr(request, "environ", None) or {}
    raw = environ.get("RAW_URI") or environ.get("REQUEST_URI")
    if raw and "://" in full_url:
        scheme, rest = full_url.split("://", 1)
        netloc = rest.split("/", 1)[0]
        self.uri = f"{scheme}://{netloc}{raw}"


responses.BaseResponse.setup_class = _setup_class_with_raw_uri

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
