#!/usr/bin/env python3
"""Synthesises the stock sounds of the sound project (media/qv/audio/QV.fev)
into its folder: a few short, original sounds, small enough to keep in the tree.
Run it again after changing a recipe; the Ogg file needs oggenc
(vorbis-tools)."""
import math
import os
import random
import struct
import subprocess
import wave

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "audio")
RATE = 22050


def write_wav(name, samples, rate=RATE, channels=1):
    path = os.path.join(HERE, name)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))
    return path


def click():
    n = int(RATE * 0.06)
    return [math.sin(2 * math.pi * 2000 * i / RATE) * math.exp(-i / (RATE * 0.008)) * 0.6 for i in range(n)]


def laser():
    n = int(RATE * 0.25)
    out, phase = [], 0.0
    for i in range(n):
        t = i / n
        phase += 2 * math.pi * (1800 - 1500 * t) / RATE
        out.append(math.sin(phase) * (1 - t) * 0.7)
    return out


def engine_loop():
    # Exactly 45 periods of 90 Hz in 0.5 s, so the loop joins without a click.
    n = int(RATE * 0.5)
    return [0.35 * (math.sin(2 * math.pi * 90 * i / RATE) + 0.3 * math.sin(2 * math.pi * 180 * i / RATE)) for i in range(n)]


def impact():
    rng = random.Random(7)
    n = int(RATE * 0.4)
    out, low = [], 0.0
    for i in range(n):
        low += (rng.uniform(-1, 1) - low) * 0.08
        out.append(low * 2.5 * math.exp(-i / (RATE * 0.09)))
    return out


def tone(freqs, seconds, level=0.5, decay=0.05, wave_shape=math.sin):
    # Notes one after another, each `seconds / len(freqs)` long, with a
    # 3 ms attack and an exponential tail, so no note starts with a click.
    n = int(RATE * seconds)
    per = n // len(freqs)
    out, phase = [], 0.0
    for i in range(per * len(freqs)):
        f = freqs[i // per]
        k = i % per
        phase += 2 * math.pi * f / RATE
        env = min(1.0, k / (RATE * 0.003)) * math.exp(-k / (RATE * decay))
        out.append(wave_shape(phase) * env * level)
    return out


def square(phase):
    # A softened square: odd harmonics to the seventh.
    return (math.sin(phase) + math.sin(3 * phase) / 3 + math.sin(5 * phase) / 5 + math.sin(7 * phase) / 7) * 0.8


# The interface's cues (the "/SE/UI/" events): short and distinct.
UI_CUES = {
    "sounds/ui_move.wav": lambda: tone([660, 880], 0.09),
    "sounds/ui_move_secondary.wav": lambda: tone([880], 0.05, 0.35),
    "sounds/ui_build.wav": lambda: tone([330, 495, 660], 0.15, 0.5, 0.04),
    "sounds/ui_build_secondary.wav": lambda: tone([495, 660], 0.08, 0.35),
    "sounds/ui_stop.wav": lambda: tone([660, 440], 0.1),
    "sounds/ui_error.wav": lambda: tone([180, 150], 0.22, 0.35, 0.08, square),
    "sounds/ui_select_commander.wav": lambda: tone([523.25, 659.25, 783.99], 0.21, 0.45, 0.05),
    "sounds/ui_select_engineer.wav": lambda: tone([1200, 1600], 0.07, 0.4, 0.015),
}


def ambience(freqs, swell, seconds=2.0, level=0.25):
    # A planet's ambient bed: a few held partials under a slow swell, every
    # frequency a whole number of periods in the loop, so it joins cleanly.
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        env = 0.75 + 0.25 * math.sin(2 * math.pi * swell * t)
        out.append(level * env * sum(a * math.sin(2 * math.pi * f * t) for f, a in freqs) / len(freqs))
    return out


# The planets' ambiences (the archetypes' "ambient_sound" cues): a low,
# warm bed for temperate worlds and a thin, high one for frozen ones.
AMBIENCES = {
    "sounds/ambient_temperate.wav": lambda: ambience([(82.5, 1.0), (123.5, 0.6), (165, 0.3)], 0.5),
    "sounds/ambient_frozen.wav": lambda: ambience([(660, 0.5), (990, 0.35), (1320, 0.2)], 1.5, level=0.18),
}


def sting():
    # A rising A major chord, stereo: the third to the left, the fifth to the right.
    rate = 44100
    n = int(rate * 1.5)
    out = []
    for i in range(n):
        t = i / rate
        env = min(1.0, t / 0.05) * math.exp(-t * 1.2) * 0.3
        root = math.sin(2 * math.pi * 220 * t)
        third = math.sin(2 * math.pi * 277.18 * t)
        fifth = math.sin(2 * math.pi * 329.63 * t)
        out.append(env * (root + third * 0.8))
        out.append(env * (root + fifth * 0.8))
    return out, rate


if __name__ == "__main__":
    write_wav("sounds/ui_click.wav", click())
    write_wav("sounds/laser.wav", laser())
    write_wav("sounds/engine_loop.wav", engine_loop())
    write_wav("sounds/impact.wav", impact())
    for name, make in UI_CUES.items():
        write_wav(name, make())
    for name, make in AMBIENCES.items():
        write_wav(name, make())
    samples, rate = sting()
    tmp = write_wav("music/menu_sting.wav", samples, rate, 2)
    subprocess.run(["oggenc", "-Q", "-q", "2", "-o", os.path.join(HERE, "music/menu_sting.ogg"), tmp], check=True)
    os.remove(tmp)
