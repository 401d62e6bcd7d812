# tests/cli/test_file_safety.py
#
# The tool's stderr and its handling of names, run end to end: bytes outside
# printable ASCII (in file names, in header text) reach stderr as \xNN, once,
# on one line; an OUT that is the input is refused with the input kept; a
# layout that is a directory says so.
import os
import shutil
import subprocess


def run_bytes(velkor, *args, **kwargs):
    """Runs the tool with byte arguments; returns (status, stderr bytes)."""
    args = [os.fsencode(a) if not isinstance(a, bytes) else a for a in args]
    completed = subprocess.run([os.fsencode(velkor), *args], capture_output=True, timeout=60, **kwargs)
    return completed.returncode, completed.stderr


def assert_one_clean_line(stderr):
    assert all(0x20 <= b < 0x7F for b in stderr.rstrip(b"\n")), stderr
    return stderr.decode("ascii")


def test_raw_bytes_reach_stderr_as_hex(velkor, tmp_path):
    folder = os.fsencode(tmp_path)
    missing = folder + b"/no\xff\nsuch\x01\xc3\xa9.ntf"
    status, stderr = run_bytes(velkor, "read", missing, "-o", tmp_path / "out.npy")
    assert status == 1
    text = assert_one_clean_line(stderr)
    assert text.startswith("nitf:fileOpen: cannot open '") and "/no\\xFF\\x0Asuch\\x01\\xC3\\xA9.ntf'" in text, text

    # A usage error names the output as given.
    status, stderr = run_bytes(velkor, "read", missing, "-o", folder + b"/out\xfe.txt")
    assert status == 2
    lines = stderr.decode("ascii").splitlines()
    assert lines[0].endswith("/out\\xFE.txt': the output name must end in .npy, .png or .tif"), lines
    assert len(lines) == 2 and lines[1].startswith("Run 'velkor read --help'")

    # The header reader's own quoting passes through unchanged, not quoted twice.
    junk = tmp_path / "junk.ntf"
    junk.write_bytes(b"\x00\x01\\'" + b"x" * 400)
    status, stderr = run_bytes(velkor, "read", junk, "-o", tmp_path / "out.npy")
    assert status == 1
    text = assert_one_clean_line(stderr)
    assert text.startswith("nitf:notNitf: FHDR '\\x00\\x01\\x5C\\x27'"), text


def test_out_naming_the_input_is_refused(test_files, velkor, tmp_path):
    folder, _ = test_files
    scene = tmp_path / "scene.npy"
    shutil.copyfile(folder / "B_INT8.ntf", scene)
    before = scene.read_bytes()
    link = tmp_path / "link.npy"
    link.symlink_to(scene)
    for out in (scene, link):
        status, stderr = run_bytes(velkor, "read", scene, "-o", out)
        assert status == 1
        assert stderr.decode().startswith(f"cli:outputIsInput: -o '{out}' is the input file '{scene}'"), stderr
        assert scene.read_bytes() == before


def test_layout_that_is_a_directory_says_so(velkor, tmp_path):
    status, stderr = run_bytes(velkor, "read", "--layout", tmp_path, "-o", tmp_path / "out.npy")
    assert status == 2
    assert stderr.decode().startswith(f"velkor: layout file '{tmp_path}' is a directory\n"), stderr
