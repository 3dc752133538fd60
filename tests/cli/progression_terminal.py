"""simu_qr with its standard error on a pseudo-terminal, threads working:
one line per step in order, percentages and times that never go back, every
step ended at 100% (or "done" for a file), the summary alone on stdout.

    progression_terminal.py SIMU_QR FOLDER
"""
import os
import pty
import re
import subprocess
import sys

binaire, dossier = sys.argv[1], sys.argv[2]
os.makedirs(dossier, exist_ok=True)
sortie = os.path.join(dossier, "progression.npy")
# Long enough (several seconds on 3 threads) for the display to begin.
commande = [binaire, "--dx", "0.00025", "--r-min", "0.002", "--threads", "3", "-o", sortie]

maitre, esclave = pty.openpty()
processus = subprocess.Popen(commande, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=esclave)
os.close(esclave)
octets = b""
while True:
    try:
        morceau = os.read(maitre, 65536)
    except OSError:  # the terminal is closed once the program has ended
        break
    if not morceau:
        break
    octets += morceau
resume = processus.stdout.read().decode()
assert processus.wait() == 0, processus.returncode
os.remove(sortie)

# What the terminal shows, line by line, and every state a line went through.
texte = octets.decode().replace("\r\n", "\n").replace("\x1b[K", "")
etats = [e for ligne in texte.split("\n") for e in ligne.split("\r") if e]
motif = re.compile(r"simu_qr: (.+?)(?: +(\d+)%| done)?  (\d+\.\d) s$")
etapes = []  # [name, [percentages], [seconds]]
for etat in etats:
    m = motif.fullmatch(etat)
    assert m, "not a progress line: %r" % etat
    nom = m.group(1)
    if not etapes or etapes[-1][0] != nom:
        assert nom not in [e[0] for e in etapes], "step %r comes back: %r" % (nom, etats)
        etapes.append([nom, [], []])
    etapes[-1][1].append(int(m.group(2)) if m.group(2) else None)
    etapes[-1][2].append(float(m.group(3)))

# The .npy is the run's own storage: only its .json beside it is written afterwards.
attendues = ["drawing pulses", "drawing multipliers", "accumulating",
             "writing " + os.path.splitext(sortie)[0] + ".json"]
assert [e[0] for e in etapes] == attendues, [e[0] for e in etapes]
secondes = [s for e in etapes for s in e[2]]
assert secondes == sorted(secondes), secondes
assert secondes[-1] >= 0.5, secondes
for nom, pourcents, _ in etapes:
    if nom.startswith("writing"):
        assert all(p is None for p in pourcents), pourcents
        assert etats[-1].endswith(" done  %.1f s" % secondes[-1]), etats[-1]
    else:
        assert pourcents == sorted(pourcents) and pourcents[-1] == 100, (nom, pourcents)
# Each finished step's last state is its own line on the screen.
lignes = [ligne.split("\r")[-1] for ligne in texte.split("\n") if ligne]
assert len(lignes) == len(attendues), lignes
assert resume.splitlines()[0] == "nx: 4001" and "seconds:" in resume.splitlines()[-1], resume
print("%d steps, %d states, %.1f s" % (len(etapes), len(etats), secondes[-1]))
