"""What the Python tests share: the command line as the reference, and small
fields so that the tables stay quick."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

# Small grids: 129 x 129 nodes unless a test asks otherwise.
PETIT = {"dx": 1 / 128}


@pytest.fixture(scope="session")
def binaire():
    chemin = os.environ.get("SIMU_QR_BINAIRE")
    assert chemin and pathlib.Path(chemin).is_file(), "SIMU_QR_BINAIRE must name the built simu_qr"
    return chemin


def options_cli(parametres):
    """champ()'s keywords as the command line's options."""
    return [x for nom, v in parametres.items() for x in ("--" + nom.replace("_", "-"), repr(v))]


@pytest.fixture
def cli(binaire, tmp_path):
    """Runs simu_qr with champ()'s keywords; returns (field from its .npy,
    its summary lines as a dict)."""

    def executer(**parametres):
        fichier = tmp_path / "champ.npy"
        r = subprocess.run([binaire, *options_cli(parametres), "-o", str(fichier)],
                           capture_output=True, text=True, check=True)
        resume = dict(ligne.split(": ", 1) for ligne in r.stdout.splitlines())
        return np.load(fichier), resume

    return executer


def identiques(a, b):
    """Same shape and the same 64 bits at every node (NaN and -0 included)."""
    return a.shape == b.shape and a.dtype == b.dtype == np.float64 and np.array_equal(
        np.ascontiguousarray(a).view(np.uint64), np.ascontiguousarray(b).view(np.uint64))
