#!/usr/bin/env python3
"""A loopback stand-in for the Groq service in the end-to-end test.

Serves the transcription and chat-completion paths on 127.0.0.1 and a free
port (written to PORT_FILE once listening), keeps what it received in
OUT_DIR (request.wav: the uploaded audio, as a WAV file; request.flac as
well when the upload was FLAC, which sox decodes into request.wav;
chat.json: the clean-up request) and answers with TRANSCRIPT and CLEANED.

    loopback_groq.py PORT_FILE OUT_DIR TRANSCRIPT CLEANED
"""
import json
import os
import subprocess
import sys
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_FILE, OUT_DIR, TRANSCRIPT, CLEANED = sys.argv[1:5]


def save(name, data):
    tmp = os.path.join(OUT_DIR, name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, os.path.join(OUT_DIR, name))


def save_flac_as_wav(flac):
    """The FLAC upload's samples in the 44-byte WAV the tests read."""
    save("request.flac", flac)
    path = os.path.join(OUT_DIR, "request.flac")
    rate = int(subprocess.run(["soxi", "-r", path], check=True, capture_output=True,
                              text=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-"],
                         check=True, capture_output=True).stdout
    tmp = os.path.join(OUT_DIR, "request.wav.tmp")
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(raw)
    os.replace(tmp, os.path.join(OUT_DIR, "request.wav"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        # The model list: what the program asks for to open its connection
        # ahead of the transcription.
        if self.path == "/openai/v1/models":
            self.answer({"object": "list", "data": [{"id": "whisper-large-v3-turbo"}]})
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/openai/v1/audio/transcriptions":
            boundary = self.headers.get_content_type() and self.headers.get_param("boundary")
            flac = body.find(b"fLaC")
            start = flac if flac >= 0 else body.find(b"RIFF")
            end = body.find(b"\r\n--" + boundary.encode(), start)
            if flac >= 0:
                save_flac_as_wav(body[start:end])
            else:
                save("request.wav", body[start:end])
            self.answer({"text": TRANSCRIPT})
        elif self.path == "/openai/v1/chat/completions":
            save("chat.json", body)
            self.answer({"choices": [{"index": 0, "message": {"role": "assistant",
                                                              "content": CLEANED}}]})
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
