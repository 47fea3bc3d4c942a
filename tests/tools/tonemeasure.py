#!/usr/bin/env python3
"""List the tones in a mono 16-bit WAV: start, length (s and 1/18.2 s ticks), frequency.
A gap is >= 1 ms of samples with |x| < 64; frequency from the spacing of sign changes.
Tones written back to back with no gap are told apart where the spacing of the sign
changes changes: a lone shorter half-wave before the change is the cut-off end of the
tone before it. Standard library only."""
import sys, wave, array

def close(d, ref):
    return abs(d - ref) <= max(1.5, 0.03 * ref)

def split(flips):
    """Groups the half-waves (spans between sign changes) by their length."""
    halves = list(zip(flips, flips[1:]))
    groups = []                          # each: [first flip, last flip, full half-waves, ref length, closed]
    for k, (a, b) in enumerate(halves):
        d = b - a
        g = groups[-1] if groups else None
        if g and not g[4] and close(d, g[3]):
            g[1] = b; g[2] += 1; continue
        nxt = halves[k + 1][1] - halves[k + 1][0] if k + 1 < len(halves) else None
        if g and not g[4] and d < g[3] and (nxt is None or not close(d, nxt)):
            g[4] = True; g.append(b)     # cut-off end: belongs to this tone, not to its frequency
            continue
        groups.append([a, b, 1, d, False])
    return groups

w = wave.open(sys.argv[1]); rate = w.getframerate()
assert w.getnchannels() == 1 and w.getsampwidth() == 2
s = array.array('h', w.readframes(w.getnframes())); n = len(s); gap = rate // 1000
quiet = [abs(x) < 64 for x in s]
i = 0
while i < n:
    if quiet[i]: i += 1; continue
    j, q = i, 0
    while j < n and q < gap:                    # extend until a 1 ms quiet stretch
        q = q + 1 if quiet[j] else 0; j += 1
    end = j - q if q >= gap else j
    seg = s[i:end]
    loud = [(k, x > 0) for k, x in enumerate(seg) if abs(x) >= 64]
    flips = [i + k for (k, a), (_, b) in zip(loud, loud[1:]) if a != b]   # sample index of each sign change
    groups = split(flips) if len(flips) > 2 else []
    if not groups:
        groups = [[i, i, 0, 0, False]]
    for g, following in zip(groups, groups[1:] + [None]):
        start = i if g is groups[0] else g[0]
        stop = following[0] if following else end
        hz = g[2] / 2 / ((g[1] - g[0]) / rate) if g[2] > 1 else 0.0
        dur = (stop - start) / rate
        print(f"start={start/rate:.4f}s len={dur:.4f}s ({dur*18.2:.2f} ticks) freq={hz:.1f}Hz")
    i = end
