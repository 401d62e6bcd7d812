# tests/python/test_geotiff_output_file.py
#
# Image.to_geotiff writes through the tool's atomic output file: the mode
# follows the umask as every output's does (077 gives 0600), a folder that
# cannot be written is the tool's cli:outputFile error, and a signal
# during the write leaves nothing in OUT's folder. SIGINT raises
# KeyboardInterrupt with nothing committed; SIGTERM and SIGHUP end the
# process by the signal, the temporary file removed; a program's own
# SIGTERM handler that raises stops the write the same way. Each signal is
# sent, from a thread of the writing process, once the write holds its
# file in OUT's folder; the named-temporary path (a file system without
# O_TMPFILE) runs with a preload that takes O_TMPFILE away.
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import velkor
from conftest import random_patterns
from nitf_writer import ImageSegment, write_nitf


@pytest.mark.parametrize("mask", [0o077, 0o022, 0o002, 0o027], ids=oct)
def test_the_mode_follows_the_umask(written_image, tmp_path, mask):
    path, _ = written_image(8, "INT")
    out = tmp_path / "out.tif"
    before = os.umask(mask)
    try:
        velkor.open(path).images[0].to_geotiff(out)
    finally:
        os.umask(before)
    assert os.stat(out).st_mode & 0o777 == 0o666 & ~mask


def test_a_folder_that_cannot_be_written_is_the_tools_error(written_image, tmp_path):
    path, _ = written_image(8, "INT")
    with pytest.raises(velkor.Error) as raised:
        velkor.open(path).images[0].to_geotiff(tmp_path / "missing" / "out.tif")
    assert raised.value.identifier == "cli:outputFile"
    assert f"cannot create a file in '{tmp_path / 'missing'}'" in raised.value.message


@pytest.fixture(scope="module")
def large_image(tmp_path_factory):
    """An image whose GeoTIFF takes a good fraction of a second on one thread (27 MB of random pixels)."""
    path = tmp_path_factory.mktemp("large") / "large.ntf"
    return write_nitf(str(path), ImageSegment(random_patterns((3000, 3000, 3), 8, 7), 8, "INT", "P", (512, 512)))


# The child writes the GeoTIFF while a thread of its own sends the signal
# as soon as one of its descriptors is a file in OUT's folder: the write has
# begun and, with this much to compress, is far from its commit.
CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import velkor
    path, out, name, own_handler = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
    sig = getattr(signal, name)
    if own_handler:
        signal.signal(sig, lambda *_: sys.exit(3))
    folder = os.path.dirname(out) + "/"

    def send_once_writing():
        while True:
            for fd in os.listdir("/proc/self/fd"):
                try:
                    target = os.readlink(f"/proc/self/fd/{fd}")
                except OSError:
                    continue
                if target.startswith(folder):
                    os.kill(os.getpid(), sig)
                    return
            time.sleep(0.001)

    image = velkor.open(path).images[0]
    threading.Thread(target=send_once_writing, daemon=True).start()
    try:
        image.to_geotiff(out)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
        sys.exit(0)
    print("completed", flush=True)
""")

SIGNAL_CASES = [
    # (signal, the program's own handler raises SystemExit(3))
    pytest.param("SIGINT", False, id="SIGINT"),
    pytest.param("SIGTERM", False, id="SIGTERM"),
    pytest.param("SIGHUP", False, id="SIGHUP"),
    pytest.param("SIGTERM", True, id="SIGTERM-own-handler"),
]


@pytest.mark.parametrize("placement", ["unnamed", "named"])
@pytest.mark.parametrize("name,own_handler", SIGNAL_CASES)
def test_a_signal_during_the_write_leaves_nothing(large_image, tmp_path, placement, name, own_handler):
    env = dict(os.environ, VELKOR_THREADS="1")
    if placement == "named":
        preload = os.environ.get("VELKOR_NO_TMPFILE_PRELOAD")
        if not preload or not os.path.exists(preload):
            pytest.skip("the preload without O_TMPFILE is not built (VELKOR_NO_TMPFILE_PRELOAD)")
        env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + preload).strip()
    folder = tmp_path / "out"
    folder.mkdir()
    out = folder / "x.tif"
    child = subprocess.run([sys.executable, "-c", CHILD, large_image, str(out), name, "1" if own_handler else "0"],
                           env=env, capture_output=True, text=True, timeout=120)
    assert "completed" not in child.stdout, "the write ended before the signal: use a larger image"
    sig = getattr(signal, name)
    if own_handler:
        assert child.returncode == 3, child.stderr
    elif sig == signal.SIGINT:
        assert child.returncode == 0 and child.stdout.strip() == "KeyboardInterrupt", child.stderr
    else:
        assert child.returncode == -sig, (child.returncode, child.stderr)
    assert os.listdir(folder) == []
