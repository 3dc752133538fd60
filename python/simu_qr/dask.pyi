# Types of simu_qr.dask: lazy arrays, followed by the provenance and the
# catalogue(s) when asked for.
from typing import Any

from . import Graines

def ensemble(graines: Graines, *, chunks: Any = ..., threads: int = ..., provenance: bool = ...,
             catalogue: bool = ..., **options: Any) -> Any: ...
def champ(*, largeur: int = ..., threads: int = ..., provenance: bool = ..., catalogue: bool = ...,
          **options: Any) -> Any: ...
