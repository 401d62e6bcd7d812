# python/velkor/__main__.py
#
# `python -m velkor ARGS` and the `velkor` command pip installs: both run
# the package's own copy of the velkor tool (the same program cmake
# installs), which finds the module and its GeoTIFF library beside it.
# A reader would get wrong: the tool replaces this process (exec), so its
# exit status, signals and standard streams are the tool's own; nothing of
# Python runs after it.
"""Runs the velkor tool that ships inside the package."""

import os
import sys


def tool_path() -> str:
    """The package's velkor tool."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "velkor")


def main() -> None:
    tool = tool_path()
    if not os.access(tool, os.X_OK):
        sys.exit(f"velkor: the package has no runnable tool at {tool!r}: reinstall velkor")
    os.execv(tool, ["velkor", *sys.argv[1:]])


if __name__ == "__main__":
    main()
