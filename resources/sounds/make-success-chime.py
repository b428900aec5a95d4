#!/usr/bin/env python3
"""Writes success.wav, the onboarding steps' chime: two rising bell-like notes, 0.45 s, 44.1 kHz
mono 16-bit. Run it again only to change the sound; the build copies the file it wrote."""
import math
import struct
import wave

RATE = 44100
LENGTH = 0.45
NOTES = [(0.0, 1318.5), (0.09, 1760.0)]  # (start in seconds, frequency in Hz): E6, then A6


def sample(t):
    value = 0.0
    for start, frequency in NOTES:
        if t < start:
            continue
        age = t - start
        attack = min(1.0, age / 0.004)
        decay = math.exp(-age * 9.0)
        # A bell: the note with a quieter partial a little above its octave.
        tone = math.sin(2 * math.pi * frequency * age) + 0.3 * math.sin(2 * math.pi * frequency * 2.01 * age)
        value += 0.32 * attack * decay * tone
    fade = min(1.0, (LENGTH - t) / 0.02)
    return max(-1.0, min(1.0, value * fade))


with wave.open("success.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    frames = bytearray()
    for i in range(int(RATE * LENGTH)):
        frames += struct.pack("<h", int(round(sample(i / RATE) * 32767)))
    out.writeframes(bytes(frames))
