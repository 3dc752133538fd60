"""`pip install --no-build-isolation --no-deps .` from a copy of the tree:
the installed package alone gives the build's fields."""

import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np

import simu_qr
from conftest import identiques

RACINE = pathlib.Path(__file__).resolve().parents[2]
VERIFICATION = r"""
import sys, numpy as np, simu_qr, simu_qr.dask
assert simu_qr.__file__.startswith(sys.argv[1]), simu_qr.__file__
np.save(sys.argv[2], simu_qr.champ(dx=1 / 64, motif=1, angle=1))
"""


def test_pip_install(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(RACINE, source, ignore=shutil.ignore_patterns(".git", "build*", "sorties", "__pycache__"))
    cible = tmp_path / "installe"
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4")
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                    "--no-input", "--no-cache-dir", "--target", str(cible), "."],
                   cwd=source, env=env, check=True, capture_output=True)
    env["PYTHONPATH"] = str(cible)
    subprocess.run([sys.executable, "-c", VERIFICATION, str(cible), str(tmp_path / "f.npy")],
                   cwd=tmp_path, env=env, check=True)
    assert identiques(np.load(tmp_path / "f.npy"), simu_qr.champ(dx=1 / 64, motif=1, angle=1))
