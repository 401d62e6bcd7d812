# tests/cli/test_end_to_end.py
#
# The tool as a user meets it: exit statuses, stderr identifiers, nothing
# left at OUT (or beside it) after a failure, .npy files numpy reads to the
# right dtype and values, `read --layout` with its JSON inputs and the
# module's and host's own errors, PNG pictures (read back by GDAL), `info`
# as text and JSON, --help, and the bundled sample rebuilt byte for byte.
import json
import os
import re
import resource
import subprocess

import numpy as np
import pytest


# The dtype of every depth and pixel type of the test set with
# --byte-order file: stored 16/32/64-bit samples keep the file's big-endian
# order, unpacked widths are native (this machine is little-endian), single
# bytes have no order. The default, native, marks every one native.
EXPECTED_DTYPES = {
    (1, "B"): "|b1", (4, "INT"): "|u1", (8, "INT"): "|u1", (8, "SI"): "|i1",
    (12, "INT"): "<u2", (12, "SI"): "<i2", (16, "INT"): ">u2", (16, "SI"): ">i2",
    (24, "INT"): "<u4", (32, "INT"): ">u4", (32, "SI"): ">i4", (32, "R"): ">f4", (64, "R"): ">f8",
}


def case(manifest, name):
    return next(c for c in manifest["images"] if c["name"] == name)


def test_byte_order_table_every_depth_both_choices(test_files, read_npy):
    folder, manifest = test_files
    seen = set()
    for c in manifest["images"]:
        key = (c["bits"], c["pvtype"])
        stored = read_npy(folder / c["file"], "--image", c["image"], "--byte-order", "file")
        native = read_npy(folder / c["file"], "--image", c["image"])
        assert stored.dtype.str == EXPECTED_DTYPES[key], c["name"]
        assert native.dtype.isnative and native.dtype == stored.dtype.newbyteorder("="), c["name"]
        # numpy reads the same values from both: the mark says what the bytes are.
        assert np.array_equal(native, stored, equal_nan=native.dtype.kind == "f"), c["name"]
        assert np.isfortran(native) and native.shape == (c["rows"], c["cols"], c["bands"]), c["name"]
        seen.add(key)
    assert seen == set(EXPECTED_DTYPES)
    # Values, not just types: signed and real samples read as numbers.
    si16 = read_npy(folder / "B_SI16.ntf", "--byte-order", "file")
    expected = np.load(folder / "B_SI16.expected.npy").astype(np.uint16).view(np.int16)
    assert np.array_equal(si16.astype(np.int16), expected)
    r32 = read_npy(folder / "P_R32.ntf")
    assert r32[0, 0, 1] == np.float32(0 - 0 / 64 + 1000.5)
    assert np.isnan(r32[1, 2, 0]) and r32[2, 1, 0] == -np.inf


# Axis texts and the Python slice (or single index) each stands for.
AXIS_TEXTS = [
    ("", slice(None)), ("::", slice(None)), ("0:32", slice(0, 32)), ("10:", slice(10, None)),
    ("-10:", slice(-10, None)), (":-3", slice(None, -3)), ("::4", slice(None, None, 4)),
    ("5::7", slice(5, None, 7)), ("-50:-2:3", slice(-50, -2, 3)), ("-1000:7", slice(-1000, 7)),
    ("3:100000", slice(3, 100000)), ("2:9:1000", slice(2, 9, 1000)), ("7:7", slice(7, 7)),
    ("40:10", slice(40, 10)), ("500:", slice(500, None)), (":-500", slice(None, -500)),
    ("0", 0), ("17", 17), ("-1", -1), ("-70", -70),
]


def test_axis_text_selects_what_python_slices_select(test_files, read_npy):
    folder, _ = test_files
    expected = np.load(folder / "B_INT8.expected.npy").astype(np.uint8)  # 70 x 120 x 3
    for text, wanted in AXIS_TEXTS:
        for option, axis in (("--rows", 0), ("--cols", 1)):
            size = expected.shape[axis]
            if isinstance(wanted, slice):
                positions = list(range(*wanted.indices(size)))  # Python's own rule
            else:
                positions = [wanted % size]                    # one position, the axis kept
            got = read_npy(folder / "B_INT8.ntf", *([f"{option}={text}"] if text else []))
            want = np.take(expected, positions, axis=axis)
            assert got.shape == want.shape, f"{option}={text}: {got.shape} != {want.shape}"
            assert np.array_equal(got, want), f"{option}={text}"
            assert got.dtype.str == "|u1", f"{option}={text}"  # empty selections keep the dtype


# (arguments after "read", expected identifier); each must exit 1.
def read_failures(folder):
    return [
        (["/nonexistent/scene.ntf"], "nitf:fileOpen"),
        ([folder / "B_INT8.ntf", "--image", "2"], "nitf:imageNumber"),
        ([folder / "compressed_C4.ntf"], "nitf:compressed"),
        ([folder / "cut_header.ntf"], "nitf:truncatedHeader"),
        ([folder / "not_nitf.ntf"], "nitf:notNitf"),
        ([folder / "B_INT8_short.ntf"], "nitf:truncated"),
    ]


@pytest.fixture(scope="module")
def damaged_files(test_files):
    folder, _ = test_files
    data = (folder / "B_INT8.ntf").read_bytes()
    (folder / "cut_header.ntf").write_bytes(data[:300])
    (folder / "not_nitf.ntf").write_bytes(b"hello, this is not a NITF file\n" * 20)
    # The last band-block of the last block (48 x 32 bytes) is missing.
    (folder / "B_INT8_short.ntf").write_bytes(data[:-48 * 32])
    return folder


def test_failed_reads_exit_1_with_identifier_and_leave_nothing(damaged_files, run, tmp_path):
    for args, identifier in read_failures(damaged_files):
        for out in (tmp_path / "out.npy", tmp_path / "out.png"):
            result = run("read", *args, "-o", out)
            assert result.status == 1, f"{args}: {result.status} {result.stderr}"
            assert result.identifier() == identifier, f"{args}: {result.stderr}"
            assert len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert os.listdir(tmp_path) == [], "a failed read left a file behind"


def test_refused_segments_exit_1_with_their_identifier(test_files, run, tmp_path):
    folder, manifest = test_files
    assert len(manifest["refusals"]) >= 6
    for r in manifest["refusals"]:
        result = run("read", folder / r["file"], "-o", tmp_path / "x.npy")
        assert (result.status, result.identifier()) == (1, r["identifier"]), f"{r['name']}: {result.stderr}"
        info = run("info", folder / r["file"], "--json")
        assert info.status == 0
        image = json.loads(info.stdout)["images"][0]
        assert not image["readable"] and image["refusal"]["identifier"] == r["identifier"]
    assert os.listdir(tmp_path) == []


def test_a_failed_read_keeps_an_earlier_output(test_files, run, tmp_path):
    folder, _ = test_files
    out = tmp_path / "result.npy"
    out.write_bytes(b"earlier")
    assert run("read", folder / "compressed_C4.ntf", "-o", out).status == 1
    assert out.read_bytes() == b"earlier"
    assert run("read", folder / "B_INT8.ntf", "-o", tmp_path / "missing-folder" / "x.npy").identifier() == \
        "cli:outputFile"


def test_truncated_data_is_refused_unless_allowed(damaged_files, test_files, run, read_npy, tmp_path):
    folder, _ = test_files
    short = damaged_files / "B_INT8_short.ntf"
    result = run("read", short, "-o", tmp_path / "x.npy")
    assert f"{48 * 32} bytes are missing" in result.stderr
    expected = np.load(folder / "B_INT8.expected.npy").astype(np.uint8)
    # A window inside the blocks that are there needs no permission.
    assert np.array_equal(read_npy(short, "--rows", "0:32", "--cols", "0:96"), expected[:32, :96])
    whole = read_npy(short, "--allow-truncated")
    assert np.array_equal(whole[:64], expected[:64])
    assert np.array_equal(whole[64:, :96], expected[64:, :96])
    assert np.array_equal(whole[64:, 96:, :2], expected[64:, 96:, :2])
    assert not whole[64:, 96:, 2].any()  # the missing band-block reads as zeros


def test_usage_errors_exit_2(test_files, run, tmp_path):
    folder, _ = test_files
    f = folder / "B_INT8.ntf"
    out = tmp_path / "x.npy"
    cases = [
        [],
        ["read"],
        ["frobnicate", f],
        ["info"],
        ["read", f],                                        # no -o
        ["read", "-o", out],                                # neither FILE nor --layout
        ["read", f, "-o", tmp_path / "x.jpg"],              # unknown output kind
        ["read", f, "--rows", "1:2:0", "-o", out],
        ["read", f, "--rows", "70", "-o", out],             # past the last row (69)
        ["read", f, "--rows=-71", "-o", out],               # before the first row
        ["read", f, "--cols", "50:10", "-o", tmp_path / "x.png"],  # no pixel for a picture
        ["read", f, "--rows", "::-1", "-o", out],
        ["read", f, "--rows", "end", "-o", out],
        ["read", f, "--image", "0", "-o", out],
        ["read", f, "--layout", tmp_path / "l.json", "-o", out],
        ["read", f, "--region", tmp_path / "r.json", "-o", out],
        ["read", f, "--byte-order", "big", "-o", out],      # native or file
        ["read", f, "--stored", "big", "-o", out],          # layout mode only
        ["read", "--layout", tmp_path / "l.json", "--rows", "0:1", "-o", out],
        ["read", "--layout", tmp_path / "l.json", "--stored", "middle", "-o", out],
        ["read", "--layout", tmp_path / "absent.json", "-o", out],
        ["read", f, "--bands", "4", "-o", out],              # the image has 3 bands
        ["read", f, "--bands", "1,,2", "-o", out],
        ["read", f, "--order", "K", "-o", out],
        ["read", f, "--order", "C", "-o", tmp_path / "x.png"],  # --order is for .npy
        ["read", f, "--bands", "4", "-o", tmp_path / "x.png"],
        ["read", f, "--bands", "1,2", "-o", tmp_path / "x.png"],
        ["read", f, "--bands", "0", "-o", tmp_path / "x.png"],
        ["read", f, "--stretch", "0:255", "-o", out],         # stretches are for .png
        ["read", f, "--no-stretch", "-o", out],
        ["read", f, "--stretch", "9:1", "-o", tmp_path / "x.png"],
        ["read", f, "--stretch", "0:x", "-o", tmp_path / "x.png"],
        ["read", f, "--stretch", "100", "-o", tmp_path / "x.png"],
        ["read", f, "--stretch", "0:9", "--no-stretch", "-o", tmp_path / "x.png"],
    ]
    (tmp_path / "l.json").write_text('{"filename": "x"}')
    for args in cases:
        result = run(*args)
        assert result.status == 2, f"{args}: {result.status} {result.stderr}"
        assert result.stderr.strip(), args
    assert sorted(os.listdir(tmp_path)) == ["l.json"]


def test_numeric_option_errors_name_the_value_given_and_the_valid_range(test_files, run, tmp_path):
    folder, _ = test_files
    f = folder / "B_INT8.ntf"  # 70 rows, 3 bands, no text or DES segment
    out = tmp_path / "x.npy"
    cases = [
        (["extract", f, "--des", "0", "-o", out], ["0", "1 to 999"]),
        (["extract", f, "--text", "-3", "-o", out], ["-3", "1 to 999"]),
        (["extract", f, "--des", "99999999999999999999", "-o", out], ["99999999999999999999", "1 to 999"]),
        (["read", f, "--rows", "99999999999999999999999", "-o", out], ["99999999999999999999999", "0 to 69"]),
        (["read", f, "--cols=-99999999999999999999999", "-o", out], ["-99999999999999999999999", "to -1"]),
        (["read", f, "--threads", "0", "-o", out], ["0", "1 to 256"]),
        (["read", f, "--threads", "99999999999999999999", "-o", out], ["99999999999999999999", "1 to 256"]),
        (["read", f, "--tile", "0", "-o", tmp_path / "x.tif"], ["0", "16 to 4096"]),
    ]
    for args, words in cases:
        result = run(*args)
        assert result.status == 2, f"{args}: {result.status} {result.stderr}"
        first = result.stderr.splitlines()[0]
        for word in words:
            assert word in first, (args, first)
        # Plain numbers: no float formatting and no digits beyond those given.
        longest = max(len(w) for w in words)
        assert all(len(n) <= max(longest, 4) for n in re.findall(r"[0-9]+", first)), (args, first)
        assert "." not in first, (args, first)


def test_help_documents_every_option_with_an_example(run):
    top = run("--help")
    assert top.status == 0 and "info" in top.stdout and "read" in top.stdout and "Examples" in top.stdout
    for command, options in [("info", ["--json"]),
                             ("read", ["--image", "--rows", "--cols", "--allow-truncated", "--layout",
                                       "--region", "--stored", "--byte-order", "--output", "--bands", "--order"])]:
        result = run(command, "--help")
        assert result.status == 0
        assert "Examples:" in result.stdout
        for option in options:
            assert option in result.stdout, f"{command} --help lacks {option}"
        if command == "read":
            for line in result.stdout.split("Examples:")[0].split("\n  --")[1:]:
                assert "e.g." in line or "allow-truncated" in line, f"no example for --{line.split()[0]}"


# ---- read --layout ----

def write_json(path, value):
    path.write_text(json.dumps(value))
    return path


@pytest.fixture()
def raw_file(tmp_path):
    """A 20 x 30 single-block, one-band file of little-endian uint16 at offset 17."""
    values = (np.arange(600, dtype=np.uint16) * 97).reshape(20, 30)
    path = tmp_path / "raw.dat"
    path.write_bytes(b"\xee" * 17 + values.astype("<u2").tobytes())
    layout = {"filename": str(path), "imageWidth": 30, "imageHeight": 20, "samplesPerPixel": 1,
              "bitsPerSample": 16, "planarConfiguration": "B", "offsetStart": 17, "tileWidth": 30,
              "tileHeight": 20, "pixelType": 1}
    return values, layout


def test_layout_mode_reads_any_layout_in_the_order_it_is_told(raw_file, tmp_path, read_npy):
    values, layout = raw_file
    l = write_json(tmp_path / "l.json", layout)
    little = read_npy("--layout", l, "--stored", "little", "--byte-order", "file")
    assert little.dtype.str == "<u2" and np.array_equal(little[:, :, 0], values)
    big = read_npy("--layout", l, "--byte-order", "file")  # stored big-endian by default: the bytes the other way round
    assert big.dtype.str == ">u2" and np.array_equal(big[:, :, 0], values.byteswap())
    native = read_npy("--layout", l, "--stored", "little")  # the machine's order by default
    assert native.dtype == np.dtype("=u2") and native.dtype.isnative and np.array_equal(native[:, :, 0], values)
    region = write_json(tmp_path / "r.json", [{"start": 2, "incr": 3, "stop": "inf"},
                                               {"start": 0, "incr": 1, "stop": 9}])
    window = read_npy("--layout", l, "--region", region, "--stored", "little")
    assert np.array_equal(window[:, :, 0], values[2::3, 0:10])
    # Unpacked widths are native whatever --stored says.
    eight = write_json(tmp_path / "l8.json", {**layout, "bitsPerSample": 8, "imageWidth": 60, "tileWidth": 60})
    assert read_npy("--layout", eight, "--stored", "big", "--byte-order", "file").dtype.str == "|u1"


def test_layout_from_info_reads_the_same_array(test_files, run, read_npy, tmp_path):
    folder, _ = test_files
    for name in ("S_INT12.ntf", "second_image_R_SI16.ntf", "nm_block_records_P_INT16.ntf"):
        info = json.loads(run("info", folder / name, "--json").stdout)
        layout = write_json(tmp_path / "layout.json", info["images"][-1]["layout"])
        image = len(info["images"])
        assert np.array_equal(read_npy("--layout", layout), read_npy(folder / name, "--image", image)), name


def layout_failures(layout):
    """(layout, region or None, identifier): malformed inputs meet the module's and host's errors."""
    one_element_region = [{"start": 0, "incr": 1, "stop": 1}]
    no_stop = [{"start": 0, "incr": 1}, {"start": 0, "incr": 1, "stop": 1}]
    zero_incr = [{"start": 0, "incr": 1, "stop": 1}, {"start": 0, "incr": 0, "stop": 1}]
    without_width = {k: v for k, v in layout.items() if k != "imageWidth"}
    return [
        ({**layout, "filename": "/nonexistent/raw.dat"}, None, "velkor:fileOpenNoMessage"),
        ({**layout, "bitsPerSample": 33}, None, "vekrol:unsupportedBitDepth"),
        ({**layout, "planarConfiguration": "X"}, None, "velkor:badPlanarConfiguration"),
        ({**layout, "pixelType": 7}, None, "velkor:badSampleFormat"),
        ({**layout, "pixelType": 3}, None, "velkor:badBitsPluSampleCombo"),
        (layout, zero_incr, "velkor:badSampleFormat"),
        (without_width, None, "hz:missingField"),
        ({**layout, "imageWidth": "wide"}, None, "hz:notNumericScalar"),
        ({**layout, "imageWidth": None}, None, "hz:notNumericScalar"),
        ({**layout, "imageWidth": [30, 30]}, None, "hz:notNumericScalar"),
        ({**layout, "filename": 5}, None, "hz:notText"),
        (5, None, "hz:notStructure"),
        (layout, one_element_region, "hz:missingField"),
        # The field exists in the structure array, empty in the element that lacks it.
        (layout, no_stop, "hz:notNumericScalar"),
    ]


def test_malformed_layouts_meet_the_modules_and_hosts_errors(raw_file, tmp_path, run):
    _, layout = raw_file
    out = tmp_path / "out.npy"
    for value, region, identifier in layout_failures(layout):
        args = ["read", "--layout", write_json(tmp_path / "l.json", value)]
        if region is not None:
            args += ["--region", write_json(tmp_path / "r.json", region)]
        result = run(*args, "-o", out)
        assert (result.status, result.identifier()) == (1, identifier), f"{value} {region}: {result.stderr}"
        assert not out.exists()
    (tmp_path / "bad.json").write_text("{'not': json}")
    assert run("read", "--layout", tmp_path / "bad.json", "-o", out).status == 2


def test_block_buffer_that_cannot_be_allocated(raw_file, tmp_path, velkor):
    _, layout = raw_file
    # One block of 65536 x 65535 samples, all inside the image: the scatter needs the whole unit (a block
    # mostly past a small image needs only its part inside), even for one pixel of it.
    huge = write_json(tmp_path / "l.json", {**layout, "bitsPerSample": 8, "imageWidth": 65536, "imageHeight": 65535,
                                            "tileWidth": 65536, "tileHeight": 65535})
    one_pixel = write_json(tmp_path / "r.json", [{"start": 0, "incr": 1, "stop": 0}] * 2)

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    result = subprocess.run([velkor, "read", "--layout", huge, "--region", one_pixel, "-o", tmp_path / "x.npy"],
                            capture_output=True, text=True, preexec_fn=limit_memory, timeout=60)
    if "ReserveShadowMemoryRange" in result.stderr:
        pytest.skip("a sanitizer build cannot start under an address-space limit")
    assert result.returncode == 1
    assert result.stderr.startswith("velkor:memoryAllocation: "), result.stderr
    assert "4294901760" in result.stderr
    assert not (tmp_path / "x.npy").exists()


# ---- pictures ----

def stretch_bytes(band):
    """The 2nd..98th percentile stretch, computed independently of the tool."""
    values = np.sort(band.astype(np.float64).ravel())
    low = values[int(round(0.02 * (len(values) - 1)))]
    high = values[int(round(0.98 * (len(values) - 1)))]
    scaled = np.floor((band.astype(np.float64) - low) / (high - low) * 255.0 + 0.5)
    return np.clip(scaled, 0, 255).astype(np.uint8)


@pytest.fixture(scope="module")
def example_sample():
    folder = os.environ.get("VELKOR_EXAMPLES")
    if not folder or not os.path.exists(os.path.join(folder, "sample.ntf")):
        pytest.skip("VELKOR_EXAMPLES does not hold sample.ntf")
    return os.path.join(folder, "sample.ntf")


def test_png_of_the_bundled_sample(example_sample, run, read_npy, tmp_path, gdal_read):
    png = tmp_path / "sample.png"
    assert run("read", example_sample, "-o", png).status == 0
    picture = gdal_read(png)
    values = read_npy(example_sample)
    assert picture.shape == (180, 280, 3) and picture.dtype == np.uint8
    for b in range(3):  # 12 bits in 16: stretched per band
        assert np.array_equal(picture[:, :, b], stretch_bytes(values[:, :, b])), f"band {b + 1}"
    swapped = tmp_path / "bgr.png"
    assert run("read", example_sample, "--bands", "3,2,1", "-o", swapped).status == 0
    assert np.array_equal(gdal_read(swapped), picture[:, :, ::-1])
    overview = tmp_path / "overview.png"
    assert run("read", example_sample, "--rows", "::8", "--cols", "::8", "-o", overview).status == 0
    assert gdal_read(overview).shape == (23, 35, 3)
    mask = tmp_path / "mask.png"
    assert run("read", example_sample, "--image", "2", "-o", mask).status == 0
    bits = read_npy(example_sample, "--image", "2")
    assert bits.dtype == np.bool_
    mask_picture = gdal_read(mask)[:, :, 0]
    assert set(np.unique(mask_picture)) <= {0, 1}  # a 1-bit PNG
    assert np.array_equal(mask_picture.astype(bool), bits[:, :, 0])


def test_png_of_bytes_is_the_values_themselves(test_files, run, tmp_path, gdal_read):
    folder, _ = test_files
    grey = tmp_path / "grey.png"
    assert run("read", folder / "B_INT8.ntf", "--bands", "2", "-o", grey).status == 0
    expected = np.load(folder / "B_INT8.expected.npy").astype(np.uint8)
    assert np.array_equal(gdal_read(grey)[:, :, 0], expected[:, :, 1])


def test_png_stretch_options(example_sample, run, read_npy, tmp_path, gdal_read):
    values = read_npy(example_sample).astype(np.float64)  # 12 significant bits stored in 16
    fixed = tmp_path / "fixed.png"
    result = run("read", example_sample, "--stretch", "100:3000.5", "-o", fixed)
    assert result.status == 0 and result.stderr == ""  # no progress: stderr is not a terminal
    expected = np.clip(np.floor((values - 100) / 2900.5 * 255.0 + 0.5), 0, 255).astype(np.uint8)
    assert np.array_equal(gdal_read(fixed), expected)
    whole = tmp_path / "whole.png"  # the full range of the stored 16 bits
    assert run("read", example_sample, "--no-stretch", "-q", "-o", whole).status == 0
    assert np.array_equal(gdal_read(whole), np.floor(values * 255.0 / 65535.0 + 0.5).astype(np.uint8))


def test_no_progress_when_stderr_is_not_a_terminal(test_files, run, tmp_path):
    folder, _ = test_files
    for out in ("x.npy", "x.png"):
        result = run("read", folder / "B_INT8.ntf", "--threads", "2", "-o", tmp_path / out)
        assert result.status == 0 and result.stderr == "", out


# ---- info ----

def test_info_text_and_json_of_the_bundled_sample(example_sample, run):
    text = run("info", example_sample)
    assert text.status == 0
    assert "2 image segments" in text.stdout
    assert "image 1: 180 rows x 280 columns x 3 bands, 16 bits (ABPP 12) INT, IMODE B" in text.stdout
    assert "blocks 64 rows x 64 columns (3 down, 5 across), IC NC" in text.stdout
    assert text.stdout.count("\n  readable\n") == 2
    info = json.loads(run("info", example_sample, "--json").stdout)
    assert info["version"] == "NITF 2.1" and len(info["images"]) == 2
    scene, mask = info["images"]
    assert scene["layout"] == {"filename": example_sample, "imageWidth": 280, "imageHeight": 180,
                               "samplesPerPixel": 3, "bitsPerSample": 16, "planarConfiguration": "B",
                               "offsetStart": scene["data_offset"], "tileWidth": 64, "tileHeight": 64,
                               "pixelType": 1}
    assert (scene["abpp"], scene["pjust"], scene["missing_bytes"]) == (12, "R", 0)
    assert (mask["nbpp"], mask["pvtype"], mask["blocks_per_row"], mask["blocks_per_column"]) == (1, "B", 1, 1)


def test_info_flags_data_the_file_does_not_hold(damaged_files, run):
    text = run("info", damaged_files / "B_INT8_short.ntf")
    assert f"the file is {48 * 32} bytes short of its data" in text.stdout
    info = json.loads(run("info", damaged_files / "B_INT8_short.ntf", "--json").stdout)
    assert info["images"][0]["missing_bytes"] == 48 * 32
    assert run("info", damaged_files / "not_nitf.ntf").identifier() == "nitf:notNitf"


def test_bundled_sample_is_what_its_program_writes(example_sample, tmp_path):
    maker = os.environ.get("VELKOR_MAKE_SAMPLE")
    if not maker:
        pytest.skip("VELKOR_MAKE_SAMPLE is not set")
    rebuilt = tmp_path / "sample.ntf"
    subprocess.run([maker, rebuilt], check=True, timeout=60)
    with open(example_sample, "rb") as f:
        assert rebuilt.read_bytes() == f.read(), "examples/sample.ntf is stale: rerun velkor_make_sample"
    assert 100_000 < rebuilt.stat().st_size < 1_000_000


# (--bands, --order) and the numpy expression of the same array from the whole F read.
BAND_ORDER_CASES = [
    (None, "C", lambda a: np.ascontiguousarray(a)),
    (None, "bands", lambda a: np.ascontiguousarray(a.transpose(2, 0, 1))),
    ("3,1", "F", lambda a: a[:, :, [2, 0]]),
    ("2", "C", lambda a: np.ascontiguousarray(a[:, :, [1]])),
    ("3,3,2", "bands", lambda a: np.ascontiguousarray(a[:, :, [2, 2, 1]].transpose(2, 0, 1))),
]


def test_bands_and_orders_table(test_files, read_npy):
    folder, manifest = test_files
    for c in manifest["images"]:
        if c["bands"] != 3:
            continue
        path, image = folder / c["file"], c["image"]
        whole = read_npy(path, "--image", image)
        for bands, order, expression in BAND_ORDER_CASES:
            args = ["--image", image, "--order", order, "--rows", "1::3", "--cols=-40:"]
            got = read_npy(path, *args, *(["--bands", bands] if bands else []))
            want = expression(whole[1::3, -40:])
            where = f"{c['name']} --bands {bands} --order {order}"
            assert got.dtype == want.dtype and got.shape == want.shape, where
            assert got.flags.f_contiguous if order == "F" else got.flags.c_contiguous, where
            assert got.tobytes(order="A") == want.tobytes(order="A"), where


def test_small_frictions(test_files, run, velkor, tmp_path):
    folder, _ = test_files
    f = folder / "B_INT8.ntf"
    for args, part in [(["--image", "0"], "--image '0': not an image number"),
                       (["--image", "abc"], "--image 'abc'"),
                       (["--image", "99999999999"], "--image '99999999999'"),
                       (["--rwos", "1:2"], "did you mean --rows?"),
                       (["--byte-ordr", "file"], "did you mean --byte-order?")]:
        result = run("read", f, *args, "-o", tmp_path / "x.npy")
        assert result.status == 2 and part in result.stderr, (args, result.stderr)
        assert result.stderr.startswith("velkor: ") and len(result.stderr.splitlines()[0]) < 200, result.stderr
    assert "did you mean --json?" in run("info", f, "--jsn").stderr
    # Output endings in any case.
    for name in ("UPPER.NPY", "Mixed.Png"):
        assert run("read", f, "-o", tmp_path / name).status == 0 and (tmp_path / name).exists(), name
    assert np.array_equal(np.load(tmp_path / "UPPER.NPY"), np.load(folder / "B_INT8.expected.npy").astype(np.uint8))
    # -o - writes the .npy to standard output; a failed write exits 1.
    piped = subprocess.run([velkor, "read", str(f), "--rows", "2:5", "-o", "-"], capture_output=True, timeout=60)
    assert piped.returncode == 0
    import io
    assert np.array_equal(np.load(io.BytesIO(piped.stdout)), np.load(folder / "B_INT8.expected.npy")[2:5])
    with open("/dev/full", "wb") as full:
        cut = subprocess.run([velkor, "read", str(f), "-o", "-"], stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert cut.returncode == 1 and b"cli:stdout" in cut.stderr
    # The version.
    version = run("--version")
    assert version.status == 0 and version.stdout.strip().count(".") == 2
