# Types of the public functions of simu_qr, for editors and type checkers.
from typing import Any, Iterable, Literal, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

from .fichiers import ErreurPaire as ErreurPaire
from .fichiers import charger as charger

__version__: str

class ErreurSimu(ValueError):
    identifiant: Optional[str]

class ErreurTypeSimu(ErreurSimu, TypeError): ...
class AvertissementConvergence(RuntimeWarning):
    identifiant: str

class AvertissementGraines(UserWarning):
    identifiant: str

DEFAUTS: dict[str, Union[int, float]]
PROVENANCE: tuple[str, ...]

Reel = Union[float, int, np.floating, np.integer, npt.ArrayLike]
Code = Union[int, float, np.integer, np.floating, npt.ArrayLike]
Graine = Union[int, float, np.integer, np.floating, npt.ArrayLike]
Graines = Union[range, Sequence[Graine], npt.ArrayLike, Iterable[Graine]]
Normalisation = Literal["aucune", "moyenne"]

class Simulation:
    Qr: npt.NDArray[np.float64]
    mot: float
    graine: int
    threads: int
    nx: int
    ny: int
    n_tirages: int
    nombre: int
    puissance: float
    provenance: dict[str, Any]
    catalogue: Optional[np.ndarray]

def simu_Qr(x_max: Reel, y_max: Reel, r_min: Reel, dx: Reel, type_loi: Code, loi: npt.ArrayLike, motif: Code,
            angle: Code, graine: Graine, *, threads: int = ...) -> tuple[npt.NDArray[np.float64], float]: ...
def simulation(*, x_max: Reel = ..., y_max: Reel = ..., r_min: Reel = ..., dx: Reel = ..., loi: Code = ...,
               p1: Reel = ..., p2: Reel = ..., densite: Reel = ..., motif: Code = ..., angle: Code = ...,
               graine: Graine = ..., threads: int = ..., colonnes: Optional[tuple[int, int]] = ...,
               periodique: bool = ..., normalisation: Normalisation = ..., catalogue: bool = ...) -> Simulation: ...

# The field, followed by the provenance and the catalogue when asked for.
def champ(*, x_max: Reel = ..., y_max: Reel = ..., r_min: Reel = ..., dx: Reel = ..., loi: Code = ...,
          p1: Reel = ..., p2: Reel = ..., densite: Reel = ..., motif: Code = ..., angle: Code = ...,
          graine: Graine = ..., threads: int = ..., colonnes: Optional[tuple[int, int]] = ...,
          periodique: bool = ..., normalisation: Normalisation = ..., provenance: bool = ...,
          catalogue: bool = ...) -> Any: ...

# The fields (N, ny, nx), followed by the provenance and the catalogues when asked for.
def ensemble(graines: Graines, *, x_max: Reel = ..., y_max: Reel = ..., r_min: Reel = ..., dx: Reel = ...,
             loi: Code = ..., p1: Reel = ..., p2: Reel = ..., densite: Reel = ..., motif: Code = ...,
             angle: Code = ..., threads: int = ..., memoire: Optional[float] = ..., periodique: bool = ...,
             normalisation: Normalisation = ..., provenance: bool = ..., catalogue: bool = ...) -> Any: ...

def theorie(*, x_max: Reel = ..., y_max: Reel = ..., r_min: Reel = ..., dx: Reel = ..., loi: Code = ...,
            p1: Reel = ..., p2: Reel = ..., densite: Reel = ..., motif: Code = ..., angle: Code = ...,
            q: Union[float, Sequence[float]] = ..., boites: Optional[Sequence[int]] = ...,
            decalages: Optional[Sequence[Any]] = ..., periodique: bool = ...,
            normalisation: Normalisation = ...) -> dict[str, Any]: ...
