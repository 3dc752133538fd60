"""Threads: the GIL released during a run, two runs from two Python threads
at once, the thread count leaving every bit unchanged."""

import os
import threading

import simu_qr
from conftest import identiques

PARAMETRES = {"dx": 1 / 1024, "loi": 1, "p1": -0.1, "p2": 0.2, "motif": 3}


def test_deux_threads_python_a_la_fois():
    seuls = {g: simu_qr.simulation(graine=g, threads=1, **PARAMETRES) for g in (11, 12)}
    resultats, depart = {}, threading.Barrier(2)

    def executer(graine, threads):
        depart.wait()
        for _ in range(3):
            resultats.setdefault(graine, []).append(
                simu_qr.simulation(graine=graine, threads=threads, **PARAMETRES))

    fils = [threading.Thread(target=executer, args=(11, 0)), threading.Thread(target=executer, args=(12, 2))]
    for f in fils:
        f.start()
    for f in fils:
        f.join()
    for g, runs in resultats.items():
        assert len(runs) == 3
        for s in runs:
            assert identiques(s.Qr, seuls[g].Qr) and s.mot == seuls[g].mot


def test_le_gil_est_rendu_pendant_la_synthese():
    # While another thread computes a field, this one keeps running Python.
    en_cours, fini = threading.Event(), threading.Event()

    def synthese():
        en_cours.set()
        simu_qr.champ(dx=1 / 2048, threads=1)
        fini.set()

    f = threading.Thread(target=synthese)
    f.start()
    en_cours.wait()
    tours = 0
    while not fini.is_set():
        tours += 1
    f.join()
    assert tours > 1_000_000  # far more than one switch interval (5 ms) of looping


def test_le_nombre_de_threads_ne_change_aucun_bit():
    reference = simu_qr.simulation(graine=3, threads=1, **PARAMETRES)
    for threads in (0, 2, 5, 2 * len(os.sched_getaffinity(0)) + 1):
        s = simu_qr.simulation(graine=3, threads=threads, **PARAMETRES)
        assert identiques(s.Qr, reference.Qr) and s.mot == reference.mot, threads
