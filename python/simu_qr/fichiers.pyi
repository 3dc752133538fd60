# Types of simu_qr.fichiers: fields and their provenance from files.
import os
from typing import Any, Mapping, Optional, Union

import numpy as np
import numpy.typing as npt

ENTREES_MODELE: tuple[str, ...]

class ErreurPaire(ValueError): ...

def charger(chemin: Union[str, os.PathLike[str]]) -> tuple[npt.NDArray[np.float64], Optional[dict[str, Any]]]: ...
def provenance_de(brute: Mapping[str, Any]) -> dict[str, Any]: ...
def verifier_paire(chemin: str, brute: Mapping[str, Any]) -> None: ...
