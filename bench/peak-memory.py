#!/usr/bin/python3
"""Runs a command and writes the peak resident memory of it and all its descendants, summed
(each process's own peak, VmHWM), in KiB to OUT. Usage: peak-memory.py OUT COMMAND..."""
import os, subprocess, sys, time

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []

def hwm(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None

out = sys.argv[1]
proc = subprocess.Popen(sys.argv[2:])
peaks = {}
while proc.poll() is None:
    todo = [proc.pid]
    while todo:
        p = todo.pop()
        v = hwm(p)
        if v is not None:
            peaks[p] = max(peaks.get(p, 0), v)
        todo.extend(children(p))
    time.sleep(0.005)
with open(out, "w") as f:
    f.write(f"{sum(peaks.values())}\n")
sys.exit(proc.returncode)
