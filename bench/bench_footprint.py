#!/usr/bin/env python3
"""The program's footprint as a user's desktop sees it.

Runs the real program on the desktop that bench_footprint.sh started
(DISPLAY, the PulseAudio microphone in SAYVEL_MIC_FIFO, a tray panel), in
a scratch HOME and settings folder, with a loopback stand-in for the Groq
service, and prints:

  - the time from starting the process to its "Listening..." line
    (several starts; each one ended with SIGTERM);
  - after 30 s idle: resident and anonymous memory (smaps_rollup), the
    mapped files that hold the most resident memory, threads, descriptors;
  - the CPU used over those 30 s idle;
  - resident memory after 10 dictations and then after each further 10, up
    to 110 (right Alt held with xdotool while the microphone delivers
    quiet noise, released, and the cleaned text reported on the console).

Figures only; nothing is asserted.

    bench_footprint.py PROGRAM
"""
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LISTENING = "  Listening... hold your hotkey and speak."
PASTED = "] Pasted "  # the log line of a delivered text
CLEANED = "Benchmark words."
RATE = int(os.environ.get("SAYVEL_MIC_RATE", "48000"))
RIGHT_ALT = "108"
STARTS = 5
IDLE_SECONDS = 30
FIRST_BLOCK = 10
LATER_BLOCKS = 10  # of 10 dictations each
HOLD_SECONDS = 1.0
TICKS = os.sysconf("SC_CLK_TCK")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Program:
    """The program as a child process, its console lines read by a thread."""

    def __init__(self, argv, env):
        self.lines = []
        self.cond = threading.Condition()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))
            self.cond.notify_all()

    def wait_line(self, match, start=0, timeout=30.0):
        """Index and time of the first line from `start` for which match() holds."""
        deadline = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    at, line = self.lines[i]
                    if line is None:
                        raise RuntimeError("the program ended:\n" + self.dump())
                    if match(line):
                        return i, at
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no such line in time:\n" + self.dump())
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.lines)

    def dump(self):
        return "\n".join(l for _, l in self.lines[-30:] if l is not None)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)


class Microphone:
    """Quiet noise into the PulseAudio pipe source, 100 ms at a time, in real
    time and without blocking (the source reads only while it records)."""

    def __init__(self, fifo):
        self.fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        self.stop_flag = threading.Event()
        rng = random.Random(1)
        chunk = bytearray()
        for _ in range(RATE // 10):
            chunk += rng.randint(-300, 300).to_bytes(2, "little", signed=True)
        self.chunk = bytes(chunk)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        start = time.monotonic()
        i = 0
        while not self.stop_flag.is_set():
            try:
                os.write(self.fd, self.chunk)
            except BlockingIOError:
                pass  # the source is not reading: drop it, as a live microphone would
            i += 1
            time.sleep(max(0.0, start + i * 0.1 - time.monotonic()))

    def close(self):
        self.stop_flag.set()
        self.thread.join()
        os.close(self.fd)


def kib_fields(path, names):
    out = {}
    with open(path) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in names:
                out[key] = int(rest.split()[0])
    return out


def memory(pid):
    """Resident and anonymous memory in kB (smaps_rollup)."""
    f = kib_fields(f"/proc/{pid}/smaps_rollup", {"Rss", "Anonymous"})
    return f["Rss"], f["Anonymous"]


def mapped_files(pid):
    """Resident kB per mapped file (smaps), largest first."""
    per_file = {}
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and ":" not in fields[0]:
                current = fields[5] if len(fields) > 5 and fields[5].startswith("/") else None
            elif fields[0] == "Rss:" and current:
                per_file[current] = per_file.get(current, 0) + int(fields[1])
    return sorted(per_file.items(), key=lambda kv: -kv[1])


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime of every thread, dead ones too


def threads(pid):
    return kib_fields(f"/proc/{pid}/status", {"Threads"})["Threads"]


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def mb(kib):
    return f"{kib / 1024:.1f} MB"


def dictate(program, n):
    """One dictation: hold right Alt, let go, wait for the pasted text."""
    start = program.count()
    subprocess.run(["xdotool", "keydown", RIGHT_ALT], check=True)
    time.sleep(HOLD_SECONDS)
    subprocess.run(["xdotool", "keyup", RIGHT_ALT], check=True)
    try:
        program.wait_line(lambda l: PASTED in l, start, timeout=20)
    except RuntimeError as e:
        raise RuntimeError(f"dictation {n}: {e}")


def settle(pid, idle_threads):
    """Waits (a few seconds at most) for the threads of the last dictation
    (the cue players, the delayed release) to end."""
    deadline = time.monotonic() + 5
    while threads(pid) > idle_threads and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.2)


def main():
    program_path = sys.argv[1]
    work = tempfile.mkdtemp(prefix="sayvel-bench-footprint.")
    home = os.path.join(work, "home")
    project = os.path.join(work, "project")
    service_dir = os.path.join(work, "service")
    for d in (home, project, service_dir):
        os.makedirs(d)
    os.symlink(os.path.join(ROOT, "icons"), os.path.join(project, "icons"))
    with open(os.path.join(project, "config.json"), "w") as f:
        f.write('{"groq_api_key": "gsk_bench", "onboarding_completed": true}\n')

    port_file = os.path.join(work, "port")
    service = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "tests/desktop/helpers/loopback_groq.py"), port_file,
         service_dir, "benchmark words", CLEANED])
    mic = None
    program = None
    try:
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            base = "http://127.0.0.1:" + f.read().strip()

        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "SAYVEL_PROJECT_DIR": project,
            "GROQ_BASE_URL": base,
        })
        argv = [program_path]
        print(f"program: {program_path}")

        # Start-up time, over a few starts.
        times = []
        for _ in range(STARTS):
            p = Program(argv, env)
            try:
                _, at = p.wait_line(lambda l: l == LISTENING)
                times.append((at - p.started) * 1000)
            finally:
                p.stop()
        print(f"start to \"Listening...\": median {statistics.median(times):.0f} ms, "
              f"min {min(times):.0f} ms, max {max(times):.0f} ms ({STARTS} starts)")

        # Idle.
        mic = Microphone(os.environ["SAYVEL_MIC_FIFO"])
        program = Program(argv, env)
        program.wait_line(lambda l: l == LISTENING)
        pid = program.proc.pid
        time.sleep(1)
        ticks0, t0 = cpu_ticks(pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        ticks1, t1 = cpu_ticks(pid), time.monotonic()
        rss, anon = memory(pid)
        idle_threads = threads(pid)
        used = (ticks1 - ticks0) / TICKS
        print(f"idle CPU over {t1 - t0:.0f} s: {100 * used / (t1 - t0):.3f} % of a core "
              f"({(ticks1 - ticks0) * 1000 // TICKS} ms)")
        print(f"after {IDLE_SECONDS} s idle: resident {mb(rss)}, anonymous {mb(anon)}, "
              f"threads {threads(pid)}, descriptors {descriptors(pid)}")
        files = mapped_files(pid)
        libs = [f for f in files if ".so" in os.path.basename(f[0])]
        print(f"mapped files: {len(files)} ({len(libs)} shared libraries, "
              f"{mb(sum(k for _, k in files))} resident); the largest:")
        for name, kib in files[:12]:
            print(f"  {kib / 1024:6.1f} MB  {name}")

        # Dictations.
        done = 0
        after_first = None
        for block in [FIRST_BLOCK] + [10] * LATER_BLOCKS:
            for _ in range(block):
                done += 1
                dictate(program, done)
            settle(pid, idle_threads)
            rss, anon = memory(pid)
            print(f"after {done:3d} dictations: resident {mb(rss)}, anonymous {mb(anon)}, "
                  f"threads {threads(pid)}, descriptors {descriptors(pid)}", flush=True)
            if after_first is None:
                after_first = rss, anon
        print(f"from dictation {FIRST_BLOCK} to {done}: resident "
              f"{(rss - after_first[0]) / 1024:+.1f} MB, anonymous "
              f"{(anon - after_first[1]) / 1024:+.1f} MB")
    finally:
        if program:
            program.stop()
        if mic:
            mic.close()
        service.terminate()
        service.wait()
        subprocess.run(["rm", "-rf", work])

if __name__ == "__main__":
    main()
