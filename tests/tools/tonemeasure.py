#!/usr/bin/env python3
"""List the tones in a mono 16-bit WAV: start, length (s and 1/18.2 s ticks), frequency;
then the length of the whole file.
A gap is >= 1 ms of samples with |x| < 64; frequency from the spacing of sign changes.
Tones written back to back with no gap are told apart where the spacing of the sign
changes changes; a tone is taken to begin with a whole half-wave, so a lone shorter
half-wave before the change is the cut-off end of the tone before it, and a longer one
is that end run on into the next tone's first half-wave. Standard library only."""
import sys, wave, array

def close(d, ref):
    return abs(d - ref) <= max(1.5, 0.03 * ref)

def split(flips):
    """Groups the half-waves (spans between sign changes) by their length. Each group:
    [start, end, first flip, last flip, full half-waves, usual length, ended]."""
    halves = list(zip(flips, flips[1:]))
    groups = []
    for k, (a, b) in enumerate(halves):
        d = b - a
        g = groups[-1] if groups and not groups[-1][6] else None
        if g and close(d, g[5]):
            g[1] = g[3] = b; g[4] += 1; continue
        nxt = halves[k + 1][1] - halves[k + 1][0] if k + 1 < len(halves) else None
        if g and d < g[5] and (nxt is None or not close(d, nxt)):
            g[1] = b; g[6] = True        # the cut-off end of this tone
            continue
        if g and nxt is not None and d > nxt and not close(d, nxt):
            # The cut-off end of this tone ran on into the next tone's first
            # half-wave of the same sign.
            cut = b - nxt
            g[1] = cut; g[6] = True
            groups.append([cut, b, cut, b, 1, nxt, False])
            continue
        if groups:
            groups[-1][1] = a; groups[-1][6] = True
        groups.append([a, b, a, b, 1, d, False])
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
    if groups:
        groups[0][0] = i; groups[-1][1] = end
    else:
        groups = [[i, end, 0, 0, 0, 0, True]]
    for g in groups:
        hz = g[4] / 2 / ((g[3] - g[2]) / rate) if g[4] > 1 else 0.0
        dur = (g[1] - g[0]) / rate
        print(f"start={g[0]/rate:.4f}s len={dur:.4f}s ({dur*18.2:.2f} ticks) freq={hz:.1f}Hz")
    i = end
print(f"total={n/rate:.4f}s ({n/rate*18.2:.2f} ticks)")
