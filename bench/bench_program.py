#!/usr/bin/env python3
"""Release to text through the whole program, as a user meets it.

Runs the real program on the desktop that bench_program.sh started (DISPLAY,
the PulseAudio microphone in SAYVEL_MIC_FIFO), in a scratch HOME and
settings folder, against the HTTPS service of `bench_network --serve` (150 ms
to transcribe, 200 ms to clean up) behind its link proxy (40 ms each way, a
5 or 1 Mbit/s uplink). Right Alt is held with xdotool while the microphone
hears speech (espeak-ng) up to 0.3 s before the release and quiet noise
after it; the text is pasted into a GTK window of another process, whose
every change of its field is a line on its standard output.

For each configuration, link and hold it prints the median of the
dictations (one program start per configuration and link; the first
dictation of the cold process counts) from the key-up to the field's
change, the upload's bytes, and the figure beside two limits:
  - with the wait: 0.4 s (the double-tap wait) + 2 round trips + the
    service's 350 ms + the upload of the body this configuration sent;
  - absolute: 2 round trips + 350 ms + the upload of the smallest body any
    configuration sent for that hold and link.

    bench_program.py PROGRAM BENCH_NETWORK TEXT_WINDOW

Environment: BENCH_PROGRAM_HOLDS ("3 15 59"), BENCH_PROGRAM_REPS (5),
BENCH_PROGRAM_LINKS ("5 1"), BENCH_PROGRAM_CONFIGS (names from CONFIGS,
default all), BENCH_PROGRAM_BEFORE (another build of the program, measured
with the defaults as "before"). Only 127.0.0.1 is ever connected to.
Figures only; nothing is asserted.
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LISTENING = "  Listening... hold your hotkey and speak."
CLEANED = "Send the report by Friday, please."
RIGHT_ALT = "108"
RATE = int(os.environ.get("SAYVEL_MIC_RATE", "48000"))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ONE_WAY_MS = 40
SERVICE_MS = 350
WAIT_MS = 400
QUIET_BEFORE_RELEASE = 0.3

# name -> settings over the defaults
CONFIGS = {
    "defaults": {},
    "upload_format opus": {"upload_format": "opus"},
    "early_upload": {"early_upload": True},
    "opus + early": {"upload_format": "opus", "early_upload": True},
    "stream_upload": {"stream_upload": True},
    "opus + early + stream": {"upload_format": "opus", "early_upload": True,
                              "stream_upload": True},
}


class Lines:
    """A child's standard output, each line with the time it was read."""

    def __init__(self, argv, env=None, stdin=subprocess.DEVNULL):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))
            self.cond.notify_all()

    def count(self):
        with self.cond:
            return len(self.lines)

    def wait(self, match, start=0, timeout=60.0):
        """Time and text of the first line from index `start` that matches."""
        deadline = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    at, line = self.lines[i]
                    if line is None:
                        raise RuntimeError("ended: " + self.tail())
                    if match(line):
                        return at, line
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no such line in time: " + self.tail())
                self.cond.wait(left)

    def since(self, start):
        with self.cond:
            return [l for _, l in self.lines[start:] if l is not None]

    def tail(self):
        with self.cond:
            return " | ".join(l for _, l in self.lines[-12:] if l is not None)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Microphone:
    """Speech while `speaking` is set, quiet noise otherwise, 20 ms at a
    time in real time, without blocking (the source reads only while it
    records, as a live microphone's buffers are lost then)."""

    def __init__(self, fifo, speech):
        self.fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        self.speech = speech
        self.speaking = threading.Event()
        self.stop_flag = threading.Event()
        rng = random.Random(1)
        self.chunk = RATE // 50 * 2
        self.quiet = b"".join(rng.randint(-60, 60).to_bytes(2, "little", signed=True)
                              for _ in range(RATE // 50))
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        start = time.monotonic()
        i = at = 0
        while not self.stop_flag.is_set():
            if self.speaking.is_set():
                if at + self.chunk > len(self.speech):
                    at = 0
                data = self.speech[at:at + self.chunk]
                at += self.chunk
            else:
                data = self.quiet
            try:
                os.write(self.fd, data)
            except BlockingIOError:
                pass
            i += 1
            time.sleep(max(0.0, start + i * 0.02 - time.monotonic()))

    def close(self):
        self.stop_flag.set()
        self.thread.join()
        os.close(self.fd)


def speech_bytes(work):
    wav = os.path.join(work, "speech.wav")
    raw = os.path.join(work, "speech.raw")
    subprocess.run(["espeak-ng", "-s", "150", "-w", wav,
                    "Send the report by Friday please, and copy the whole team on it. "
                    "The numbers for the third quarter are in the shared folder."],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed",
                    "-t", "raw", raw], check=True)
    with open(raw, "rb") as f:
        return f.read()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def dictate(window, service, mic, hold, program=None):
    """One dictation: (release to text in ms, bytes of the transcription upload).
    With BENCH_PROGRAM_VERBOSE set, the program's lines and the service's
    requests are shown with their times from the release."""
    requests_from = service.count()
    text_from = window.count()
    lines_from = program.count() if program else 0
    xdotool("keydown", RIGHT_ALT)
    mic.speaking.set()
    time.sleep(max(0.0, hold - QUIET_BEFORE_RELEASE))
    mic.speaking.clear()
    time.sleep(min(hold, QUIET_BEFORE_RELEASE))
    # Taken as xdotool starts: the key-up goes out some milliseconds later,
    # so the figure errs on the slow side.
    released = time.monotonic()
    xdotool("keyup", RIGHT_ALT)
    at, _ = window.wait(lambda l: l.startswith("TEXT ") and l.endswith(CLEANED), text_from,
                        timeout=120)
    uploads = [int(l.split()[2]) for l in service.since(requests_from)
               if l.startswith("REQUEST ") and "/audio/transcriptions" in l]
    if program and os.environ.get("BENCH_PROGRAM_VERBOSE"):
        time.sleep(0.3)
        timed = [(t, "program: " + l) for t, l in program.lines[lines_from:] if l]
        timed += [(t, "service: " + l) for t, l in service.lines[requests_from:] if l]
        for t, l in sorted(timed):
            print(f"    {(t - released) * 1000:+8.0f} ms  {l}", file=sys.stderr)
        print(f"    {(at - released) * 1000:+8.0f} ms  window: text", file=sys.stderr)
    # The early upload's and the whole recording's, when both were sent:
    # the last is the one the text came from.
    return (at - released) * 1000, (uploads[-1] if uploads else 0)


def program_env(settings, link_port, cert, work):
    home = os.path.join(work, "home")
    project = os.path.join(work, "project")
    subprocess.run(["rm", "-rf", home, project])
    os.makedirs(home)
    os.makedirs(project)
    os.symlink(os.path.join(ROOT, "icons"), os.path.join(project, "icons"))
    config = {"groq_api_key": "gsk_bench", "onboarding_completed": True, "sound_on": False,
              "history_enabled": False}
    config.update(settings)
    with open(os.path.join(project, "config.json"), "w") as f:
        json.dump(config, f)
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "SAYVEL_PROJECT_DIR": project,
        "GROQ_BASE_URL": f"https://127.0.0.1:{link_port}",
        "SSL_CERT_FILE": cert,
    })
    env.pop("CURL_CA_BUNDLE", None)
    env.pop("SSL_CERT_DIR", None)
    return env


def main():
    program_path, bench_network, text_window = sys.argv[1:4]
    holds = [float(h) for h in os.environ.get("BENCH_PROGRAM_HOLDS", "3 15 59").split()]
    reps = max(1, int(os.environ.get("BENCH_PROGRAM_REPS", "5")))
    links = [int(l) for l in os.environ.get("BENCH_PROGRAM_LINKS", "5 1").split()]
    names = [n.strip() for n in os.environ.get("BENCH_PROGRAM_CONFIGS", "").split(",")
             if n.strip()] or list(CONFIGS)
    runs = []  # (label, program, settings)
    before = os.environ.get("BENCH_PROGRAM_BEFORE")
    if before:
        runs.append(("before: defaults", before, {}))
    runs += [(n, program_path, CONFIGS[n]) for n in names]

    work = tempfile.mkdtemp(prefix="sayvel-bench-program.")
    service = Lines([bench_network, "--serve"], stdin=subprocess.PIPE)
    mic = window = None
    try:
        service.wait(lambda l: l == "READY", timeout=60)
        cert = None
        link_ports = {}
        for line in service.since(0):
            if line.startswith("CERT "):
                cert = line[5:]
            elif line.startswith("LINK "):
                _, mbit, port = line.split()
                link_ports[int(mbit)] = int(port)
        mic = Microphone(os.environ["SAYVEL_MIC_FIFO"], speech_bytes(work))
        # It ends when its standard input closes.
        window = Lines([text_window, "sayvel-bench", "Sayvel-bench", "Dictation target"],
                       stdin=subprocess.PIPE)
        window.wait(lambda l: l == "READY")

        print(f"release (key-up) -> text (the target's field changed), median of {reps} "
              f"dictations per row, the first of a cold process included;\nlink: {ONE_WAY_MS} ms "
              f"each way, uplink as given; service: 150 ms transcription, 200 ms clean-up;\n"
              f"limit with the wait = {WAIT_MS} ms + 2 round trips + {SERVICE_MS} ms + this "
              f"row's upload;\nabsolute limit = 2 round trips + {SERVICE_MS} ms + the smallest "
              f"upload of any row of that link and hold\n", flush=True)
        results = {}  # (link, hold) -> [(label, median, min, max, bytes)]
        for mbit in links:
            for label, program_path_, settings in runs:
                env = program_env(settings, link_ports[mbit], cert, work)
                program = Lines([program_path_], env=env)
                try:
                    program.wait(lambda l: l == LISTENING)
                    # The window in front, as the user's application is.
                    subprocess.run(["xdotool", "search", "--name", "^Dictation target$",
                                    "windowfocus", "--sync"], check=False)
                    for hold in holds:
                        times, sizes = [], []
                        for _ in range(reps):
                            t, size = dictate(window, service, mic, hold, program)
                            times.append(t)
                            sizes.append(size)
                            time.sleep(1.0)
                        results.setdefault((mbit, hold), []).append(
                            (label, statistics.median(times), min(times), max(times),
                             max(sizes)))
                        print(f"  ran: {mbit} Mbit/s, {hold:.0f} s, {label}: "
                              f"{statistics.median(times):.0f} ms", file=sys.stderr, flush=True)
                except RuntimeError as e:
                    print(f"  {label} at {mbit} Mbit/s failed: {e}; program: {program.tail()}",
                          file=sys.stderr, flush=True)
                finally:
                    program.stop()

        print("| link | hold | configuration | upload | release -> text (min-max) | "
              "limit with the wait | x | absolute limit | x |")
        print("|---|---|---|---|---|---|---|---|---|")
        for (mbit, hold), rows in results.items():
            smallest = min(r[4] for r in rows if r[4] > 0) if any(r[4] for r in rows) else 0
            absolute = 4 * ONE_WAY_MS + SERVICE_MS + smallest * 8 / (mbit * 1e6) * 1000
            for label, med, lo, hi, size in rows:
                with_wait = WAIT_MS + 4 * ONE_WAY_MS + SERVICE_MS + size * 8 / (mbit * 1e6) * 1000
                print(f"| {mbit} Mbit/s | {hold:.0f} s | {label} | {size / 1000:.0f} KB | "
                      f"{med:.0f} ms ({lo:.0f}-{hi:.0f}) | {with_wait:.0f} ms | "
                      f"{med / with_wait:.2f} | {absolute:.0f} ms | {med / absolute:.2f} |",
                      flush=True)
    finally:
        if window:
            window.proc.stdin.close()
            window.stop()
        if mic:
            mic.close()
        service.proc.stdin.close()
        service.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
