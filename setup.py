"""Builds the compiled module with the project's own CMake build, so that
`python3 -m pip install --no-build-isolation --no-deps .` gives the fields
of the command line bit for bit (same flags, same core)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

RACINE = pathlib.Path(__file__).parent.resolve()
# The one version of the project, that of the compiled module and of simu_qr --version.
(VERSION,) = re.findall(r"^project\(simu_Qr VERSION ([0-9.]+)[ )]",
                        (RACINE / "CMakeLists.txt").read_text(), re.MULTILINE)


class ConstructionCMake(build_ext):
    def build_extension(self, ext):
        dossier = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(RACINE), "-B", str(dossier), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DSIMU_QR_PYTHON=ON",
                        "-DSIMU_QR_OCTAVE=OFF"], check=True)
        paralleles = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(dossier), "--target", "_simu_qr", "-j", paralleles],
                       check=True)
        (module,) = (dossier / "python" / "simu_qr").glob("_simu_qr*" + os.path.splitext(
            self.get_ext_filename(ext.name))[1])
        cible = pathlib.Path(self.get_ext_fullpath(ext.name))
        cible.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, cible)


setup(
    version=VERSION,
    ext_modules=[Extension("simu_qr._simu_qr", sources=[])],
    cmdclass={"build_ext": ConstructionCMake},
    # Apart from CMake's build/ folder.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
)
