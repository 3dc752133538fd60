"""Fields and how they were made, read back from the files that hold them.

    champ, provenance = charger("champ.npy")

``champ`` is the field as the file holds it: an array ``(ny, nx)``, or
``(R, ny, nx)`` for a stack saved with numpy. ``provenance`` is a plain dict
of what the file records about the run (``x_max``, ``y_max``, ``r_min``,
``dx``, ``type_loi``, ``parametres_loi`` as ``[p1, p2, densite]``,
``motif``, ``angle``, ``graine``, ``mot``, ``version``, ``periodique`` (a
bool), ``normalisation`` (``"aucune"`` or ``"moyenne"``, with
``esperance_Q``, the E[Q] the field was divided by), and where present
``colonnes`` ``[I0, I1]`` and any other key; a file of before the torus
records neither of the two, and is a plane's field as specified), or None
when the file records nothing:

- ``.npy``: the ``.json`` beside it (``champ.npy`` -> ``champ.json``), which
  must name the ``.npy``'s data (its byte count and CRC-32): a pair that
  does not match, another run's provenance beside a field, raises
  :class:`ErreurPaire` naming both files;
- ``.nc``: the variable ``Qr(y, x)`` and the attributes of the file;
- ``.mat`` (MATLAB 5, or 7.3, which is HDF5): the variables ``Qr`` and
  ``mot`` with the others loose beside them, or gathered in one struct
  ``simu_qr``.
"""

import json
import os
import zlib

import numpy as np

__all__ = ["ErreurPaire", "charger", "provenance_de", "verifier_paire"]

# The inputs that fix the model: the nine but the seed.
ENTREES_MODELE = ("x_max", "y_max", "r_min", "dx", "type_loi", "parametres_loi", "motif", "angle")

_REELS = ("x_max", "y_max", "r_min", "dx", "mot", "esperance_Q")
_ENTIERS = ("type_loi", "motif", "angle", "graine")
# JSON has no NaN or infinity: the files write them as these strings.
_SPECIAUX = {"NaN": float("nan"), "Infinity": float("inf"), "-Infinity": float("-inf")}


def charger(chemin):
    """(field, provenance) from a .npy or a .mat file; see the module's text."""
    chemin = os.fspath(chemin)
    extension = os.path.splitext(chemin)[1].lower()
    if extension == ".npy":
        return _charger_npy(chemin)
    if extension == ".mat":
        return _charger_mat(chemin)
    if extension == ".nc":
        return _charger_nc(chemin)
    raise ValueError("%s: fields are read from .npy, .mat and .nc files" % chemin)


def _reel(v):
    return _SPECIAUX.get(v, v) if isinstance(v, str) else float(v)


def _entier(v):
    v = _reel(v) if isinstance(v, str) else v
    return int(v) if float(v).is_integer() else float(v)


def _simple(v):
    """A value of a file as plain Python: numbers, strings, lists."""
    if isinstance(v, bytes):
        return v.decode()
    if isinstance(v, np.ndarray):
        return v.item() if v.size == 1 else [_simple(x) for x in v.ravel().tolist()]
    if isinstance(v, np.generic):
        return v.item()
    if isinstance(v, list):
        return [_simple(x) for x in v]
    return v


def provenance_de(brute):
    """What a file or an array's attributes record, as a plain dict: the
    recorded keys with the types they stand for, the others as they are."""
    p = {nom: _simple(v) for nom, v in brute.items()}
    for nom in _REELS:
        if nom in p:
            p[nom] = _reel(p[nom])
    for nom in _ENTIERS:
        if nom in p:  # the seeds of a stack are a list
            p[nom] = [_entier(v) for v in p[nom]] if isinstance(p[nom], list) else _entier(p[nom])
    if "parametres_loi" in p:
        p["parametres_loi"] = [_reel(v) for v in np.atleast_1d(p["parametres_loi"])]
    if "colonnes" in p:
        p["colonnes"] = [int(_reel(v)) for v in np.atleast_1d(p["colonnes"])]
    if "periodique" in p:
        p["periodique"] = bool(p["periodique"])
    return p


class ErreurPaire(ValueError):
    """A field beside a sidecar that names other data: another run's
    provenance, or a field replaced or cut short."""


def _donnees_npy(chemin):
    """The count and zlib's crc32 of an .npy's data bytes, those after its header."""
    debut = np.load(chemin, mmap_mode="r").offset
    with open(chemin, "rb") as f:
        f.seek(debut)
        octets, crc = 0, 0
        for morceau in iter(lambda: f.read(1 << 24), b""):
            octets += len(morceau)
            crc = zlib.crc32(morceau, crc)
    return octets, crc


def verifier_paire(chemin, brute):
    """Refuses an .npy whose sidecar names other data (its 'octets' and
    'crc32'), naming both files; a sidecar of the earlier layout, without
    them, names none and is taken as it is."""
    if "octets" not in brute or "crc32" not in brute:
        return
    annexe = os.path.splitext(chemin)[0] + ".json"
    octets, crc = _donnees_npy(chemin)
    if (octets, crc) != (brute["octets"], brute["crc32"]):
        raise ErreurPaire("%s and %s do not belong together: the sidecar names %d data bytes of CRC-32 %d, "
                          "the field holds %d of CRC-32 %d (a field replaced, or a run stopped between the "
                          "renames of its two files)" % (chemin, annexe, brute["octets"], brute["crc32"], octets, crc))


def _charger_npy(chemin):
    champ = np.load(chemin)
    annexe = os.path.splitext(chemin)[0] + ".json"
    if not os.path.exists(annexe):
        return champ, None
    with open(annexe, encoding="utf-8") as f:
        brute = json.load(f)
    verifier_paire(chemin, brute)
    brute.pop("octets", None)
    brute.pop("crc32", None)
    return champ, provenance_de(brute)


def _charger_nc(chemin):
    """A NetCDF file of the command line (or of simu_qr.xarray): Qr(y, x) and
    the provenance among its attributes."""
    import netCDF4

    with netCDF4.Dataset(chemin) as d:
        if "Qr" not in d.variables:
            raise ValueError("%s: no variable Qr, the field" % chemin)
        qr = d.variables["Qr"]
        qr.set_auto_mask(False)
        champ = np.asfortranarray(qr[...], dtype=np.float64)
        brute = {nom: d.getncattr(nom) for nom in d.ncattrs()}
        brute.update({nom: qr.getncattr(nom) for nom in qr.ncattrs()})
    for nom in ("Conventions", "title", "source", "long_name", "units"):
        brute.pop(nom, None)
    return champ, (provenance_de(brute) if "dx" in brute else None)


def _charger_mat(chemin):
    import scipy.io

    if scipy.io.matlab.matfile_version(chemin)[0] == 2:
        return _charger_mat73(chemin)
    variables = scipy.io.loadmat(chemin, simplify_cells=True)
    if "Qr" not in variables:
        raise ValueError("%s: no variable Qr, the field" % chemin)
    champ = np.atleast_2d(np.asarray(variables["Qr"], dtype=np.float64))
    return champ, _provenance_mat(variables)


def _provenance_mat(variables):
    """The struct simu_qr, or the variables beside Qr; None when there is neither."""
    brute = dict(variables.get("simu_qr") or {})
    if not brute:
        brute = {nom: v for nom, v in variables.items() if not nom.startswith("__") and nom not in ("Qr", "simu_qr")}
        if set(brute) <= {"mot"}:
            return None
    else:
        brute.setdefault("mot", variables.get("mot"))
    return provenance_de({nom: v for nom, v in brute.items() if v is not None})


def _valeur_hdf5(d):
    """A MATLAB variable of a 7.3 file: HDF5 stores it transposed, text as
    character codes."""
    classe = d.attrs.get("MATLAB_class", b"").decode()
    v = np.asarray(d[()])
    if classe == "char":
        return "".join(chr(c) for c in v.T.ravel())
    if classe == "logical":
        return v.astype(bool)
    return v.T


def _charger_mat73(chemin):
    import h5py

    with h5py.File(chemin, "r") as f:
        if "Qr" not in f:
            raise ValueError("%s: no variable Qr, the field" % chemin)
        variables = {}
        for nom, objet in f.items():
            if isinstance(objet, h5py.Group) and objet.attrs.get("MATLAB_class", b"") == b"struct":
                variables[nom] = {champ: _valeur_hdf5(d) for champ, d in objet.items()}
            elif isinstance(objet, h5py.Dataset) and not nom.startswith("#"):
                variables[nom] = _valeur_hdf5(objet)
    champ = np.atleast_2d(np.asarray(variables["Qr"], dtype=np.float64))
    return champ, _provenance_mat(variables)
