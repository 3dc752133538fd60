"""simu_qr.charger on the files the command line writes, and on .mat files of
both layouts and both versions written by libmatio, the library the command
line writes them with."""

import ctypes
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

import numpy as np
import pytest

import simu_qr
from conftest import identiques, options_cli

OPTIONS = {"x_max": 1.5, "y_max": 0.5, "r_min": 0.05, "dx": 1 / 64, "loi": 3, "p1": 0.6, "densite": 2.0,
           "motif": 1, "angle": 1, "graine": 11}


def provenance_attendue(**autres):
    return {"x_max": 1.5, "y_max": 0.5, "r_min": 0.05, "dx": 1 / 64, "type_loi": 3,
            "parametres_loi": [0.6, 0.2, 2.0], "motif": 1, "angle": 1, "graine": 11, **autres}


# What the command line's files record beyond the nine inputs.
PLAN = {"periodique": False, "normalisation": "aucune"}


def test_fichiers_de_la_ligne_de_commande(binaire, tmp_path):
    npy, mat = tmp_path / "f.npy", tmp_path / "f.mat"
    subprocess.run([binaire, *options_cli(OPTIONS), "-o", str(npy), "-o", str(mat), "-q"], check=True)
    champ, p = simu_qr.charger(npy)
    assert identiques(champ, np.load(npy)) and champ.shape == (33, 97)
    mot = p.pop("mot")
    assert isinstance(mot, float) and mot == simu_qr.simulation(**OPTIONS).mot
    assert isinstance(p.pop("version"), str)
    assert p == provenance_attendue(**PLAN)
    assert isinstance(p["graine"], int) and isinstance(p["motif"], int)
    champ_mat, p_mat = simu_qr.charger(str(mat))
    assert identiques(champ_mat, champ)
    assert p_mat == dict(p, mot=mot, version=p_mat["version"])


def test_netcdf_de_la_ligne_de_commande(binaire, tmp_path):
    nc = tmp_path / "f.nc"
    subprocess.run([binaire, *options_cli(OPTIONS), "--colonnes", "4:40", "-o", str(nc), "-q"], check=True)
    champ, p = simu_qr.charger(nc)
    assert identiques(champ, simu_qr.champ(colonnes=(4, 40), **OPTIONS))
    p.pop("mot"), p.pop("version")
    assert p == provenance_attendue(colonnes=[4, 40], **PLAN)


# A field and its sidecar that do not belong together are refused, naming
# both files: a run killed between the renames of its two files (the test's
# pause holds it there), and a field replaced by another.
def test_paires_qui_ne_vont_pas_ensemble(binaire, tmp_path):
    f, annexe = tmp_path / "f.npy", tmp_path / "f.json"
    autre = dict(OPTIONS, graine=12)
    subprocess.run([binaire, *options_cli(OPTIONS), "-o", str(f), "-q"], check=True)
    attente = dict(os.environ, SIMU_QR_ESSAI_PAUSE_RENOMMAGE="20000")
    p = subprocess.Popen([binaire, *options_cli(autre), "-o", str(f), "-q"], env=attente)
    try:
        while json.loads(annexe.read_text())["graine"] != 12:
            assert p.poll() is None, "ended before the pause"
            time.sleep(0.005)
    finally:
        p.kill()
        p.wait()
    assert p.returncode == -signal.SIGKILL
    message = "%s and %s do not belong together" % (f, annexe)
    with pytest.raises(simu_qr.fichiers.ErreurPaire, match=re.escape(message)):
        simu_qr.charger(f)
    r = subprocess.run([sys.executable, "-m", "simu_qr.analyse", str(f), "-o", str(tmp_path / "r.png")],
                       capture_output=True, text=True)
    assert r.returncode == 2 and message in r.stderr

    subprocess.run([binaire, *options_cli(OPTIONS), "-o", str(f), "-q"], check=True)
    assert simu_qr.charger(f)[1]["graine"] == 11  # a sound pair again
    subprocess.run([binaire, *options_cli(autre), "-o", str(tmp_path / "g.npy"), "-q"], check=True)
    shutil.copyfile(tmp_path / "g.npy", f)
    with pytest.raises(simu_qr.fichiers.ErreurPaire, match=re.escape(message)):
        simu_qr.charger(f)


def test_l_annexe_prend_le_mode_de_son_champ(binaire, tmp_path):
    f = tmp_path / "f.npy"
    f.write_bytes(b"")
    f.chmod(0o600)
    subprocess.run([binaire, "--dx", "0.25", "-o", str(f), "-q"], check=True)
    assert stat.S_IMODE(f.stat().st_mode) == stat.S_IMODE((tmp_path / "f.json").stat().st_mode) == 0o600


def test_sans_provenance_et_piles(tmp_path):
    pile = np.arange(2 * 3 * 4, dtype=float).reshape(2, 3, 4)
    np.save(tmp_path / "pile.npy", pile)
    champ, p = simu_qr.charger(tmp_path / "pile.npy")
    assert p is None and identiques(champ, pile)
    # A sidecar with what JSON cannot hold written as text, and keys of its own.
    (tmp_path / "pile.json").write_text(json.dumps({"x_max": "Infinity", "r_min": 0.5, "mot": "NaN",
                                                    "colonnes": [2, 5], "periodique": False, "autre": "x"}))
    p = simu_qr.charger(tmp_path / "pile.npy")[1]
    assert p["x_max"] == float("inf") and np.isnan(p["mot"])
    assert p["colonnes"] == [2, 5] and p["periodique"] is False and p["autre"] == "x"
    with pytest.raises(ValueError, match="npy, .mat and .nc"):
        simu_qr.charger(tmp_path / "pile.png")


# ---- .mat files written through libmatio ----

_matio = ctypes.CDLL("libmatio.so.11")
_matio.Mat_CreateVer.restype = ctypes.c_void_p
_matio.Mat_CreateVer.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
_matio.Mat_VarCreate.restype = ctypes.c_void_p
_matio.Mat_VarCreate.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                 ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p, ctypes.c_int]
_matio.Mat_VarCreateStruct.restype = ctypes.c_void_p
_matio.Mat_VarCreateStruct.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t),
                                       ctypes.POINTER(ctypes.c_char_p), ctypes.c_uint]
_matio.Mat_VarSetStructFieldByName.restype = ctypes.c_void_p
_matio.Mat_VarSetStructFieldByName.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                               ctypes.c_void_p]
_matio.Mat_VarWrite.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
_matio.Mat_VarFree.argtypes = [ctypes.c_void_p]
_matio.Mat_Close.argtypes = [ctypes.c_void_p]
MAT_FT_MAT73, MAT_FT_MAT5 = 0x0200, 0x0100
# (class, type) of libmatio for each kind of value.
_CLASSES = {"double": (6, 9), "uint64": (15, 13), "char": (4, 16), "logical": (9, 2)}


def _variable(nom, v, gardes):
    """A libmatio variable (a struct field when nom is None); its data stays in gardes."""
    if isinstance(v, str):
        a, genre = np.frombuffer(v.encode(), dtype=np.uint8).reshape(1, -1).copy(), "char"
    elif isinstance(v, bool):
        a, genre = np.array([[v]], dtype=np.uint8), "logical"
    else:
        a = np.asfortranarray(np.atleast_2d(v))
        genre = "uint64" if a.dtype == np.uint64 else "double"
        a = a.astype(np.uint64 if genre == "uint64" else np.float64, order="F")
    gardes.append(a)
    classe, type_ = _CLASSES[genre]
    dims = (ctypes.c_size_t * 2)(*a.shape)
    return _matio.Mat_VarCreate(nom.encode() if nom else None, classe, type_, 2, dims,
                                a.ctypes.data_as(ctypes.c_void_p), 0x0200 if genre == "logical" else 0)  # MAT_F_LOGICAL


def ecrire_mat(chemin, version, variables, struct=None):
    gardes = []
    mat = _matio.Mat_CreateVer(str(chemin).encode(), None, version)
    assert mat
    for nom, v in variables.items():
        var = _variable(nom, v, gardes)
        assert _matio.Mat_VarWrite(mat, var, 0) == 0
        _matio.Mat_VarFree(var)
    if struct:
        noms = (ctypes.c_char_p * len(struct))(*[k.encode() for k in struct])
        s = _matio.Mat_VarCreateStruct(b"simu_qr", 2, (ctypes.c_size_t * 2)(1, 1), noms, len(struct))
        for k, v in struct.items():
            _matio.Mat_VarSetStructFieldByName(s, k.encode(), 0, _variable(None, v, gardes))
        assert _matio.Mat_VarWrite(mat, s, 0) == 0
        _matio.Mat_VarFree(s)
    assert _matio.Mat_Close(mat) == 0


RECUE = {"x_max": 1.5, "y_max": 0.5, "r_min": 0.05, "dx": 1 / 64, "type_loi": 3.0,
         "parametres_loi": np.array([[0.6, 0.2, 2.0]]), "motif": 1.0, "angle": 1.0,
         "graine": np.array([[11]], dtype=np.uint64), "version": "1.0.0"}


@pytest.mark.parametrize("version", [MAT_FT_MAT5, MAT_FT_MAT73], ids=["v5", "v7.3"])
@pytest.mark.parametrize("disposition", ["variables", "struct"])
def test_mat_des_deux_dispositions(tmp_path, version, disposition):
    Qr = np.arange(6 * 4, dtype=float).reshape(6, 4) / 7  # (ny, nx), distinct values
    chemin = tmp_path / "f.mat"
    if disposition == "variables":
        ecrire_mat(chemin, version, {"Qr": Qr, "mot": 5.0, **RECUE})
        attendue = provenance_attendue(mot=5.0, version="1.0.0")
    else:  # the new layout: one struct, with a band's columns and flags
        ecrire_mat(chemin, version, {"Qr": Qr, "mot": 5.0},
                   dict(RECUE, colonnes=np.array([[3.0, 7.0]]), periodique=True, normalisation="aucune"))
        attendue = provenance_attendue(mot=5.0, version="1.0.0", colonnes=[3, 7], periodique=True,
                                       normalisation="aucune")
    champ, p = simu_qr.charger(chemin)
    assert identiques(np.ascontiguousarray(champ), Qr)
    assert p == attendue
    ecrire_mat(chemin, version, {"Qr": Qr})
    assert simu_qr.charger(chemin)[1] is None
