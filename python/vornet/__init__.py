# The package in front of the compiled engine (the private extension
# vornet._vornet). Its namespace reads as the extension's did when it was the
# top-level module: every name the extension registers, in registration order,
# then __version__, then the conveniences written in Python. Nothing else stays
# in it, not even the submodules: they remain importable by their full names.
from . import _vornet

__doc__ = _vornet.__doc__


def _show_extension_names(extension):
    namespace = globals()
    for name, value in vars(extension).items():
        if name.startswith("__") and name.endswith("__"):
            continue
        # Pickles name a class by its module, and those written before the
        # package existed say vornet: the extension's classes keep that name.
        if isinstance(value, type) and value.__module__ == extension.__name__:
            value.__module__ = __name__
        namespace[name] = value


_show_extension_names(_vornet)
__version__ = _vornet.__version__

from ._embed import Walks, embed  # noqa: E402  (after the extension's names)
from ._loader import MiniBatch, MiniBatchLoader  # noqa: E402


def _show_python_members(*members):
    """Gives the members in this order, as members of vornet (their pickles
    and reprs name it, not the submodule)."""
    namespace = globals()
    for member in members:
        member.__module__ = __name__
        namespace[member.__name__] = namespace.pop(member.__name__)


_show_python_members(MiniBatch, MiniBatchLoader, Walks, embed)

del _show_extension_names, _show_python_members, _vornet, _loader, _embed, _files  # noqa: F821  (bound by the imports)
