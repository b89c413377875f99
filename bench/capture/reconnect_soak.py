#!/usr/bin/env python3
"""A long two-track recording with live transcription through tev-audio while the sound server
is restarted, against the sound server of scripts/test-env:

    scripts/test-env bench/capture/reconnect_soak.py TEV_AUDIO [seconds] [restarts]
        [--max-growth KIB_PER_MIN] [--memory-log FILE] [--wrap COMMAND]

Defaults: 1800 seconds, 2 restarts spread evenly over the run. Something speaks into the output
the whole time (so the system track and live transcription have work) and the microphone plays
the test-env tone. Prints per track the longest gap between segments against the longest
restart plus 1 s, the live-transcription events, the peak memory (VmHWM) and the resident memory
over the last two thirds of the run (a least-squares slope over samples every 5 s, and the first
and last samples).

Exits 1 when a gap is too long, a track is missing after a restart, or the resident memory grows
faster than --max-growth (default 100 KiB/min) over the last two thirds of the recording: a leak
of 2 KiB a second shows there, while the saw-tooth of the speech decoders' freed memory (a few
MiB, handed back every 30 s) moves a 20-minute slope by a few tens of KiB/min.
--memory-log writes every sample ("seconds KiB") to FILE. --wrap runs the tool under a profiler,
e.g. --wrap "heaptrack -o /tmp/soak"; memory is then read from the tool's own process.
"""
import argparse
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def slope_per_minute(samples):
    """Least-squares slope of (seconds, KiB) pairs, in KiB per minute."""
    n = len(samples)
    if n < 2:
        return 0.0
    mean_t = sum(t for t, _ in samples) / n
    mean_v = sum(v for _, v in samples) / n
    var = sum((t - mean_t) ** 2 for t, _ in samples)
    if var == 0:
        return 0.0
    cov = sum((t - mean_t) * (v - mean_v) for t, v in samples)
    return cov / var * 60.0


def tool_pid(launched, tool):
    """The tool's own process: the launched one, or the first descendant running the tool's
    binary when a wrapper started it."""
    binary = os.path.realpath(tool)
    pending = [launched]
    while pending:
        pid = pending.pop(0)
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == binary:
                return pid
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                pending.extend(int(child) for child in children.read().split())
        except OSError:
            continue
    return None


def speech_player(work):
    """Loops a spoken paragraph into the output, reconnecting after each server restart."""
    wav = f"{work}/speech.wav"
    subprocess.run(
        ["espeak-ng", "-v", "en-us", "-s", "150", "-w", wav,
         "Good morning everyone. Let us review the budget for the next quarter. "
         "The design team will share the new prototype on Thursday. "
         "Please send your comments before the end of the week."],
        check=True)
    return subprocess.Popen(
        f"while :; do paplay --device=speaker {wav} >/dev/null 2>&1 || sleep 0.05; "
        "sleep 0.5; done",
        shell=True, start_new_session=True)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("tool")
    parser.add_argument("seconds", type=int, nargs="?", default=1800)
    parser.add_argument("restarts", type=int, nargs="?", default=2)
    parser.add_argument("--max-growth", type=float, default=100.0)
    parser.add_argument("--memory-log")
    parser.add_argument("--wrap", default="")
    args = parser.parse_args()
    tool, seconds, restarts = args.tool, args.seconds, args.restarts
    control = os.environ.get("TEV_TEST_PULSE_CTL")
    if not control:
        print("run inside scripts/test-env", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="tev-reconnect-soak.")
    player = None
    try:
        player = speech_player(work)
        time.sleep(1)
        session = f"{work}/session"
        log = open(f"{work}/tool.log", "w")
        started = time.monotonic()
        started_wall = time.time()
        tev = subprocess.Popen(shlex.split(args.wrap) +
                               [tool, "record", session, "--seconds", str(seconds), "--live"],
                               stdout=log, stderr=subprocess.STDOUT)
        pid = None
        restart_at = [seconds * (i + 1) / (restarts + 1) for i in range(restarts)]
        restart_seconds = []
        memory = []  # (seconds since start, VmRSS KiB)
        parts = []  # (anonymous, file, shared) KiB of each sample
        peak = 0
        next_sample = 0.0
        while tev.poll() is None:
            now = time.monotonic() - started
            if restart_at and now >= restart_at[0]:
                restart_at.pop(0)
                began = time.monotonic()
                subprocess.run([control, "restart"], check=True)
                restart_seconds.append(time.monotonic() - began)
                print(f"restart at {now:.1f} s took {restart_seconds[-1]:.2f} s", flush=True)
            if pid is None:
                pid = tool_pid(tev.pid, tool)
            if now >= next_sample and pid is not None:
                next_sample += 5.0
                rss = status_kib(pid, "VmRSS")
                hwm = status_kib(pid, "VmHWM")
                if rss is not None:
                    memory.append((now, rss))
                    parts.append((status_kib(pid, "RssAnon"), status_kib(pid, "RssFile"),
                                  status_kib(pid, "RssShmem")))
                if hwm is not None:
                    peak = max(peak, hwm)
            time.sleep(0.2)
        log.close()
        if tev.returncode != 0:
            print(f"tev-audio ended with {tev.returncode}", file=sys.stderr)
            return 1

        events = []
        with open(f"{work}/tool.log") as out:
            for line in out:
                if line.startswith("event "):
                    events.append(json.loads(line[6:]))
        elapsed = None
        with open(f"{work}/tool.log") as out:
            for line in out:
                if line.startswith("elapsed "):
                    elapsed = float(line.split()[1])

        tracks = {}
        with open(f"{session}/segments.jsonl") as manifest:
            for line in manifest:
                record = json.loads(line)
                tracks.setdefault(record["track"], []).append(record)
        allowed = max(restart_seconds, default=0.0) + 1.0
        failed = False
        print(f"recorded {elapsed:.1f} s; restarts {', '.join(f'{s:.2f}' for s in restart_seconds)} s")
        for name in ("mic", "system"):
            segments = sorted(tracks.get(name, []), key=lambda r: (r["offset_ms"], r["index"]))
            if not segments:
                print(f"{name}: no segments")
                failed = True
                continue
            gaps = [(b["offset_ms"] - a["offset_ms"] - a["duration_ms"]) / 1000.0
                    for a, b in zip(segments, segments[1:])]
            longest = max(gaps, default=0.0)
            covered = sum(r["duration_ms"] for r in segments) / 1000.0
            end = (segments[-1]["offset_ms"] + segments[-1]["duration_ms"]) / 1000.0
            ok = longest <= allowed and end >= elapsed - 1.0
            failed = failed or not ok
            print(f"{name}: {len(segments)} segments, {covered:.1f} s covered, longest gap "
                  f"{longest:.2f} s (allowed {allowed:.2f}), ends at {end:.1f} s "
                  f"{'ok' if ok else 'TOO LONG'}")
        kinds = {}
        for event in events:
            key = f"{event.get('type')}/{event.get('code', '')}"
            kinds[key] = kinds.get(key, 0) + 1
        print("events: " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())))
        finals = [e for e in events if e.get("type") == "transcript" and e.get("final")]
        print(f"live transcription: {len(finals)} final segments, e.g. "
              f"{finals[-1]['text']!r}" if finals else "live transcription: no final segments")
        # How long after its audio each final came: a decoder that falls behind shows here first.
        for name in ("mic", "system"):
            lags = [(e["ts"] / 1000.0 - started_wall - e["end_ms"] / 1000.0, e["end_ms"])
                    for e in finals if e.get("track") == name and "ts" in e]
            if lags:
                late = [lag for lag, end in lags if end >= seconds * 1000 * 2 / 3]
                print(f"live transcription {name}: finals {max(lag for lag, _ in lags):.1f} s late "
                      f"at most, {max(late, default=0.0):.1f} s in the last third")

        if args.memory_log:
            with open(args.memory_log, "w") as out:
                out.writelines(f"{t:.1f} {v} {' '.join(map(str, p))}\n"
                               for (t, v), p in zip(memory, parts))
        # The last two thirds of the recording itself: what follows the stop (the live tracks'
        # last results, the release of their engines) is not part of the steady state.
        tail = [(t, v) for t, v in memory if seconds / 3 <= t <= seconds]
        print(f"peak memory (VmHWM): {peak / 1024:.1f} MiB")
        if len(tail) < 2:
            print("resident memory: too few samples")
            failed = True
        else:
            slope = slope_per_minute(tail)
            grows = slope > args.max_growth
            failed = failed or grows
            print(f"resident memory over the last {(seconds - seconds / 3) / 60:.0f} min: "
                  f"{tail[0][1] / 1024:.1f} MiB at {tail[0][0]:.0f} s, "
                  f"{tail[-1][1] / 1024:.1f} MiB at {tail[-1][0]:.0f} s, "
                  f"max {max(v for _, v in tail) / 1024:.1f} MiB, "
                  f"slope {slope:.1f} KiB/min over {len(tail)} samples "
                  f"(allowed {args.max_growth:.0f}) {'GROWS' if grows else 'ok'}")
        return 1 if failed else 0
    finally:
        if player:
            os.killpg(player.pid, signal.SIGTERM)
            player.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
