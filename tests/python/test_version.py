"""One version everywhere: the package's, the command line's and the
citation file's are CMake's project() version."""

import pathlib
import subprocess

import yaml

import simu_qr

RACINE = pathlib.Path(__file__).resolve().parents[2]


def test_versions_et_licence(binaire):
    version = subprocess.run([binaire, "--version"], capture_output=True, text=True, check=True).stdout
    assert version == f"simu_qr {simu_qr.__version__}\n"
    citation = yaml.safe_load((RACINE / "CITATION.cff").read_text())
    assert (citation["cff-version"], citation["version"], citation["license"]) == (
        "1.2.0", simu_qr.__version__, "BSD-3-Clause")
    assert citation["title"] and citation["message"] and citation["authors"]
