"""A run from Python against the command line's run without file writing.

    cmake --build build -j8
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py build/cli/simu_qr

For each case: the best of a few runs of simu_qr.champ() (the field handed to
numpy without a copy) and of simu_qr runs without -o, timed by their own
"seconds:" line (the run and its min/mean/max) and as whole processes; the
ratio Python / command line, measured in this run. Never part of the tests.
"""

import subprocess
import sys
import time

import simu_qr

CAS = [  # (name, options)
    ("1025^2, 1 thread", {"dx": 1 / 1024, "threads": 1}),
    ("1025^2, every core", {"dx": 1 / 1024, "threads": 0}),
    ("4097^2, 1 thread", {"dx": 1 / 4096, "threads": 1}),
    ("4097^2, every core", {"dx": 1 / 4096, "threads": 0}),
    ("1025^2 r_min 0.004 law 1 motif 3, every core",
     {"dx": 1 / 1024, "r_min": 0.004, "motif": 3, "threads": 0}),
]
ESSAIS = 5


def python(options):
    meilleur = float("inf")
    for _ in range(ESSAIS):
        debut = time.perf_counter()
        Qr = simu_qr.champ(**options)
        meilleur = min(meilleur, time.perf_counter() - debut)
        del Qr
    return meilleur


def ligne_de_commande(binaire, options):
    arguments = [binaire]
    for nom, v in options.items():
        arguments += ["--" + nom.replace("_", "-"), repr(v)]
    meilleur = meilleur_processus = float("inf")
    for _ in range(ESSAIS):
        debut = time.perf_counter()
        sortie = subprocess.run(arguments, capture_output=True, text=True, check=True).stdout
        meilleur_processus = min(meilleur_processus, time.perf_counter() - debut)
        secondes = dict(l.split(": ", 1) for l in sortie.splitlines())["seconds"]
        meilleur = min(meilleur, float(secondes))
    return meilleur, meilleur_processus


def main():
    binaire = sys.argv[1] if len(sys.argv) > 1 else "build/cli/simu_qr"
    print(f"{'case':48} {'python s':>9} {'cli s':>9} {'cli process s':>14} {'python/cli':>11}")
    for nom, options in CAS:
        p = python(options)
        c, processus = ligne_de_commande(binaire, options)
        print(f"{nom:48} {p:9.4f} {c:9.4f} {processus:14.4f} {p / c:11.3f}")


if __name__ == "__main__":
    main()
