"""The package installed as users install it: with pip from a copy of the
tree, as a wheel, and with cmake --install; each installed package alone
gives the build's fields."""

import email.parser
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import numpy as np
import pytest
from packaging.requirements import Requirement

import simu_qr
from conftest import identiques

RACINE = pathlib.Path(__file__).resolve().parents[2]
# The build whose package the tests import: <build>/python/simu_qr/.
CONSTRUCTION = pathlib.Path(simu_qr.__file__).resolve().parents[2]
VERSION_PYTHON = "python%d.%d" % sys.version_info[:2]
VERIFICATION = r"""
import sys, numpy as np, simu_qr, simu_qr.dask
assert simu_qr.__file__.startswith(sys.argv[1]), simu_qr.__file__
np.save(sys.argv[2], simu_qr.champ(dx=1 / 64, motif=1, angle=1))
"""


def importer_depuis(tmp_path, chemin, **variables):
    """Imports the package installed under chemin from another folder, with
    the given environment, and checks its field against the build's."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(variables)
    ailleurs = tmp_path / "ailleurs"
    ailleurs.mkdir()
    subprocess.run([sys.executable, "-c", VERIFICATION, str(chemin), str(ailleurs / "f.npy")],
                   cwd=ailleurs, env=env, check=True)
    assert identiques(np.load(ailleurs / "f.npy"), simu_qr.champ(dx=1 / 64, motif=1, angle=1))


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """One copy of the tree for pip: its build-pip/ is shared, so that the
    second build is only CMake's check that nothing changed."""
    copie = tmp_path_factory.mktemp("arbre") / "source"
    shutil.copytree(RACINE, copie, ignore=shutil.ignore_patterns(".git", "build*", "sorties", "__pycache__"))
    return copie


def pip(source, *arguments):
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="4")
    subprocess.run([sys.executable, "-m", "pip", *arguments, "--no-build-isolation", "--no-deps",
                    "--no-input", "--no-cache-dir", "."],
                   cwd=source, env=env, check=True, capture_output=True, text=True)


def test_pip_install(source, tmp_path):
    cible = tmp_path / "installe"
    pip(source, "install", "--target", str(cible))
    importer_depuis(tmp_path, cible, PYTHONPATH=str(cible))
    montre = subprocess.run([sys.executable, "-m", "pip", "show", "simu_qr"], env=dict(
        os.environ, PYTHONPATH=str(cible)), check=True, capture_output=True, text=True).stdout
    assert "\nLicense: BSD-3-Clause\n" in montre


def test_metadonnees_de_la_roue(source, tmp_path, binaire):
    pip(source, "wheel", "-w", str(tmp_path))
    (roue,) = tmp_path.glob("simu_qr-*.whl")
    with zipfile.ZipFile(roue) as z:
        (metadonnees,) = [n for n in z.namelist() if n.endswith(".dist-info/METADATA")]
        m = email.parser.Parser().parsestr(z.read(metadonnees).decode())
        licence = z.read(metadonnees.replace("METADATA", "LICENSE"))
    version_cli = subprocess.run([binaire, "--version"], capture_output=True, text=True, check=True).stdout
    assert "simu_qr " + m["Version"] + "\n" == version_cli
    assert m["License"] == "BSD-3-Clause"
    assert licence == (RACINE / "LICENSE").read_bytes()

    # Each requirement under the extra that brings it ("" for none).
    extras = [""] + m.get_all("Provides-Extra")
    besoins = {e: set() for e in extras}
    for r in map(Requirement, m.get_all("Requires-Dist")):
        nom = r.name + (f"[{','.join(sorted(r.extras))}]" if r.extras else "")
        for e in extras:
            if r.marker.evaluate({"extra": e}) if r.marker else e == "":
                besoins[e].add(nom)
    assert besoins == {"": {"numpy"}, "dask": {"dask[array]", "distributed", "zarr"},
                       "xarray": {"xarray", "netCDF4"}, "analyse": {"matplotlib"},
                       "tout": {"simu-qr[analyse,dask,xarray]"}}

def installer(prefixe, **env):
    subprocess.run(["cmake", "--install", str(CONSTRUCTION), "--prefix", str(prefixe)],
                   env=dict(os.environ, **env), check=True, capture_output=True)


def test_cmake_install_prefixe_quelconque(tmp_path):
    """Any prefix: the user scheme's folder, found with PYTHONUSERBASE."""
    prefixe = tmp_path / "prefixe"
    installer(prefixe)
    paquet = prefixe / "lib" / VERSION_PYTHON / "site-packages" / "simu_qr"
    assert (paquet / "LICENSE").read_bytes() == (RACINE / "LICENSE").read_bytes()
    importer_depuis(tmp_path, paquet, PYTHONUSERBASE=str(prefixe))


@pytest.mark.parametrize("prefixe", ["/usr/local", "/usr"])
def test_cmake_install_prefixe_de_debian(tmp_path, prefixe):
    """Debian's own prefixes, staged under DESTDIR: the dist-packages folder
    of this version, on the interpreter's path."""
    dossier = f"{prefixe}/lib/{VERSION_PYTHON}/dist-packages"
    assert dossier in sys.path
    installer(prefixe, DESTDIR=str(tmp_path))
    assert sorted(p.name for p in (tmp_path / dossier.lstrip("/") / "simu_qr").iterdir()) == sorted(
        [pathlib.Path(simu_qr._simu_qr.__file__).name, "LICENSE"]
        + [p.name for motif in ("*.py", "*.pyi", "py.typed") for p in (RACINE / "python" / "simu_qr").glob(motif)])
