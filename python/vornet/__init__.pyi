# What type checkers see of the package: the extension's public names (its
# generated stub, _vornet.pyi), __version__ and the Python conveniences.
from ._vornet import *  # noqa: F403  (all of its public names)

__version__: str

from ._embed import Walks as Walks
from ._embed import embed as embed
from ._loader import MiniBatch as MiniBatch
from ._loader import MiniBatchLoader as MiniBatchLoader
