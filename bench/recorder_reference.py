"""The recorder's resampling against scipy.signal.resample_poly (default
Kaiser window, beta 5): speed on the same 60 s of samples, and quality on
the same signals, both measured here with the same code.

Usage: recorder_reference.py DIR   (DIR as written by bench_recorder --dump)
"""
import math
import pathlib
import sys
import time

import numpy as np
from scipy.signal import resample_poly

TARGET = 16000
REPEATS = 7


def timing(directory):
    mine = {}
    for line in (directory / "mine.txt").read_text().splitlines():
        if line.startswith("TIMING "):
            _, rate, best, median = line.split()
            mine[int(rate)] = (float(best), float(median))
    return mine


def passband_db(y):
    a, b = 1600, len(y) - 1600
    k = np.arange(a, b)
    want = 0.5 * np.sin(2 * np.pi * 1000 * k / TARGET)
    return 10 * np.log10(((y[a:b] - want) ** 2).sum() / (want**2).sum())


def rejection_db(y, alias):
    a, b = 1600, len(y) - 1600
    w = 2 * np.pi * alias * np.arange(a, b) / TARGET
    amp = 2 * np.hypot((y[a:b] * np.cos(w)).sum(), (y[a:b] * np.sin(w)).sum()) / (b - a)
    return -20 * np.log10(amp / 0.5)


def main():
    directory = pathlib.Path(sys.argv[1])
    mine = timing(directory)
    print("speed: 60 s to 16000 Hz; ours is the whole stop (join, resample, PCM, WAV),")
    print("       the reference is resample_poly alone")
    print("  rate   ours best/median ms   resample_poly best/median ms   ratio (best)   ratio (median)")
    for rate in (48000, 44100):
        x = np.fromfile(directory / f"input_{rate}.f32", dtype=np.float32)
        g = math.gcd(TARGET, rate)
        times = []
        for _ in range(REPEATS):
            t = time.perf_counter()
            resample_poly(x, TARGET // g, rate // g)
            times.append((time.perf_counter() - t) * 1e3)
        times.sort()
        best, median = mine[rate]
        print(f"  {rate:5d}  {best:8.2f} / {median:8.2f}     {times[0]:8.2f} / {times[len(times) // 2]:8.2f}"
              f"                 {times[0] / best:5.2f}x         {times[len(times) // 2] / median:5.2f}x")

    print("quality: passband error on 1 kHz (dB, lower is better), rejection (dB, higher is better)")
    print("  rate   ours pass   ref pass   ours reject   ref reject")
    for rate in (48000, 44100, 22050, 24000, 8000):
        g = math.gcd(TARGET, rate)
        up, down = TARGET // g, rate // g
        stop_freq, alias = (3000, 5000) if rate == 8000 else (10000, 6000)
        n = np.arange(2 * rate)
        ref_pass = resample_poly((0.5 * np.sin(2 * np.pi * 1000 * n / rate)).astype(np.float32), up, down)
        ref_stop = resample_poly((0.5 * np.sin(2 * np.pi * stop_freq * n / rate)).astype(np.float32), up, down)
        my_pass = np.fromfile(directory / f"mine_{rate}_pass.f32", dtype=np.float32).astype(np.float64)
        my_stop = np.fromfile(directory / f"mine_{rate}_stop.f32", dtype=np.float32).astype(np.float64)
        assert len(my_pass) == len(ref_pass), (rate, len(my_pass), len(ref_pass))
        print(f"  {rate:5d}  {passband_db(my_pass):9.2f}  {passband_db(ref_pass):9.2f}"
              f"  {rejection_db(my_stop, alias):12.2f}  {rejection_db(ref_stop, alias):11.2f}")


if __name__ == "__main__":
    main()
