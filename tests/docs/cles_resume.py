"""The keys of docs/resume.md's examples are the keys simu_qr prints, in its
order, for one run and for an ensemble.

    cles_resume.py docs/resume.md SIMU_QR
"""
import re
import subprocess
import sys

document, binaire = sys.argv[1:3]
exemples = re.findall(r"```text\n(.*?)```", open(document, encoding="utf-8").read(), re.S)


def cles(texte):
    return [re.findall(r"(\w+): ", ligne) for ligne in texte.splitlines() if ligne.strip()]


echecs = 0
for exemple, options in zip(exemples, [[], ["--realisations", "2", "--graine", "100"]]):
    sortie = subprocess.run([binaire, "--dx", "0.0625", *options], capture_output=True, text=True,
                            check=True).stdout
    if cles(exemple) != cles(sortie):
        print("%s: the example's keys %s are not simu_qr's %s" % (document, cles(exemple), cles(sortie)))
        echecs += 1
sys.exit(1 if echecs or len(exemples) < 2 else 0)
