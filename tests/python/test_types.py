"""The type stubs say what the functions take: every public function of the
package has a stub with its parameters, in its order and with its kinds,
and the stubs ship beside the modules with their py.typed marker."""

import ast
import importlib
import inspect
import pathlib

import pytest

import simu_qr

PAQUET = pathlib.Path(simu_qr.__file__).parent
MODULES = ["simu_qr", "simu_qr.dask", "simu_qr.xarray", "simu_qr.fichiers", "simu_qr.analyse"]


def fonctions_du_stub(module):
    nom = "__init__" if module == "simu_qr" else module.split(".")[1]
    arbre = ast.parse((PAQUET / (nom + ".pyi")).read_text())
    return {f.name: f.args for f in arbre.body if isinstance(f, ast.FunctionDef)}


def parametres(arguments):
    positionnels = [(a.arg, "POSITIONAL_OR_KEYWORD") for a in arguments.posonlyargs + arguments.args]
    nommes = [(a.arg, "KEYWORD_ONLY") for a in arguments.kwonlyargs]
    reste = [(arguments.vararg.arg, "VAR_POSITIONAL")] if arguments.vararg else []
    mots = [(arguments.kwarg.arg, "VAR_KEYWORD")] if arguments.kwarg else []
    return positionnels + reste + nommes + mots


@pytest.mark.parametrize("module", MODULES)
def test_stubs_des_fonctions_publiques(module):
    m = importlib.import_module(module)
    stubs = fonctions_du_stub(module)
    # Those defined here; a re-export has its stub where it is defined.
    publiques = [n for n in getattr(m, "__all__", [])
                 if inspect.isfunction(getattr(m, n)) and getattr(m, n).__module__ == module]
    assert publiques and set(publiques) <= set(stubs)
    for nom in publiques:
        reels = [(p.name, p.kind.name) for p in inspect.signature(getattr(m, nom)).parameters.values()]
        assert parametres(stubs[nom]) == reels, nom
    assert (PAQUET / "py.typed").exists()
