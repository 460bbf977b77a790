"""python3 -m dovra.dask --scheduler ADDRESS [-o OUT] [--layout shared|partition] [OPTIONS] INPUT...

Prints the manifest as JSON, one entry a line: {"message", "worker", "file",
"size"}, {"message", "worker", "piece"} or {"message", "worker", "error"}.
Exit status: 0, or 1 when anything was lost or reported, 2 for a usage error."""
from __future__ import annotations

import argparse
import json
import sys
from typing import List, Optional

from . import PARTITION_BYTES, extract_archive


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m dovra.dask", description="Extracts an archive on a Dask cluster.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help=".eml file, mbox, maildir or folder")
    p.add_argument("--scheduler", help="the scheduler's address (default: a local cluster)")
    p.add_argument("-o", "--output", default=".", help="the output folder, seen by every worker")
    p.add_argument("--layout", choices=("shared", "partition"), default="shared")
    p.add_argument("--partition-bytes", type=int, default=PARTITION_BYTES)
    p.add_argument("-a", "--attachments-only", action="store_true")
    p.add_argument("--raw-names", action="store_true")
    p.add_argument("--keep-crlf", action="store_true")
    p.add_argument("--text-lf", action="store_true")
    p.add_argument("--keep-tnef", action="store_true")
    p.add_argument("--no-decode", default="", metavar="FORMAT,...")
    p.add_argument("--pending-max-bytes", default=None, metavar="SIZE")
    p.add_argument("--pending-max-count", type=int, default=None, metavar="N")
    a = p.parse_args(argv)
    options = {k: getattr(a, k) for k in ("attachments_only", "raw_names", "keep_crlf", "text_lf", "keep_tnef")
               if getattr(a, k)}
    if a.no_decode:
        options["no_decode"] = a.no_decode.split(",")
    if a.pending_max_bytes is not None:
        options["pending_max_bytes"] = a.pending_max_bytes
    if a.pending_max_count is not None:
        options["pending_max_count"] = a.pending_max_count
    client = None
    if a.scheduler:
        from distributed import Client
        client = Client(a.scheduler)
    try:
        entries = extract_archive(a.inputs, a.output, client, layout=a.layout,
                                  partition_bytes=a.partition_bytes, **options)
    except (TypeError, ValueError) as e:
        print(f"python3 -m dovra.dask: {e}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    out = sys.stdout
    out.write("[")
    for i, e in enumerate(entries):
        out.write((",\n  " if i else "\n  ") + json.dumps(e.as_json(), ensure_ascii=False))
    out.write("\n]\n" if entries else "]\n")
    return 1 if any(e.problem for e in entries) else 0


if __name__ == "__main__":
    sys.exit(main())
