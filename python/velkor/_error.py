# python/velkor/_error.py
#
# The one exception type of velkor, and its subclasses for a file that
# cannot be opened, which are also the matching OSError (FileNotFoundError,
# PermissionError, IsADirectoryError). They are defined in Python, not in
# the extension, so that they pickle by name: Dask workers raise them in
# their own processes and the client receives them with identifiers intact.
"""The velkor.Error exception."""

import errno


class Error(Exception):
    """A failed read, with the identifier of what went wrong.

    ``identifier`` is one of the module's (``velkor:fileOpenNoMessage``,
    ``vekrol:unsupportedBitDepth``, ...), the host runtime's (``hz:<name>``)
    or the NITF header reader's (``nitf:<name>``); ``message`` says why.
    """

    def __init__(self, identifier, message):
        super().__init__(identifier, message)
        self.identifier = identifier
        self.message = message

    def __str__(self):
        return f"{self.identifier}: {self.message}"


class FileNotFound(Error, FileNotFoundError):
    """A file that does not exist: a velkor.Error and a FileNotFoundError."""

    errno_value = errno.ENOENT

    def __init__(self, identifier, message):
        Error.__init__(self, identifier, message)
        self.errno, self.strerror = self.errno_value, message


class PermissionDenied(Error, PermissionError):
    """A file that may not be read: a velkor.Error and a PermissionError."""

    errno_value = errno.EACCES
    __init__ = FileNotFound.__init__


class IsDirectory(Error, IsADirectoryError):
    """A directory given as a file: a velkor.Error and an IsADirectoryError."""

    errno_value = errno.EISDIR
    __init__ = FileNotFound.__init__


_OPEN_FAILURES = ((": No such file or directory", FileNotFound), (": Permission denied", PermissionDenied),
                  (": it is a directory", IsDirectory))


def error_for(identifier, message):
    """The exception for an identifier and message: a file that cannot be opened also gets its OSError class."""
    if identifier.endswith(":fileOpen"):
        for ending, kind in _OPEN_FAILURES:
            if message.endswith(ending):
                return kind(identifier, message)
    return Error(identifier, message)
