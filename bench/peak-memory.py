#!/usr/bin/python3
"""Runs a command and writes the peak resident memory of it and all its descendants, in KiB,
to OUT: the largest sum, over the moments it looked, of each running process's own peak
(VmHWM) so far. Usage: peak-memory.py OUT COMMAND..."""
import os, subprocess, sys, time

def children(pid):
    # A child belongs to the thread that started it: every thread's list.
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/children") as f:
                found.extend(int(p) for p in f.read().split())
        except OSError:
            pass
    return found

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
peak = 0
while proc.poll() is None:
    total, todo = 0, [proc.pid]
    while todo:
        p = todo.pop()
        v = hwm(p)
        if v is not None:
            total += v
        todo.extend(children(p))
    peak = max(peak, total)
    time.sleep(0.005)
with open(out, "w") as f:
    f.write(f"{peak}\n")
sys.exit(proc.returncode)
