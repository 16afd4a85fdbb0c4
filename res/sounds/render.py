#!/usr/bin/env python3
# Writes the station window's two sounds as small WAV files (16-bit mono, 22050 Hz). Run it after a change
# and commit the WAV files; the build only embeds them.
#   completed.wav  a rising two-note chime, 0.3 s
#   failed.wav     a low double buzz, 0.5 s
import math
import os
import struct
import wave

RATE = 22050


def tone(frequency, seconds, harmonics=(1.0,)):
    count = int(RATE * seconds)
    fade = int(RATE * 0.01)
    samples = []
    for i in range(count):
        value = sum(weight * math.sin(2 * math.pi * frequency * (n + 1) * i / RATE)
                    for n, weight in enumerate(harmonics)) / sum(harmonics)
        envelope = min(1.0, i / fade, (count - i) / fade)
        samples.append(value * envelope)
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    with wave.open(os.path.join(os.path.dirname(__file__), name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(s * 0.6 * 32767)) for s in samples))


write("completed.wav", tone(880, 0.12) + tone(1318.5, 0.18))
buzz = (1.0, 0.5, 0.33, 0.25)
write("failed.wav", tone(220, 0.2, buzz) + silence(0.08) + tone(220, 0.22, buzz))
