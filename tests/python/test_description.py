# tests/python/test_description.py
#
# The one description of a file as each front end gives it: velkor.info,
# `velkor info --json` read back by json.loads and velkor.open's per-image
# metadata are equal, on a file with hostile bytes in the text fields a
# person reads and on every real sample; header text is display text
# (printable ASCII, other bytes and the backslash as \xNN) in all of them
# and on the text page; a problem the parser records is shown; the
# description is built without the GIL; and memory stays in proportion
# to the file for a file of dense TREs.
# A reader would get wrong: memory is the peak of a fresh child process
# (resource's RUSAGE_CHILDREN of an interpreter started for that one run),
# so earlier tests' children never count.
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import velkor
from header_text_files import PatchedImage, blank_tres, des_subheader, nitf_file, text_subheader

# Escape, BEL, NUL, an escape sequence's look-alike, CR, LF, 0xFF and DEL.
HOSTILE = b"\x1b]0;owned\x07\x00\\x41\n\r\xff\x7f"
HOSTILE_SHOWN = "\\x1B]0;owned\\x07\\x00\\x5Cx41\\x0A\\x0D\\xFF\\x7F"


def write_hostile(path):
    image = PatchedImage(iid1=HOSTILE[:10], iid2=b"two " + HOSTILE, isorce=HOSTILE, irepband=b"\x1b\x07",
                         comments=[b"line\nforged: yes", HOSTILE], udid=blank_tres(2) + b"BAD\x01\x02\x1b00002ab")
    path.write_bytes(nitf_file([image, PatchedImage(iid1=b"plain")], ftitle=b"title " + HOSTILE,
                               udhd=blank_tres(2),
                               texts=[(text_subheader(b"\x1b[2J", b"t" + HOSTILE), b"hello")],
                               des=[(des_subheader(b"DES\nID\\", after=b"extra"), b"payload"),
                                    (des_subheader(b"CLEAN"), b"data")]))
    return str(path)


def cli_json(cli, path):
    completed = subprocess.run([cli, "info", "--json", path], capture_output=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def assert_one_description(cli, path):
    info = velkor.info(path)
    assert info == cli_json(cli, path), path
    with velkor.open(path) as opened:
        assert [image.metadata for image in opened.images] == info["images"], path
    return info


def header_strings(value, key=""):
    """Every string of a description but the path given (file, layout filename), with its key."""
    if isinstance(value, dict):
        for k, v in value.items():
            if k not in ("file", "filename"):
                yield from header_strings(v, k)
    elif isinstance(value, list):
        for v in value:
            yield from header_strings(v, key)
    elif isinstance(value, str):
        yield key, value


def test_hostile_header_text_is_the_same_display_text_everywhere(tmp_path, cli):
    path = write_hostile(tmp_path / "hostile.ntf")
    info = assert_one_description(cli, path)
    image = info["images"][0]
    assert info["title"] == "title " + HOSTILE_SHOWN and info["fields"]["ftitle"] == info["title"]
    assert image["iid1"] == "\\x1B]0;owned\\x07" and image["fields"]["iid1"] == image["iid1"]
    assert image["iid2"] == "two " + HOSTILE_SHOWN and image["isorce"] == HOSTILE_SHOWN
    assert image["comments"] == ["line\\x0Aforged: yes", HOSTILE_SHOWN]
    assert image["fields"]["icom2"] == HOSTILE_SHOWN
    assert image["band_info"][0]["irepband"] == "\\x1B\\x07" == image["fields"]["irepband1"]
    assert image["tres"][2]["tag"] == "BAD\\x01\\x02\\x1B"
    assert info["texts"][0]["id"] == "\\x1B[2J" and info["texts"][0]["title"] == "t" + HOSTILE_SHOWN
    assert info["data_extensions"][0]["id"] == "DES\\x0AID\\x5C" == info["data_extensions"][0]["fields"]["desid"]
    # One rule: nothing outside printable ASCII, and every backslash starts an \xNN escape.
    for key, text in header_strings(info):
        assert all(0x20 <= ord(c) <= 0x7E for c in text), (key, text)
        assert text.replace("\\x", "").count("\\") == 0, (key, text)
    page = subprocess.run([cli, "info", "--verbose", path], capture_output=True, timeout=60)
    assert page.returncode == 0, page.stderr
    assert all(b == 0x0A or 0x20 <= b <= 0x7E for b in page.stdout), page.stdout
    lines = page.stdout.decode("ascii").splitlines()
    assert "  comment: line\\x0Aforged: yes" in lines and not any(line.startswith("forged") for line in lines)
    assert "title: title " + HOSTILE_SHOWN in lines


def test_a_problem_of_a_parsed_subheader_is_shown(tmp_path, cli):
    path = write_hostile(tmp_path / "hostile.ntf")
    info = velkor.info(path)
    extra, clean = info["data_extensions"]
    assert extra["parsed"] and extra["problem"]["identifier"] == "nitf:lengthMismatch", extra
    assert "ends at offset" in extra["problem"]["message"]
    assert clean["parsed"] and clean["problem"] is None
    page = subprocess.run([cli, "info", path], capture_output=True, text=True, timeout=60).stdout
    assert page.count("  problem: nitf:lengthMismatch: ") == 1, page


def test_repeated_tre_groups_are_lists_of_records_in_every_front_end(tmp_path, cli):
    # J2KLRA: ORIG, NLEVELS_O, NBANDS_O, NLAYERS_O = 2, then two LAYER_ID + BITRATE groups;
    # the second bitrate holds an escape byte, shown as display text.
    data = b"0" b"05" b"00001" b"002" b"000" b"00.031250" b"001" b"0\x1b.062500"
    image = PatchedImage(ixshd=b"J2KLRA%05d" % len(data) + data)
    path = str(tmp_path / "layers.ntf")
    with open(path, "wb") as out:
        out.write(nitf_file([image]))
    tre = assert_one_description(cli, path)["images"][0]["tres"][0]
    assert tre["decoded"], tre["problem"]
    assert tre["fields"] == {"orig": "0", "nlevels_o": "05", "nbands_o": "00001", "nlayers_o": "002",
                             "layer": [{"layer_id": "000", "bitrate": "00.031250"},
                                       {"layer_id": "001", "bitrate": "0\\x1B.062500"}]}
    page = subprocess.run([cli, "info", path], capture_output=True, text=True, timeout=120).stdout
    assert ("nlayers_o 002, layer [layer_id 000, bitrate 00.031250] [layer_id 001, bitrate 0\\x1B.062500]"
            in page), page


def test_every_sample_is_described_alike_by_every_front_end(samples_dir, cli):
    names = sorted(n for n in os.listdir(samples_dir) if n.lower().endswith((".ntf", ".nitf", ".nsf")))
    described = 0
    for name in names:
        path = os.path.join(samples_dir, name)
        try:
            info = velkor.info(path)
        except velkor.Error:
            continue  # a file the header reader refuses has no description
        assert info == cli_json(cli, path), name
        with velkor.open(path) as opened:
            assert [image.metadata for image in opened.images] == info["images"], name
        for key, text in header_strings(info):
            assert all(0x20 <= ord(c) <= 0x7E for c in text), (name, key, text)
        described += 1
    assert described >= 10, names


def write_dense(path, images):
    """`images` image segments of 18,180 TREs each (two full TRE areas): about 200 KB of TREs per image."""
    area = blank_tres(9090)
    path.write_bytes(nitf_file([PatchedImage(rows=1, cols=1, udid=area, ixshd=area) for _ in range(images)]))
    return str(path)


@pytest.mark.parametrize("call", ["info", "open"])
def test_other_threads_run_while_a_large_description_is_made(tmp_path, call):
    path = write_dense(tmp_path / "dense.ntf", 50)  # 909,000 TREs: the call takes a second or more
    ticks, running, stop = [], threading.Event(), threading.Event()

    def worker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            running.set()
            time.sleep(0.001)  # the GIL is let go here: a thread holding it through its call stops these ticks

    thread = threading.Thread(target=worker)
    thread.start()
    try:
        running.wait(10)
        entered = time.perf_counter()
        result = velkor.info(path) if call == "info" else velkor.open(path)
        left = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    inside = [t for t in ticks if entered < t < left]
    # Held through the description, or through the making of the dicts
    # (about a third of the call), the GIL would stop the ticks that long
    # (the header read alone lets it go); given up now and then, it leaves
    # gaps of a few switch intervals. A ratio, not a time: a slow machine
    # slows both.
    gaps = [b - a for a, b in zip([entered] + inside, inside + [left])]
    assert len(inside) >= 5 and max(gaps) < 0.2 * (left - entered), (len(inside), max(gaps), left - entered)
    tres = result["images"][49]["tres"] if call == "info" else result.images[49].metadata["tres"]
    assert len(tres) == 18180 and tres[-1]["area"] == "IXSHD"


PEAK_SCRIPT = """
    import json, resource, subprocess, sys
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
"""


def peak_bytes(*command):
    """Peak resident bytes of `command`, run as the only child of a fresh interpreter."""
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(PEAK_SCRIPT), *command], capture_output=True,
                               text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    return int(completed.stdout)


def test_memory_of_a_description_of_dense_tres_follows_the_file(tmp_path, cli):
    path = write_dense(tmp_path / "dense.ntf", 40)
    size = os.path.getsize(path)
    small = write_dense(tmp_path / "small.ntf", 1)
    baseline = peak_bytes(cli, "info", small)
    # The parsed headers take about 190 bytes per 11-byte TRE; the printed
    # description adds one segment's record at a time. A whole description
    # as a tree of JSON values took over 100 times the file.
    for args in (["info"], ["info", "--json"], ["info", "--verbose"]):
        peak = peak_bytes(cli, *args, path)
        assert peak - baseline < 24 * size, (args, peak, baseline, size)
    # Python's own objects are the most of it (a dict of ten values per TRE,
    # some 60 times the file); the text round trip and the copies of the
    # record took 290 times the file.
    for call in ("velkor.open(sys.argv[1])", "velkor.info(sys.argv[1])"):
        python = [sys.executable, "-c", "import sys, velkor; " + call]
        assert peak_bytes(*python, path) - peak_bytes(*python, small) < 90 * size, call
