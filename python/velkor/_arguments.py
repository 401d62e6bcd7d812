# python/velkor/_arguments.py
#
# Checks of the public functions' plain arguments, made before the extension
# is called, so that misuse raises TypeError or ValueError naming the
# argument, never an error of the extension's own signatures.
# Paths go to the extension as bytes (os.fsencode): a name that is not UTF-8
# reaches Python as a str with surrogates, and must reach the file system as
# the bytes it came from.
"""Argument checks shared by velkor's public functions."""

import numbers
import operator
import os

import numpy as np

# Image numbers are 32-bit in the header reader; beyond that no file has one.
_LARGEST_IMAGE = 2**31 - 1


def checked_path(path):
    """The file system's bytes for a path given as str, bytes or os.PathLike."""
    encoded = os.fsencode(path)  # TypeError for anything else, naming the types it takes
    if b"\0" in encoded:
        raise ValueError(f"path {path!r} contains a NUL character")
    return encoded


def checked_image(image):
    """An image segment number as an int; range errors are the header reader's."""
    try:
        number = operator.index(image)
    except TypeError:
        raise TypeError(f"image must be an integer, not {type(image).__name__}") from None
    if abs(number) > _LARGEST_IMAGE:
        raise ValueError(f"image {number} is not an image segment number (they are numbered from 1)")
    return number


def checked_flag(value, name):
    """A True/False argument; None and numbers count by their truth, as before."""
    if value is None or isinstance(value, (bool, np.bool_, numbers.Number)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {type(value).__name__}")


def checked_choice(value, name, choices):
    """One of a few strings."""
    if not isinstance(value, str) or value not in choices:
        wanted = " or ".join(repr(c) for c in choices)
        raise ValueError(f"{name} must be {wanted}, not {value!r}")
    return value
