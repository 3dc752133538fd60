"""Runs every example of README.md as written, in order, in one scratch folder:
```sh blocks in bash with simu_qr on the PATH, ```matlab blocks in headless
Octave, ```python blocks in Python. A block after a line
`<!-- not run: reason -->` is left out (set-up, builds, MATLAB).

    exemples_readme.py README BUILD_FOLDER SCRATCH_FOLDER [OCTAVE]

BUILD_FOLDER holds cli/simu_qr and octave/; the scratch folder gets a link
`build` to it, so that the examples read as from the source folder.
"""
import os
import re
import shutil
import subprocess
import sys

readme, construction, brouillon = sys.argv[1:4]
octave = sys.argv[4] if len(sys.argv) > 4 else ""

blocs = []  # (line, language, text)
ignorer = False
lignes = open(readme, encoding="utf-8").read().split("\n")
k = 0
while k < len(lignes):
    ligne = lignes[k]
    if re.fullmatch(r"<!-- not run: .+ -->", ligne.strip()):
        ignorer = True
    m = re.fullmatch(r"```(\w*)", ligne.strip())
    if m:
        debut = k
        k += 1
        while lignes[k].strip() != "```":
            k += 1
        if not ignorer:
            blocs.append((debut + 1, m.group(1), "\n".join(lignes[debut + 1:k]) + "\n"))
        ignorer = False
    k += 1

shutil.rmtree(brouillon, ignore_errors=True)
os.makedirs(brouillon)
os.symlink(os.path.abspath(construction), os.path.join(brouillon, "build"))
env = dict(os.environ, PATH=os.path.join(os.path.abspath(construction), "cli") + os.pathsep + os.environ["PATH"],
           PYTHONPATH=os.path.join(os.path.abspath(construction), "python"), MPLBACKEND="Agg")
commandes = {
    "sh": lambda texte: ["bash", "-e", "-o", "pipefail", "-c", texte],
    "python": lambda texte: [sys.executable, "-c", texte],
    # No window: figures are drawn off screen.
    "matlab": lambda texte: [octave, "--no-gui", "--no-window-system", "--no-history", "--norc", "-q",
                             "--eval", "set(0, 'defaultfigurevisible', 'off');\n" + texte],
}
echecs = 0
for ligne, langue, texte in blocs:
    if langue not in commandes:
        print("README.md:%d: block in %r: mark it <!-- not run: ... --> or give it sh, matlab or python"
              % (ligne, langue))
        echecs += 1
        continue
    if langue == "matlab" and not octave:
        print("README.md:%d: skipped, no Octave in this build" % ligne)
        continue
    r = subprocess.run(commandes[langue](texte), cwd=brouillon, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=300)
    print("README.md:%d: %s block, status %d" % (ligne, langue, r.returncode))
    if r.returncode != 0:
        print(texte + "---\n" + r.stdout)
        echecs += 1
print("%d examples, %d failed" % (len(blocs), echecs))
sys.exit(1 if echecs else 0)
