# python/velkor/_region.py
#
# Python slices to the module's region: numpy's rules (stop exclusive,
# negative indices counted from the end, None for the default) become the
# module's inclusive (start, incr, stop) of the positions actually wanted.
# A step below 1 is refused before anything is read.
"""Slices of rows and columns to module regions."""

import operator


class Axis:
    """The wanted positions along one image axis: start, step and count."""

    def __init__(self, start, step, count):
        self.start = start
        self.step = step
        self.count = count

    @property
    def last(self):
        return self.start + (self.count - 1) * self.step

    def pick(self):
        """(start, step, count) of the wanted positions, as the read request takes them."""
        # A step that takes one position plays no part, and may not fit the request's 32 bits.
        return [self.start, self.step if self.count > 1 else 1, self.count]


def checked_slice(value, name):
    """Validates a rows/cols argument: None or a slice of integers, step >= 1."""
    if value is None:
        return slice(None)
    if not isinstance(value, slice):
        raise TypeError(f"{name} must be a slice or None, not {type(value).__name__}")
    parts = []
    for part, label in ((value.start, "start"), (value.stop, "stop"), (value.step, "step")):
        if part is None:
            parts.append(None)
            continue
        try:
            parts.append(operator.index(part))
        except TypeError:
            raise TypeError(f"{name}.{label} must be an integer or None, not {type(part).__name__}") from None
    if parts[2] is not None and parts[2] < 1:
        raise ValueError(f"{name}.step must be at least 1, not {parts[2]}")
    return slice(*parts)


def resolve(selection, length):
    """The Axis a checked slice selects from an axis of `length` positions."""
    start, stop, step = selection.indices(length)
    return Axis(start, step, len(range(start, stop, step)))


def checked_bands(bands, band_count):
    """A bands argument (None or 1-based band numbers) as 0-based indices, or None for every band."""
    if bands is None:
        return None
    if isinstance(bands, (str, bytes)) or not hasattr(bands, "__iter__"):
        raise TypeError(f"bands must be a list of 1-based band numbers, not {type(bands).__name__}")
    chosen = []
    for band in bands:
        try:
            number = operator.index(band)
        except TypeError:
            raise TypeError(f"bands must hold integers, not {type(band).__name__}") from None
        if not 1 <= number <= band_count:
            raise ValueError(f"band {number} does not exist: the image has {band_count} "
                             f"band{'s' if band_count != 1 else ''}, numbered from 1")
        chosen.append(number - 1)
    if not chosen:
        raise ValueError("bands must name at least one band")
    return chosen
