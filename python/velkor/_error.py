# python/velkor/_error.py
#
# The one exception type of velkor. It is defined in Python, not in the
# extension, so that it pickles by name: Dask workers raise it in their own
# processes and the client receives it with its identifier intact.
"""The velkor.Error exception."""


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
