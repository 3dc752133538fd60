"""Ctrl-C: a real SIGINT to a Python process in the middle of a long field."""

import os
import signal
import subprocess
import sys
import time

import pytest

# Runs the same call small, notes its resident memory, runs it long, and after
# the KeyboardInterrupt prints how much more memory it holds and makes a small
# field.
PROGRAMME = r"""
import ctypes, sys, simu_qr

def residente():
    ctypes.CDLL("libc.so.6").malloc_trim(0)  # what the allocator keeps for later is not a leak
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096

def executer(n):
    if sys.argv[1] == "ensemble":
        simu_qr.ensemble(range(1, n + 1), dx=1 / 512, r_min=0.005, threads=int(sys.argv[2]))
    else:
        simu_qr.champ(dx=float(sys.argv[1]) * 400 / n, threads=int(sys.argv[2]))

executer(40)  # threads and allocator warmed up
avant = residente()
print("pret", flush=True)
try:
    executer(400)
    print("fini", flush=True)
except KeyboardInterrupt:
    print("interrompu", residente() - avant, flush=True)
    print("ensuite", simu_qr.champ(dx=1 / 64).shape, flush=True)
"""

# The run takes seconds; the signal comes half a second into it.
CAS = [
    pytest.param(str(1 / 4096), 1, id="one thread"),
    pytest.param("ensemble", 0, id="ensemble on every core"),
    pytest.param(str(1 / 8192), 4, id="team of four"),
]


@pytest.mark.parametrize("champ, threads", CAS)
def test_ctrl_c_arrete_la_synthese(champ, threads):
    p = subprocess.Popen([sys.executable, "-c", PROGRAMME, champ, str(threads)],
                         stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline() == "pret\n"
        time.sleep(0.5)
        envoi = time.monotonic()
        p.send_signal(signal.SIGINT)
        ligne = p.stdout.readline().split()
        delai = time.monotonic() - envoi
        assert ligne[0] == "interrompu", "the run ended before the signal"
        # Within a fraction of a second, every scratch array and the field released.
        assert delai < 1.0
        assert int(ligne[1]) < 32 * 2**20
        assert p.stdout.readline() == "ensuite (65, 65)\n"
        assert p.wait(timeout=30) == 0
    finally:
        p.kill()
        p.wait()
