"""The catalogue of pulses: small fields of every kernel rebuilt from it in
plain numpy, pulse after pulse in draw order, a code path of their own; the
same field to the last bit for the kernels that multiply, within a few ulp
for the shapers (numpy's cos and exp beside the C library's), on a plane
and around a torus; the command line's catalogue file the same records."""

import json
import math
import subprocess
import zlib

import numpy as np
import pytest

import simu_qr
from conftest import identiques, options_cli

PI_ECRIT = 3.14159265358979
DEMI_COTE = 0.35355339059327


def axe(c, taille, dx, n, tore):
    """The footprint's nodes along one axis, numbered without wrapping on a torus."""
    demi = taille * 0.5
    bas, haut = math.ceil((c - demi) / dx), math.floor((c + demi) / dx)
    if tore:
        fenetre = math.ceil((c - (n * dx) * 0.5) / dx)
        return np.arange(max(bas, fenetre), min(haut, fenetre + n - 1) + 1)
    return np.arange(max(bas, 0), min(haut, n - 1) + 1)


def reconstruire(s, noyau, tore):
    """The field from the catalogue of s, as the kernels define it."""
    p = s.provenance
    dx, ny, nx = p["dx"], s.ny, s.nx
    shaper = noyau >= 3
    Q = np.full((ny, nx), 0.0 if shaper and len(s.catalogue) else 1.0)
    for impulsion in s.catalogue:
        x, y, taille, W = (float(impulsion[k]) for k in ("x", "y", "taille", "W"))
        i, j = axe(x, taille, dx, nx, tore), axe(y, taille, dx, ny, tore)
        if i.size == 0 or j.size == 0:
            continue
        ddx = (i.astype(float) * dx - x)[np.newaxis, :]
        ddy = (j.astype(float) * dx - y)[:, np.newaxis]
        lignes, colonnes = np.ix_(j % ny, i % nx)
        if noyau == 0:
            dedans = np.ones((j.size, i.size), dtype=bool)
        elif noyau == 1:
            h = DEMI_COTE * taille
            c, sn = math.cos(impulsion["orientation"]), math.sin(impulsion["orientation"])
            dedans = (h >= np.abs(c * ddx + sn * ddy)) & (h >= np.abs(sn * ddx - c * ddy))
        else:
            d2 = ddx * ddx + ddy * ddy
            r2 = (taille * taille) * 0.25
            dedans = d2 < r2
        bloc = Q[lignes, colonnes]
        if noyau <= 2:
            bloc[dedans] = W * bloc[dedans]
        else:
            log_w = math.log(1e-12 if W == 0.0 else W)
            if noyau == 3:
                a = np.cos((np.sqrt(d2[dedans]) * PI_ECRIT) / taille)
                bloc[dedans] = log_w * (a * a) + bloc[dedans]
            else:
                u = d2[dedans] / r2
                bloc[dedans] = bloc[dedans] + log_w * np.exp(1.0 - 1.0 / (1.000000000001 - u * u))
        Q[lignes, colonnes] = bloc
    if shaper and len(s.catalogue):
        Q = np.exp(Q)
    Q = Q / math.pow(p["r_min"], s.puissance)
    if p["normalisation"] == "moyenne":
        Q = Q / p["esperance_Q"]
    return Q


@pytest.mark.parametrize("tore", [False, True])
@pytest.mark.parametrize("motif, angle", [(1, 0), (1, 1), (2, 0), (3, 0), (4, 0)])
def test_champ_reconstruit_du_catalogue(motif, angle, tore):
    # A domain smaller than the largest pulses, so that footprints also wrap
    # all the way round the torus.
    s = simu_qr.simulation(x_max=0.5, y_max=0.375, dx=1 / 32, r_min=0.05, loi=2, p1=0.5, densite=1.0,
                           motif=motif, angle=angle, graine=8, periodique=tore, catalogue=True,
                           normalisation="moyenne" if not tore else "aucune")
    assert s.catalogue.shape == (s.nombre,)
    assert ("orientation" in s.catalogue.dtype.names) == (motif == 1 and angle == 1)
    Q = reconstruire(s, motif - 1 + angle if motif == 1 else motif, tore)
    if motif <= 2:
        assert identiques(np.asfortranarray(Q), s.Qr)
    else:
        ulp = np.abs(Q - s.Qr) / np.spacing(np.abs(s.Qr))
        assert ulp.max() <= 8, ulp.max()


def test_catalogue_de_la_ligne_de_commande(binaire, tmp_path):
    options = dict(x_max=0.5, y_max=0.5, dx=1 / 32, r_min=0.05, motif=1, angle=1, graine=3)
    c = tmp_path / "c.npy"
    subprocess.run([binaire, *options_cli(options), "--periodique", "--catalogue", str(c), "-q",
                    "--realisations", "2", "-o", str(tmp_path / "f.npy")], check=True)
    for k, g in ((1, 3), (2, 4)):
        lu = np.load(tmp_path / ("c_%04d.npy" % k))
        attendu = simu_qr.simulation(**dict(options, graine=g), periodique=True, catalogue=True).catalogue
        assert lu.dtype == attendu.dtype and lu.tobytes() == attendu.tobytes()
        # Its sidecar tells how the field was made and names the records' bytes.
        annexe = json.loads((tmp_path / ("c_%04d.json" % k)).read_text())
        assert annexe["graine"] == g and annexe["periodique"] is True and annexe["octets"] == lu.nbytes
    # A catalogue's name must end in .npy.
    r = subprocess.run([binaire, "--catalogue", str(tmp_path / "c.txt")], capture_output=True, text=True)
    assert r.returncode == 2 and "--catalogue" in r.stderr


def test_catalogue_ecrit_par_tranches(binaire, tmp_path):
    # 168913 pulses in one batch, written in eleven slices: the records
    # and their checksum as if written at once.
    options = dict(x_max=1, y_max=1, dx=1 / 256, r_min=1 / 256, motif=2, graine=5)
    c = tmp_path / "c.npy"
    subprocess.run([binaire, *options_cli(options), "--catalogue", str(c), "-q", "-o", str(tmp_path / "f.npy")],
                   check=True)
    lu = np.load(c)
    attendu = simu_qr.simulation(**options, catalogue=True).catalogue
    assert lu.size > 2 * 16384 and lu.tobytes() == attendu.tobytes()
    annexe = json.loads((tmp_path / "c.json").read_text())
    assert annexe["crc32"] == zlib.crc32(attendu.tobytes())
