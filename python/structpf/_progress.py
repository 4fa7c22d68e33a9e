"""Progress of a panel: a tqdm bar of firms, on a terminal or in a notebook."""

import sys
import warnings


def wanted(progress):
    """Whether to show progress: as asked, or by default where someone
    watches (a terminal on standard error, or a notebook's kernel)."""
    if progress is None:
        if "ipykernel" in sys.modules:
            return True
        stream = sys.stderr
        return stream is not None and hasattr(stream, "isatty") and stream.isatty()
    if not isinstance(progress, bool):
        raise TypeError(f"progress must be True, False or None, got {progress!r}")
    return progress


class FirmBar:
    """A bar counting firms done, or nothing when not shown.

    update(done, total) is called by the panel's threads one at a time, each
    holding the interpreter lock."""

    def __init__(self, total, show, what):
        self._bar = None
        if show:
            from tqdm import TqdmWarning

            with warnings.catch_warnings():
                # In a notebook without ipywidgets tqdm.auto warns as it is
                # imported, asking for them; the text bar below does without.
                warnings.simplefilter("ignore", TqdmWarning)
                from tqdm.auto import tqdm

            try:
                self._bar = tqdm(total=total, unit="firm", desc=what)
            except ImportError:
                # A notebook without ipywidgets, which tqdm's widget needs:
                # the text bar, which a notebook shows as well.
                from tqdm.std import tqdm

                self._bar = tqdm(total=total, unit="firm", desc=what)

    @property
    def callback(self):
        return self.update if self._bar is not None else None

    def update(self, done, total=None):
        if self._bar is not None:
            self._bar.update(done - self._bar.n)

    def close(self):
        if self._bar is not None:
            self._bar.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
