#!/usr/bin/env python3
"""Steady-state CPU cost of recording: tev-audio recording both tracks (the 48 kHz mono
microphone and the 44.1 kHz stereo output's monitor) for N seconds, beside a baseline of
`parec | ffmpeg -c:a aac -f segment -segment_time 30` recording the same two sources, in the
same run. Needs the sound server of scripts/test-env:

    scripts/test-env bench/capture/capture_cpu.py build/release/tools/tev-audio/tev-audio [seconds]

Prints CPU seconds (user + system) per second recorded for each.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def cpu_seconds(usage):
    return usage.ru_utime + usage.ru_stime


def baseline_command(device, rate, channels, out_pattern, seconds):
    # Same output as the recorder: 48 kHz mono AAC at 64 kbit/s in 30-second segments.
    return (
        f"timeout -s INT {seconds} parec --device={device} --format=float32le --rate={rate} "
        f"--channels={channels} --latency-msec=10 | "
        f"ffmpeg -hide_banner -loglevel error -f f32le -ar {rate} -ac {channels} -i - "
        f"-ar 48000 -ac 1 -c:a aac -b:a 64k -f segment -segment_time 30 {out_pattern}"
    )


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    work = tempfile.mkdtemp(prefix="tev-capture-bench.")
    try:
        # Something plays on the output for the whole run, so its monitor carries sound.
        player = subprocess.Popen(
            f"sox -q -n -r 44100 -c 2 -t wav - synth {seconds + 15} sine 1000 vol 0.3 2>/dev/null"
            " | pacat --device=speaker --latency-msec=20",
            shell=True, start_new_session=True)
        time.sleep(1)
        os.makedirs(f"{work}/baseline")
        started = time.monotonic()
        tev = subprocess.Popen([tool, "record", f"{work}/tev", "--seconds", str(seconds)],
                               stdout=subprocess.DEVNULL)
        mic = subprocess.Popen(
            baseline_command("mic", 48000, 1, f"{work}/baseline/mic_%03d.m4a", seconds),
            shell=True)
        system = subprocess.Popen(
            baseline_command("speaker.monitor", 44100, 2, f"{work}/baseline/system_%03d.m4a",
                             seconds),
            shell=True)
        results = {}
        for name, process in (("tev", tev), ("mic", mic), ("system", system)):
            _, status, usage = os.wait4(process.pid, 0)
            results[name] = (status, cpu_seconds(usage))
        wall = time.monotonic() - started
        os.killpg(player.pid, 15)
        player.wait()
        tev_cpu = results["tev"][1]
        baseline_cpu = results["mic"][1] + results["system"][1]
        print(f"recorded {seconds} s (wall {wall:.1f} s), two tracks: mic 48 kHz mono, "
              f"system 44.1 kHz stereo")
        print(f"tev-audio:      {tev_cpu:.3f} CPU s = {tev_cpu / seconds:.5f} CPU s per s")
        print(f"parec | ffmpeg: {baseline_cpu:.3f} CPU s = {baseline_cpu / seconds:.5f} CPU s per s")
        segments = sorted(os.listdir(f"{work}/tev/mic")) if os.path.isdir(f"{work}/tev/mic") else []
        print(f"tev-audio mic segments: {segments}")
        return 0 if results["tev"][0] == 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
