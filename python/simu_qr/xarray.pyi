# Types of simu_qr.xarray: DataArrays (followed by the catalogue(s) when asked for).
from typing import Any

from . import Graines

def champ(*, dask: bool = ..., largeur: int = ..., catalogue: bool = ..., **options: Any) -> Any: ...
def ensemble(graines: Graines, *, dask: bool = ..., chunks: Any = ..., catalogue: bool = ...,
             **options: Any) -> Any: ...
