# tests/cli/test_output_options.py
#
# What the tool does with where its output goes: an option that does
# nothing for the chosen output is a usage error naming why (given with its
# default value too); `extract -o -` writes to standard output as `read -o -`
# does; binary bytes to a terminal are refused unless --force, while a text
# segment goes to the terminal as it is.
import os
import pty
import select
import subprocess



def test_options_that_do_nothing_for_the_output_are_usage_errors(test_files, run, tmp_path):
    folder, _ = test_files
    f = folder / "B_INT8.ntf"
    npy, png, tif = tmp_path / "x.npy", tmp_path / "x.png", tmp_path / "x.tif"
    cases = [
        (["--compress", "zstd", "-o", npy], "--compress does nothing for a .npy output"),
        (["--cog", "-o", npy], "--cog does nothing for a .npy output"),
        (["--tile", "256", "-o", png], "--tile does nothing for a .png output"),
        (["--planar", "-o", "-"], "--planar does nothing for a .npy output"),
        (["--order", "F", "-o", png], "--order does nothing for a .png output: it is the memory order"),
        (["--byte-order", "file", "-o", tif], "--byte-order does nothing for a .tif output"),
        (["--stretch", "0:9", "-o", tif], "--stretch does nothing for a .tif output"),
        (["--overview-resampling", "nearest", "-o", tif], "without --cog"),
        (["--sync", "-o", "-"], "--sync does nothing for -o -"),
    ]
    for args, why in cases:
        result = run("read", f, *args)
        assert result.status == 2 and why in result.stderr, (args, result.stderr)
        assert result.stdout == "", args
    assert os.listdir(tmp_path) == []
    # Where they act, the same options are taken.
    for args in (["--compress", "zstd", "--cog", "--overview-resampling", "average", "-o", tif],
                 ["--order", "C", "--byte-order", "file", "-o", npy], ["--no-stretch", "-o", png]):
        assert run("read", f, *args).status == 0, args


def _segments(test_files):
    folder, manifest = test_files
    m = manifest["metadata"]["segments"]
    return folder / m["file"], [bytes.fromhex(t) for t in m["texts"]], [bytes.fromhex(d) for d in m["des"]]


def test_extract_to_standard_output_writes_the_data_as_stored(test_files, velkor, tmp_path):
    path, texts, des = _segments(test_files)
    for option, number, data in (("--text", 1, texts[0]), ("--text", 2, texts[1]), ("--des", 1, des[0])):
        piped = subprocess.run([velkor, "extract", str(path), option, str(number), "-o", "-"], capture_output=True,
                               timeout=60, cwd=tmp_path)
        assert piped.returncode == 0 and piped.stdout == data, (option, number, piped.stderr)
    assert not (tmp_path / "-").exists()
    with open("/dev/full", "wb") as full:
        cut = subprocess.run([velkor, "extract", str(path), "--des", "1", "-o", "-"], stdout=full,
                             stderr=subprocess.PIPE, timeout=60)
    assert cut.returncode == 1 and b"cli:stdout" in cut.stderr
    sync = subprocess.run([velkor, "extract", str(path), "--text", "1", "--sync", "-o", "-"], capture_output=True,
                          timeout=60)
    assert sync.returncode == 2 and b"--sync" in sync.stderr


def _on_a_terminal(args):
    """Runs the tool with a pseudo-terminal as standard output: exit status, what reached the terminal, stderr."""
    main, secondary = pty.openpty()
    try:
        process = subprocess.Popen(args, stdout=secondary, stderr=subprocess.PIPE)
        os.close(secondary)
        shown = b""
        while True:
            ready, _, _ = select.select([main], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(main, 65536)
            except OSError:  # the terminal is closed once the tool exits
                break
            if not chunk:
                break
            shown += chunk
        stderr = process.stderr.read().decode()
        return process.wait(timeout=60), shown, stderr
    finally:
        os.close(main)


def test_binary_output_to_a_terminal_is_refused_unless_forced(test_files, velkor):
    folder, _ = test_files
    path, texts, _ = _segments(test_files)
    image = str(folder / "B_INT8.ntf")
    cases = [  # (arguments, refused without --force)
        (["read", image, "-o", "-"], True),
        (["extract", str(path), "--des", "1", "-o", "-"], True),  # holds control bytes
        (["extract", str(path), "--text", "2", "-o", "-"], False),
    ]
    for args, refused in cases:
        status, shown, stderr = _on_a_terminal([velkor, *args])
        if refused:
            assert status == 2 and shown == b"" and "terminal" in stderr and "--force" in stderr, (args, stderr)
            status, shown, stderr = _on_a_terminal([velkor, *args, "--force"])
        assert status == 0 and shown, (args, stderr)
    assert _on_a_terminal([velkor, "extract", str(path), "--text", "2", "-o", "-"])[1] == texts[1]
    status, shown, _ = _on_a_terminal([velkor, "read", image, "--rows", "0", "-o", "-", "--force"])
    assert status == 0 and shown.startswith(b"\x93NUMPY")
