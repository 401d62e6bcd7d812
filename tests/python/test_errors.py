# tests/python/test_errors.py
#
# Every kind of failure arrives as velkor.Error with its identifier: the
# module's six, the host runtime's hz: errors and the header reader's nitf:
# errors. After each, no file is left open and the host holds no memory.
# Layouts and regions that contain themselves, nest too deep or are too
# large are refused naming where. Misuse of the Python API raises the
# ordinary TypeError / ValueError in velkor's words.
import json
import math
import os
import pickle
import shutil
import subprocess

import numpy as np
import pytest

import velkor
from conftest import open_descriptors
from nitf_writer import ImageSegment, nitf_bytes, write_nitf


@pytest.fixture
def small_file(tmp_path):
    patterns = np.arange(37 * 53 * 3, dtype=np.uint64).reshape(37, 53, 3) % 251
    path = write_nitf(str(tmp_path / "small.ntf"), ImageSegment(patterns, 8, "INT", "B", (16, 24)))
    return path, patterns


def layout_of(path, **changes):
    layout = dict(velkor.info(path)["images"][0]["layout"])
    layout.update(changes)
    return layout


# (story, changes to a good layout, expected identifier)
LAYOUT_ERRORS = [
    ("missing file", {"filename": "/nonexistent/x.ntf"}, "velkor:fileOpenNoMessage"),
    ("a folder is not a file", {"filename": "/tmp"}, "velkor:fileOpenNoMessage"),
    ("40 bits", {"bitsPerSample": 40}, "vekrol:unsupportedBitDepth"),
    ("NaN bits become 0 bits", {"bitsPerSample": math.nan}, "vekrol:unsupportedBitDepth"),
    ("pixel type 5", {"pixelType": 5}, "velkor:badSampleFormat"),
    ("8-bit floats", {"pixelType": 3}, "velkor:badBitsPluSampleCombo"),
    ("mode X", {"planarConfiguration": "X"}, "velkor:badPlanarConfiguration"),
    ("a block the 32-bit allocator cannot serve", {"tileWidth": 70000, "tileHeight": 70000},
     "velkor:memoryAllocation"),
    ("an output too large for the host", {"imageWidth": 1e6, "imageHeight": 1e6, "bitsPerSample": 64},
     "hz:outOfMemory"),
    ("number where a text belongs", {"filename": 5}, "hz:notText"),
    ("text where a number belongs", {"imageWidth": "53"}, "hz:notNumericScalar"),
    ("a list of two numbers is no scalar", {"tileWidth": [24, 24]}, "hz:notNumericScalar"),
    ("None is an empty array", {"tileHeight": None}, "hz:notNumericScalar"),
    ("field missing", {"pixelType": ...}, "hz:missingField"),
]


@pytest.mark.parametrize("story,changes,identifier", LAYOUT_ERRORS, ids=[e[0] for e in LAYOUT_ERRORS])
def test_module_and_host_errors_carry_their_identifier(small_file, story, changes, identifier):
    path, _ = small_file
    layout = layout_of(path, **changes)
    layout = {k: v for k, v in layout.items() if v is not ...}
    descriptors = open_descriptors()
    with pytest.raises(velkor.Error) as raised:
        velkor.read_layout(layout)
    assert raised.value.identifier == identifier, story
    assert str(raised.value).startswith(identifier + ": ") and raised.value.message
    assert open_descriptors() == descriptors
    assert velkor._velkor.live_host_blocks() == 0
    # The module is usable again straight after.
    assert velkor.read(path).shape == (37, 53, 3)


REGION_ERRORS = [
    ("one element only", [{"start": 0, "incr": 1, "stop": math.inf}], "hz:missingField"),
    # A field missing from one dict is an empty array in that element.
    ("no stop in one element", [{"start": 0, "incr": 1}, {"start": 0, "incr": 1, "stop": 5}],
     "hz:notNumericScalar"),
    ("not a structure", [1.0, 2.0], "hz:notStructure"),
    ("increment 0", [{"start": 0, "incr": 0, "stop": 5}, {"start": 0, "incr": 1, "stop": 5}],
     "velkor:badSampleFormat"),
    ("NaN increment", [{"start": 0, "incr": math.nan, "stop": 5}, {"start": 0, "incr": 1, "stop": 5}],
     "velkor:badSampleFormat"),
]


@pytest.mark.parametrize("story,region,identifier", REGION_ERRORS, ids=[e[0] for e in REGION_ERRORS])
def test_bad_regions_reach_the_module(small_file, story, region, identifier):
    path, _ = small_file
    with pytest.raises(velkor.Error) as raised:
        velkor.read_layout(layout_of(path), region)
    assert raised.value.identifier == identifier, story
    assert velkor._velkor.live_host_blocks() == 0


def _nested(depth):
    value = 1
    for _ in range(depth):
        value = {"a": value}
    return value


def _inside_itself():
    inner = {"start": 0}
    inner["incr"] = inner
    return {"nested": inner}


def _inside_itself_through_a_list():
    element = {"start": 0}
    element["stop"] = [element]
    return {"x": element}


def _one_dict_shared_2_to_the_25_times():
    value = [{}]
    for _ in range(25):
        value = [{"a": value, "b": value}]
    return {"k": value}


# (story, layout, identifier, where the message says it is)
INPUT_LIMITS = [
    ("a dict inside itself", _inside_itself, "hz:containsItself", "layout['nested']['incr'] contains itself"),
    ("a dict inside itself through a list", _inside_itself_through_a_list, "hz:containsItself",
     "layout['x']['stop'][0] contains itself"),
    ("65 levels", lambda: _nested(65), "hz:nestedTooDeep", "layout" + "['a']" * 64 + " nests"),
    ("20,000 levels", lambda: _nested(20_000), "hz:nestedTooDeep", "layout" + "['a']" * 64 + " nests"),
    ("a list of a million and one dicts", lambda: {"k": [{}] * 1_000_001}, "hz:tooManyElements",
     "layout['k'] is a list of 1000001 dicts"),
    ("a million and one field names", lambda: {"k": [{"a": 1}, {str(i): 0 for i in range(1_000_000)}]},
     "hz:tooManyFields", "layout['k'] has more than 1000000 distinct field names"),
    ("one dict met 2**25 times", _one_dict_shared_2_to_the_25_times, "hz:tooManyValues",
     "more than the inputs may hold in all (2000000)"),
]


@pytest.mark.parametrize("story,make,identifier,where", INPUT_LIMITS, ids=[c[0] for c in INPUT_LIMITS])
def test_inputs_past_the_limits_are_refused_naming_where(small_file, story, make, identifier, where):
    path, _ = small_file
    with pytest.raises(velkor.Error) as raised:
        velkor.read_layout(make())
    assert raised.value.identifier == identifier, story
    assert where in raised.value.message, raised.value.message
    # The region is walked by the same rules.
    with pytest.raises(velkor.Error) as raised:
        velkor.read_layout(layout_of(path), [make(), {"start": 0, "incr": 1, "stop": 1}])
    assert raised.value.identifier == identifier and raised.value.message.startswith("region[0]")
    assert velkor._velkor.live_host_blocks() == 0
    assert velkor.read(path).shape == (37, 53, 3)


def test_inputs_at_the_limits_reach_the_module(small_file):
    path, _ = small_file
    # 64 levels are the tool's limit too: the module sees the value and finds no layout in it.
    with pytest.raises(velkor.Error) as raised:
        velkor.read_layout(_nested(64))
    assert raised.value.identifier == "hz:missingField"
    # The same dict twice is no cycle.
    axis = {"start": 0, "incr": 1, "stop": 9}
    assert velkor.read_layout(layout_of(path), [axis, axis]).shape == (10, 10, 3)


def _truncated(tmp_path, data, cut):
    path = str(tmp_path / f"cut{cut}.ntf")
    with open(path, "wb") as f:
        f.write(data[:len(data) - cut])
    return path


def test_header_reader_errors(tmp_path, small_file):
    path, _ = small_file
    data = open(path, "rb").read()
    not_nitf = tmp_path / "not.ntf"
    not_nitf.write_bytes(b"GIF89a" + bytes(500))
    packed_rows = write_nitf(str(tmp_path / "packed.ntf"),
                             ImageSegment(np.zeros((8, 10, 3), np.uint64), 12, "INT", "R", (8, 5)))
    cases = [
        ("nitf:fileOpen", dict(path="/nonexistent/x.ntf")),
        ("nitf:notNitf", dict(path=str(not_nitf))),
        ("nitf:imageNumber", dict(path=path, image=2)),
        ("nitf:imageNumber", dict(path=path, image=0)),
        ("nitf:truncated", dict(path=_truncated(tmp_path, data, 100))),
        ("nitf:truncatedHeader", dict(path=_truncated(tmp_path, data, len(data) - 200))),
        ("nitf:packedRowMode", dict(path=packed_rows)),
    ]
    descriptors = open_descriptors()
    for identifier, arguments in cases:
        path_argument = arguments.pop("path")
        with pytest.raises(velkor.Error) as raised:
            velkor.read(path_argument, **arguments)
        assert raised.value.identifier == identifier, (identifier, str(raised.value))
        if identifier != "nitf:imageNumber":
            with pytest.raises(velkor.Error) as raised:
                velkor.to_dask(path_argument)
            assert raised.value.identifier == identifier
    assert open_descriptors() == descriptors
    assert velkor._velkor.live_host_blocks() == 0


def test_truncated_file_reads_zeros_where_asked_to(tmp_path, small_file):
    path, patterns = small_file
    # Mode B, 16 x 24 blocks: the file ends with band 2 of the last block,
    # 384 bytes of which only the first 50 (rows 0 and 1, two of row 2) remain.
    cut = _truncated(tmp_path, open(path, "rb").read(), 334)
    segment = velkor.info(cut)["images"][0]
    assert segment["readable"] and segment["missing_bytes"] == 334
    array = velkor.read(cut, allow_truncated=True)
    expected = patterns.copy()
    expected[34, 50:, 2] = 0
    expected[35:, 48:, 2] = 0
    np.testing.assert_array_equal(array, expected)


def test_refused_segments_say_why(samples_dir):
    path = f"{samples_dir}/i_3113g.ntf"
    first, second = velkor.info(path)["images"]
    assert not first["readable"] and first["refusal"]["identifier"] == "nitf:compressed"
    assert "I1" in first["refusal"]["message"] and first["layout"] is None
    with pytest.raises(velkor.Error) as raised:
        velkor.read(path)
    assert raised.value.identifier == "nitf:compressed"
    assert second["readable"] and velkor.read(path, image=2).shape == (138, 204, 1)


def test_errors_pickle_with_their_identifier():
    error = velkor.Error("velkor:badPlanarConfiguration", "unknown interleave mode 'X'")
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.identifier, copy.message, str(copy)) == (
        velkor.Error, error.identifier, error.message, str(error))


def test_api_misuse_raises_python_errors(small_file):
    path, _ = small_file
    with pytest.raises(ValueError, match="byteorder"):
        velkor.read(path, byteorder="little")
    with pytest.raises(ValueError, match="byteorder"):
        velkor.read_layout(layout_of(path), byteorder="big")
    with pytest.raises(ValueError, match="stored"):
        velkor.read_layout(layout_of(path), stored="middle")
    with pytest.raises(TypeError, match=r"layout\['filename'\] is a bytes"):
        velkor.read_layout(layout_of(path, filename=path.encode()))
    with pytest.raises(TypeError, match="mixes"):
        velkor.read_layout(layout_of(path), [{"start": 0, "incr": 1, "stop": 1}, 2])
    with pytest.raises(TypeError):
        velkor.read(path, image="1")
    assert velkor._velkor.live_host_blocks() == 0


# (story, call on a good file and its layout, error type, words of the message)
MISUSE = [
    ("image as text", lambda p, l: velkor.read(p, image="1"), TypeError, "image must be an integer, not str"),
    ("image None", lambda p, l: velkor.to_dask(p, image=None), TypeError, "image must be an integer"),
    ("image past 32 bits", lambda p, l: velkor.read(p, image=2**70), ValueError, "not an image segment number"),
    ("allow_truncated as text", lambda p, l: velkor.read(p, allow_truncated="no"), TypeError,
     "allow_truncated must be True or False"),
    ("byteorder a number", lambda p, l: velkor.read_layout(l, byteorder=5), ValueError,
     "byteorder must be 'native' or 'file', not 5"),
    ("stored None", lambda p, l: velkor.read_layout(l, stored=None), ValueError, "stored must be 'big' or 'little'"),
    ("a NUL in the path", lambda p, l: velkor.info(p + "\0x"), ValueError, "contains a NUL character"),
    ("a lone surrogate in a text", lambda p, l: velkor.read_layout(dict(l, planarConfiguration="\ud800")),
     ValueError, "layout['planarConfiguration'] holds a character that cannot be encoded"),
    ("chunks 0", lambda p, l: velkor.to_dask(p, chunks=0), ValueError, "chunks must be at least 1"),
    ("chunks (0, 5)", lambda p, l: velkor.to_dask(p, chunks=(0, 5)), ValueError, "chunks must be at least 1"),
    ("chunks -5", lambda p, l: velkor.to_dask(p, chunks=-5), ValueError, "not -5"),
    ("chunks None", lambda p, l: velkor.to_dask(p, chunks=None), TypeError, "chunks must be 'auto'"),
    ("chunks True", lambda p, l: velkor.to_dask(p, chunks=True), TypeError, "chunks must be 'auto'"),
]


@pytest.mark.parametrize("story,call,error,words", MISUSE, ids=[c[0] for c in MISUSE])
def test_misuse_is_named_in_velkors_words(small_file, story, call, error, words):
    pytest.importorskip("dask")
    path, _ = small_file
    with pytest.raises(error) as raised:
        call(path, layout_of(path))
    assert type(raised.value) is error, story
    assert words in str(raised.value), str(raised.value)
    assert "incompatible function arguments" not in str(raised.value)
    assert velkor._velkor.live_host_blocks() == 0


def test_file_names_that_are_not_utf8_are_read(tmp_path, small_file):
    path, patterns = small_file
    name = os.fsdecode(os.path.join(os.fsencode(str(tmp_path)), b"caf\xe9.ntf"))
    shutil.copy(path, name)
    np.testing.assert_array_equal(velkor.read(name), patterns)
    assert velkor.info(name)["images"][0]["layout"]["filename"] == name
    os.remove(name)
    with pytest.raises(velkor.Error) as raised:
        velkor.read(name)
    assert raised.value.identifier == "nitf:fileOpen" and "caf\\xe9.ntf" in raised.value.message


def test_nitf_bytes_are_what_gdal_sees(tmp_path):
    # The writer's own header is checked by GDAL, so errors above come from the
    # cuts made to it, not from the writer.
    from osgeo import gdal

    gdal.UseExceptions()
    path = tmp_path / "w.ntf"
    path.write_bytes(nitf_bytes([ImageSegment(np.ones((5, 7, 2), np.uint64), 8, "INT", "B", (0, 0))]))
    dataset = gdal.Open(str(path))
    assert (dataset.RasterYSize, dataset.RasterXSize, dataset.RasterCount) == (5, 7, 2)


def test_a_file_that_cannot_be_opened_is_also_the_matching_oserror(tmp_path):
    import pickle

    cases = [(tmp_path / "absent.ntf", FileNotFoundError), (tmp_path, IsADirectoryError)]
    for path, kind in cases:
        for call in (velkor.read, velkor.info, velkor.open, velkor.to_dask):
            with pytest.raises(kind) as raised:
                call(path)
            assert isinstance(raised.value, velkor.Error) and raised.value.identifier == "nitf:fileOpen"
            assert str(path) in raised.value.message
            again = pickle.loads(pickle.dumps(raised.value))  # as dask sends it back from a worker
            assert type(again) is type(raised.value) and again.identifier == "nitf:fileOpen"
    try:
        velkor.read(tmp_path / "absent.ntf")
    except FileNotFoundError:
        pass  # what a user writes


# The tool's JSON and Python's objects share one set of caps (embed/host_tree.h):
# the same value past a cap gets the same identifier from both, and the tool
# now refuses more than 2,000,000 values as Python does.
SHARED_CAPS = [
    ("a list of a million and one objects", {"k": [{}] * 1_000_001}, "hz:tooManyElements",
     "is a list of 1000001"),
    ("a million and one field names", {"k": {str(i): 0 for i in range(1_000_001)}}, "hz:tooManyFields",
     "has more than 1000000 distinct field names"),
    ("two million numbers and their list", {"k": [0] * 2_000_000}, "hz:tooManyValues",
     "has 2000000 numbers, more than the inputs may hold in all (2000000 values)"),
    ("65 levels", _nested(65), "hz:nestedTooDeep", "more than 64 levels deep"),
]


@pytest.mark.parametrize("story,value,identifier,words", SHARED_CAPS, ids=[c[0] for c in SHARED_CAPS])
def test_the_tool_and_python_refuse_past_the_same_caps(cli, tmp_path, story, value, identifier, words):
    with pytest.raises(velkor.Error) as raised:
        velkor.read_layout(value)
    assert raised.value.identifier == identifier and words in raised.value.message, raised.value.message
    layout = tmp_path / "l.json"
    layout.write_text(json.dumps(value))
    result = subprocess.run([cli, "read", "--layout", str(layout), "-o", str(tmp_path / "x.npy")],
                            capture_output=True, text=True)
    assert result.returncode == 2, result.stderr
    first = result.stderr.splitlines()[0]
    assert first.startswith(f"velkor: {identifier}: layout file '{layout}'") and words in first, first

