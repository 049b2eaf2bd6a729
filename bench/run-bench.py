#!/usr/bin/env python3
"""The load benchmark: plexa on 1, 2, 4, 8 and all cores (chosen with
taskset, the reader left to its default) against tinyobjloader's LoadObj on
every generated model, each load the first one in a fresh process, the
median of several runs.

  python3 bench/run-bench.py [--build build-bench] [--runs 5] [--models a.obj,...]
                             [--more-readers] [--instructions] [--no-viewer]

Needs the models of scripts/gen-bench-models.py (written when missing) and
the plexa-load program of bench/ (cmake --build BUILD --target plexa-load).
Prints one Markdown table per model with the ratios the targets are stated
in: the time on one core over the time (the scaling), tinyobjloader's time
over the time, and the peak memory over the mesh plus the file.
--more-readers adds the plain line-by-line reader and assimp (slow);
--instructions adds, beside each plexa row's time, the instructions of one
load on that row's number of threads, counted by callgrind (perf's counters
are often missing in virtual machines), which move less than the times. A
model with 'vn' lines is read with -n too. Then the viewer's time to its
first frame and mean frame time on the 1M-triangle model and on the 10M-point
coloured cloud under Xvfb, against the bare GL calls of that frame
(--no-viewer skips this).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The tests' X server: scripts/start-xvfb.sh picks a free display number.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import XServer  # noqa: E402
MODELS = ["tri-1m.obj", "tri-4m.obj", "tri-16m.obj", "quad-1m.obj", "tri-1m-novt.obj", "tri-1m-vn.obj",
          "cloud-10m.obj"]
# The coloured cloud's time per byte is held against the 4M-triangle model's.
CLOUD, CLOUD_BASE = "cloud-10m.obj", "tri-4m.obj"


def load(program, reader, model, cpus):
    """One load in a fresh process on the cpus given: seconds, peak KiB, mesh bytes, corners."""
    command = [program, reader, model, "0"]
    if cpus is not None:
        command = ["taskset", "-c", ",".join(str(c) for c in cpus)] + command
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    # The last line: the reader's own messages (ignored vn lines) come first.
    seconds, peak_kib, mesh_bytes, corners = out.splitlines()[-1].split()
    return float(seconds), int(peak_kib), int(mesh_bytes), int(corners)


def instructions(program, reader, model, threads):
    """Instructions of one plexa load on this many threads, the whole process and all its
    threads, by callgrind (which runs them one at a time)."""
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program, reader, model,
               str(threads)]
    err = subprocess.run(command, check=True, capture_output=True, text=True).stderr
    match = re.search(r"Collected\s*:\s*(\d+)", err)
    return int(match.group(1)) if match else None


def count_instructions(program, cells, parallel):
    """Callgrind's counts of (reader, model, threads) cells, a few at a time: it is slow, and
    its counts do not depend on what else runs."""
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        return list(pool.map(lambda c: instructions(program, *c), cells))


def bench_model(args, program, model, readers):
    """One model's table: every reader's median of args.runs loads, the readers taking turns.
    Returns each row's seconds per byte."""
    name = os.path.basename(model)
    size = os.path.getsize(model)
    with open(model, "rb") as f:  # into the page cache, like any file just written
        while f.read(1 << 24):
            pass
    # Round after round of every reader, so that a busy spell of the
    # machine falls on all of them alike.
    runs = [[] for _ in readers]
    for _ in range(args.runs):
        for k, (_, reader, cpus) in enumerate(readers):
            runs[k].append(load(program, reader, model, cpus))
    rows = []
    for (label, reader, cpus), results in zip(readers, runs):
        seconds = statistics.median(r[0] for r in results)
        fastest = min(r[0] for r in results)
        peak = statistics.median(r[1] for r in results) * 1024
        rows.append((label, reader, seconds, peak, results[0][2], results[0][3], fastest, len(cpus or [])))
    counts = [None] * len(rows)
    if args.instructions:
        mine = [k for k, r in enumerate(rows) if r[1].startswith("plexa")]
        found = count_instructions(program, [(rows[k][1], model, rows[k][7]) for k in mine], 3)
        for k, n in zip(mine, found):
            counts[k] = n
    tiny = next(r[2] for r in rows if r[1] == "tinyobj")
    print("%s (%.1f MB, %d corners; load average %.1f)\n" % (name, size / 1e6, rows[0][5], os.getloadavg()[0]))
    print("| reader | time | instructions | MB/s | one core / time | tinyobjloader / time | peak memory "
          "| peak / (mesh + file) | fastest run |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (label, reader, seconds, peak, mesh, _, fastest, _), count in zip(rows, counts):
        mine = reader.startswith("plexa")
        one = next(r[2] for r in rows if r[1] == reader)  # the reader's own one-core row
        print("| %s | %.3f s | %s | %.0f | %s | %.1f | %.0f MB | %s | %.3f s |"
              % (label, seconds, "%.0f M" % (count / 1e6) if count else "", size / 1e6 / seconds,
                 "%.2f" % (one / seconds) if mine else "", tiny / seconds, peak / 1e6,
                 "%.2f" % (peak / (mesh + size)) if mine else "", fastest))
    note = "plexa's mesh %.0f MB; file %.0f MB" % (rows[0][4] / 1e6, size / 1e6)
    with_n = {r[7]: r[2] for r in rows if r[1] == "plexa-n"}
    if with_n:
        note += "; -n over without, per core count: " + ", ".join(
            "%d: %.2f" % (r[7], with_n[r[7]] / r[2]) for r in rows if r[1] == "plexa" and r[7] in with_n)
    if args.instructions:
        note += "; instructions by callgrind, the whole process, all threads"
    print("\n" + note + "\n")
    sys.stdout.flush()
    return {r[0]: r[2] / size for r in rows}


def frames(program, model, display, shim, count):
    """Seconds from start to the first finished frame, and the mean of the next count frames."""
    env = dict(os.environ, DISPLAY=display, LD_PRELOAD=shim, PLEXA_BENCH_FRAMES=str(count),
               PLEXA_BENCH_T0=str(time.monotonic_ns()))
    out = subprocess.run([program, model], env=env, check=True, capture_output=True, text=True, timeout=600).stdout
    words = out.split()
    return float(words[words.index("first-frame") + 1]), float(words[words.index("mean-frame") + 1])


# The frames timed: faces, and points in vertex colours. A model the
# generator does not write is left out.
FRAME_MODELS = [MODELS[0], CLOUD]


def viewer_table(build, model, runs):
    viewer = os.path.join(build, "plexa")
    bare = os.path.join(build, "plexa-frame-bare")
    shim = os.path.join(build, "libplexa-frame-shim.so")
    missing = [p for p in (viewer, bare, shim) if not os.path.exists(p)]
    if missing or not shutil.which("Xvfb"):
        print("Viewer frames: skipped (%s missing)\n" % (", ".join(missing) or "Xvfb"))
        return
    with XServer() as x:
        rows = []
        for label, program in (("viewer (plexa)", viewer), ("bare GL calls of its frame", bare)):
            results = [frames(program, model, x.display, shim, 5) for _ in range(runs)]
            rows.append((label, statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)))
    print("Viewer on %s under Xvfb (Mesa, software rendering), median of %d runs of 1 + 5 frames\n"
          % (os.path.basename(model), runs))
    print("| program | start to first frame | mean frame time | frame time / bare |")
    print("|---|---:|---:|---:|")
    for label, first, mean in rows:
        print("| %s | %.3f s | %.3f s | %.2f |" % (label, first, mean, mean / rows[1][2]))
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--data", default=os.path.join(HERE, "data"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--models", default=",".join(MODELS))
    parser.add_argument("--more-readers", action="store_true")
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--no-viewer", action="store_true")
    args = parser.parse_args()

    program = os.path.join(args.build, "plexa-load")
    if not os.path.exists(program):
        sys.exit("run-bench: %s is missing; build it with cmake --build %s --target plexa-load" % (program, args.build))
    if not shutil.which("taskset"):
        sys.exit("run-bench: taskset is missing (util-linux)")
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "gen-bench-models.py"), args.data], check=True,
                   stdout=subprocess.DEVNULL)
    allowed = sorted(os.sched_getaffinity(0))
    cores = len(allowed)
    counts = [c for c in (1, 2, 4, 8) if c < cores] + [cores]
    def plexa_rows(reader, label):
        return [("%s, %d core%s" % (label, k, "" if k == 1 else "s"), reader, allowed[:k]) for k in counts]

    print("Machine: %d cores; load average at start %.1f; median of %d fresh processes per cell, "
          "the readers taking turns.\n" % (cores, os.getloadavg()[0], args.runs))
    per_byte = {}  # model: {row label: seconds per byte}
    for name in args.models.split(","):
        # plexa with its default number of threads, on the first k cores allowed; a model
        # with 'vn' lines also read with -n (its own normals drawn).
        readers = plexa_rows("plexa", "plexa")
        if "-vn" in name:
            readers += plexa_rows("plexa-n", "plexa -n")
        readers.append(("tinyobjloader LoadObj", "tinyobj", None))
        if args.more_readers:
            readers += [("line by line (reference)", "reference", allowed[:1]), ("assimp ReadFile", "assimp", None)]
        per_byte[name] = bench_model(args, program, os.path.join(args.data, name), readers)
    if CLOUD in per_byte and CLOUD_BASE in per_byte:
        print("Time per byte of %s over that of %s (same run): %s\n" % (
            CLOUD, CLOUD_BASE, "; ".join("%s %.2f" % (label, per_byte[CLOUD][label] / per_byte[CLOUD_BASE][label])
                                         for label in per_byte[CLOUD] if label.startswith("plexa"))))
    if not args.no_viewer:
        for name in FRAME_MODELS:
            model = os.path.join(args.data, name)
            if os.path.exists(model):
                viewer_table(args.build, model, min(args.runs, 3))
    print("Load average at the end %.1f." % os.getloadavg()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
