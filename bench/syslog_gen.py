#!/usr/bin/env python3
"""Writes a synthetic syslog-style file for the sniffer benchmark.

Usage: syslog_gen.py OUTPUT [LINES]   (LINES defaults to 10,000,000)

Lines look like "2026-11-06T10:15:01Z INFO gateway_core Healthcheck 200 OK",
about 65 bytes on average, with mixed levels (mostly INFO, some DEBUG, WARN and
ERROR, a few near-miss spellings such as "Warn" or "error") and about 1 % of
malformed lines: too few spaces, tabs instead of spaces, double spaces, empty
lines. The output is the same for the same arguments (fixed seed).
"""
import random
import sys

LEVELS = ["INFO"] * 70 + ["DEBUG"] * 14 + ["WARN"] * 9 + ["ERROR"] * 5 + [
    "Warn", "error"]
COMPONENTS = ["gateway_core", "cache_node", "auth_enclave", "scheduler", "ingest_worker",
              "kafka_bridge", "postgres_cdc", "s3_uploader", "query_planner", "kernel"]
MESSAGES = [
    "Healthcheck 200 OK",
    "Eviction rate high on shard 7",
    "Decryption key expired",
    "Flushed batch of 512 mutations",
    "Connection reset by peer, retrying",
    "Checkpoint at lsn 0/16B3748",
    "Slow query: 1532 ms on orders",
    "User session refreshed",
    "Disk usage at 81 percent on /data",
    "Replication lag 120 ms",
]
MALFORMED = [
    "",
    "kernel: oom-killer invoked",
    "2026-11-06T10:15:03Z ERROR auth_enclave",
    "2026-11-06T10:15:04Z\tWARN\tcache_node\tEviction rate high",
    "2026-11-06T10:15:05Z  ERROR auth_enclave Decryption key expired",
    "--- log rotated ---",
]


def main() -> None:
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 10_000_000
    rng = random.Random(20261106)
    choice, randrange = rng.choice, rng.randrange
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        batch = []
        for i in range(count):
            if randrange(100) == 0:
                line = choice(MALFORMED)
            else:
                s = i % 86400
                line = (f"2026-11-06T{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}Z "
                        f"{choice(LEVELS)} {choice(COMPONENTS)} {choice(MESSAGES)}")
            batch.append(line)
            if len(batch) == 100_000:
                out.write("\n".join(batch))
                out.write("\n")
                batch.clear()
        if batch:
            out.write("\n".join(batch))
            out.write("\n")


if __name__ == "__main__":
    main()
