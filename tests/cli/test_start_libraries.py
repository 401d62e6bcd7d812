# tests/cli/test_start_libraries.py
#
# The tool maps the coordinate and TIFF libraries (velkor_geo.so, PROJ,
# GeographicLib, libtiff, libgeotiff) only for the commands that need them:
# `info` (the footprint) and a read to .tif; not --version, --help, reads
# to .npy or .png, nor extract. The dynamic loader's own log
# (LD_DEBUG=libs, on stderr) names every library a run loads; the commands
# that need them are the control that shows the check sees them. A
# velkor_geo.so that cannot be loaded fails those commands with an error
# naming the file, and leaves the others working; a velkor_geo.so or module
# named by its variable but missing is an error naming the path, never
# replaced by the installed copy.
import os
import subprocess

import pytest

GEO_LIBRARIES = ("velkor_geo.so", "libproj", "libGeographic", "libtiff", "libgeotiff")


def loaded_geo_libraries(velkor, args, **env):
    completed = subprocess.run([velkor, *map(str, args)], capture_output=True, text=True, timeout=60,
                               env={**os.environ, "LD_DEBUG": "libs", **env})
    assert completed.returncode == 0, completed.stderr[-2000:]
    # The log's lines are "PID: find library=NAME ..." and "PID: calling init: PATH".
    log = [line for line in completed.stderr.splitlines() if "library=" in line or "calling init:" in line]
    assert log, "LD_DEBUG=libs gave no log: " + completed.stderr[-2000:]
    return {name for name in GEO_LIBRARIES for line in log if name in line}


@pytest.mark.parametrize("command, needs_geo", [
    (["--version"], False),
    (["--help"], False),
    (["read", "{scene}", "-q", "-o", "{out}/plain.npy"], False),
    (["read", "{scene}", "--rows", "0:64:4", "--cols", "0:64:4", "-q", "-o", "{out}/step.npy"], False),
    (["read", "{scene}", "-q", "-o", "{out}/picture.png"], False),
    (["extract", "{segments}", "--text", "1", "-o", "{out}/text.bin"], False),
    (["info", "{scene}"], True),
    (["read", "{scene}", "-q", "-o", "{out}/scene.tif"], True),
])
def test_geo_libraries_are_loaded_only_when_needed(velkor, test_files, tmp_path, command, needs_geo):
    folder, manifest = test_files
    segments = folder / manifest["metadata"]["segments"]["file"]
    args = [a.format(scene=folder / "B_INT8.ntf", segments=segments, out=tmp_path) for a in command]
    loaded = loaded_geo_libraries(velkor, args)
    if needs_geo:
        assert loaded == set(GEO_LIBRARIES), loaded
    else:
        assert loaded == set(), loaded


def test_a_broken_geo_library_is_a_clear_error(velkor, test_files, tmp_path):
    folder, _ = test_files
    scene = folder / "B_INT8.ntf"
    broken = tmp_path / "velkor_geo.so"
    broken.write_text("not a shared object\n")
    env = {**os.environ, "VELKOR_GEO_LIBRARY": str(broken)}

    def run(*args):
        return subprocess.run([velkor, *map(str, args)], capture_output=True, text=True, timeout=60, env=env)

    for args in (["info", scene], ["read", scene, "-q", "-o", tmp_path / "scene.tif"]):
        completed = run(*args)
        assert completed.returncode == 1, completed
        assert completed.stderr.startswith(f"geo:library: cannot load {broken}: "), completed.stderr
        assert len(completed.stderr.splitlines()) == 1, completed.stderr
    assert not (tmp_path / "scene.tif").exists()
    assert [p.name for p in tmp_path.iterdir()] == ["velkor_geo.so"]  # no temporary file left either

    # The commands that do not need it are unaffected.
    assert run("read", scene, "-q", "-o", tmp_path / "plain.npy").returncode == 0


@pytest.mark.parametrize("variable, args, identifier", [
    ("VELKOR_GEO_LIBRARY", ["info", "{scene}"], "geo:library"),
    ("VELKOR_GEO_LIBRARY", ["read", "{scene}", "-q", "-o", "{out}/scene.tif"], "geo:library"),
    ("VELKOR_MODULE", ["read", "{scene}", "-q", "-o", "{out}/plain.npy"], "hz:moduleLoad"),
])
def test_a_named_library_that_is_missing_is_an_error_not_a_fallback(velkor, test_files, tmp_path, variable, args,
                                                                     identifier):
    folder, _ = test_files
    missing = tmp_path / "absent" / "copy.so"
    args = [a.format(scene=folder / "B_INT8.ntf", out=tmp_path) for a in args]
    completed = subprocess.run([velkor, *args], capture_output=True, text=True, timeout=60,
                               env={**os.environ, variable: str(missing)})
    assert completed.returncode == 1, completed
    assert completed.stderr.startswith(f"{identifier}: {variable} names {missing}, which does not exist: "), completed
    assert len(completed.stderr.splitlines()) == 1, completed.stderr
    assert [p.name for p in tmp_path.iterdir()] == []  # no output, no temporary file


def test_the_jpeg_library_is_loaded_only_to_decode(velkor, test_files, samples_dir, tmp_path):
    """libjpeg is mapped by a read of a JPEG-compressed image, not by the start nor by uncompressed reads."""
    folder, _ = test_files
    compressed = os.path.join(samples_dir, "c3_gray8.ntf")
    if not os.path.exists(compressed):
        pytest.skip("c3_gray8.ntf is not in the sample folder")

    def maps_libjpeg(*args):
        completed = subprocess.run([velkor, *map(str, args)], capture_output=True, text=True, timeout=60,
                                   env={**os.environ, "LD_DEBUG": "libs"})
        assert completed.returncode == 0, completed.stderr[-2000:]
        return any("library=libjpeg" in line or ("calling init:" in line and "/libjpeg" in line)
                   for line in completed.stderr.splitlines())

    assert not maps_libjpeg("--version")
    assert not maps_libjpeg("read", folder / "B_INT8.ntf", "-q", "-o", tmp_path / "plain.npy")
    assert maps_libjpeg("read", compressed, "-q", "-o", tmp_path / "jpeg.npy")
