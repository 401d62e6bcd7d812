# tests/nitf/test_gdal_tres.py
#
# GDAL as the oracle of TRE decoding: for every TRE GDAL decodes (its
# xml:TRE metadata) in the real samples and in files GDAL writes, the tool's
# `velkor info --json` must decode the same TRE, where GDAL found it, with
# the same fields, values and repeated groups. The written files carry one
# TRE of each tag of velkor's table, packed by tre_fixtures.py; what the
# fields hold is GDAL's reading, never the packer's.
# Rules of the comparison: names compare case-blind (the description's keys
# are lower case); a group GDAL leaves unnamed matches ours by place; a GDAL
# group of one-field instances (RPC00B's LINE_NUM_COEFF) matches our
# numbered fields NAME_1 ... NAME_n; a group with no instances is an empty
# list in the description and absent in GDAL's; RPC00A/B values are numbers
# in the description and compare as numbers.
import json
import os
import pathlib
import subprocess
import xml.etree.ElementTree as ET

import pytest

import tre_fixtures

gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()

# Count fields given values: BNDPLB is at least four points for GDAL.
COUNTS = {"BNDPLB": {"NUM_PTS": 4}}
# Further fixtures of a tag where one fixture cannot reach every part: the
# other branch of a choice, a bit mask with only some bits, real numbers.
VARIANTS = [
    ("CSEXRB", {"SENSOR_TYPE": "F"}),
    ("CSEXRB", {"SENSOR_TYPE": "F", "TIME_STAMP_LOC": 1}),
    ("BANDSB", {"EXISTENCE_MASK": 0x40000000 | 0x00004000 | 0x00000001, "BAPF": "R", "CAPF": "A"}),
    ("BANDSB", {"EXISTENCE_MASK": 0}),  # bands of no bytes
    ("ILLUMB", {"EXISTENCE_MASK": 0x400000 | 0x001000}),  # other sources of no bytes
    ("RSMECA", {"INCLIC": "N", "UNCSR": 3}),
    ("RSMDCA", {"NPART": 4}),  # a covariance of 10
    ("RSMAPB", {"APTYP": "G", "LOCTYP": "N", "APBASE": "N"}),
    ("SENSRB", {"TIME_STAMP_TYPE_MM": "07a", "PIXEL_REFERENCE_TYPE_MM": "06b", "TIME_STAMP_COUNT_MM": 3}),
    ("SENSRB", {"TIME_STAMPED_DATA_SETS": 0, "PIXEL_REFERENCED_DATA_SETS": 0}),
    ("CSWRPB", {"SENSOR_TYPE": "S", "LINE_POLY_ORDER_M1": 3, "SAMP_POLY_ORDER_N2": 1}),
    ("RSMDCB", {"INCAPD": "N", "NROWCB": 3, "NIMGE": 1}),
    ("RSMECB", {"NPAR": 3, "NBASIS": 1, "NPARO": 2, "ACSMC": "N", "UACSMC": "N"}),
    ("RSMECB", {"APTYP": "G", "LOCTYP": "N", "APBASE": "N", "INCLUC": "N"}),
    ("RSMECB", {"INCLIC": "N"}),
    ("RSMDCB", {"APTYP": "G", "LOCTYP": "N", "APBASE": "N", "NCOLCB": 1}),
    ("RSMGGA", {"NPLN": 3, "NXPTS": 1}),
]
CASES = [(tag, COUNTS.get(tag)) for tag in sorted(tre_fixtures.definitions())] + VARIANTS


def describe(path):
    """The tool's description, or {"error": ...} when it rejects the file."""
    out = subprocess.run([os.environ["VELKOR_CLI"], "info", str(path), "--json"], capture_output=True, text=True)
    record = json.loads(out.stdout)
    assert (out.returncode == 0) == ("error" not in record), out.stderr
    return record


def gdal_level(element):
    """GDAL's fields and repeated groups as [(NAME, value or [instances])]."""
    out = []
    for child in element:
        if child.tag == "field":
            out.append((child.get("name"), child.get("value")))
        elif child.tag == "repeated":
            out.append((child.get("name"), [gdal_level(g) for g in child]))
    return out


def gdal_tres(dataset):
    """[(tag, location, level)] of every TRE GDAL decodes, in its order."""
    metadata = dataset.GetMetadata("xml:TRE")
    if not metadata:
        return []
    return [(t.get("name"), t.get("location"), gdal_level(t)) for t in ET.fromstring(metadata[0]) if t.tag == "tre"]


def flattened(level):
    """Groups whose instances are one field of the group's own name, as NAME_1 ... NAME_n."""
    out = []
    for name, value in level:
        if isinstance(value, list) and name and all(len(g) == 1 and g[0][0] == name for g in value):
            out += [(f"{name}_{k + 1}", g[0][1]) for k, g in enumerate(value)]
        else:
            out.append((name, value))
    return out


def agree(theirs, ours, where):
    """Asserts that our level (a dict) says what GDAL's does; returns the values compared."""
    if isinstance(ours, dict) and not any(isinstance(v, list) for v in ours.values()):
        theirs = flattened(theirs)
    items = [(k, v) for k, v in ours.items() if v != []]  # GDAL leaves out a group of no instances
    assert [n.upper() if not isinstance(v, list) else None for n, v in items] == \
        [n if not isinstance(v, list) else None for n, v in theirs], f"{where}: fields differ:\nGDAL {theirs}\nours {ours}"
    compared = 0
    for (name, value), (key, mine) in zip(theirs, items):
        if isinstance(value, list):
            assert isinstance(mine, list) and len(mine) == len(value), f"{where}.{name}: {len(value)} groups in GDAL"
            assert name is None or key.upper() == name, f"{where}: group {key} is GDAL's {name}"
            for k, (g, m) in enumerate(zip(value, mine)):
                compared += agree(g, m, f"{where}.{key}[{k}]")
        elif isinstance(mine, str):
            assert mine == value, f"{where}.{name}: GDAL {value!r}, ours {mine!r}"
            compared += 1
        else:
            assert float(value) == mine, f"{where}.{name}: GDAL {value!r}, ours {mine!r}"
            compared += 1
    return compared


def compare_file(path, datasets):
    """Compares every TRE GDAL decodes in the file; returns the tags compared."""
    ours = describe(path)
    decoded = [t for d in datasets for t in gdal_tres(d)]
    assert "error" not in ours or not decoded, f"{path.name}: GDAL decodes TREs of a file the tool rejects: {ours}"
    compared = []
    for index, dataset in enumerate(datasets):
        seen = {}
        for tag, location, level in gdal_tres(dataset):
            if location == "file" and index > 0:
                continue  # each image's dataset repeats the file's TREs
            pool = ours["tres"] if location == "file" else ours["images"][index]["tres"]
            mine = [t for t in pool if t["tag"] == tag]
            k = seen.get((tag, location), 0)
            seen[(tag, location)] = k + 1
            where = f"{path.name} {location} {tag}#{k + 1}"
            assert k < len(mine), f"{where}: GDAL decodes a TRE the description does not list"
            assert mine[k]["decoded"], f"{where}: not decoded: {mine[k]['problem']}"
            assert agree(level, mine[k]["fields"], where) > 0, where
            compared.append(tag)
    return compared


def gdal_written(path, options):
    gdal.GetDriverByName("NITF").Create(str(path), 2, 2, 1, gdal.GDT_Byte, options)
    return path


def escaped(data):
    return data.decode("ascii").replace("\\", "\\\\")


def gdal_written_tre(path, tag, data):
    """A file with `data` as a file and an image TRE; binary data is written
    as text of its length by GDAL, then put in place."""
    text = data if all(32 <= b < 127 for b in data) else b"0" * len(data)
    gdal_written(path, [f"TRE={tag}={escaped(text)}", f"FILE_TRE={tag}={escaped(text)}"])
    if text is not data:
        stored = b"%-6s%05d" % (tag.encode(), len(data))
        content = path.read_bytes()
        assert content.count(stored + text) == 2, f"{tag}: GDAL did not write both TREs as given"
        path.write_bytes(content.replace(stored + text, stored + data))
    return path


@pytest.mark.parametrize("tag,counts", CASES, ids=[f"{tag}-{k}" for k, (tag, _) in enumerate(CASES)])
def test_every_tag_of_the_table_reads_as_gdal_reads_it(tag, counts, tmp_path):
    data = tre_fixtures.pack(tag, counts=counts)
    path = gdal_written_tre(tmp_path / f"{tag}.ntf", tag, data)
    compared = compare_file(path, [gdal.Open(str(path))])
    assert compared == [tag, tag], f"GDAL decodes {compared} of the file and image {tag}"


def test_gdal_copies_of_tres_and_blocka_options_read_as_gdal_reads_them(samples_dir, tmp_path):
    """gdal_translate keeps a sample's TREs; BLOCKA_* options make a BLOCKA."""
    source = pathlib.Path(samples_dir) / "gdal3453.ntf"
    if not source.exists():
        pytest.skip("gdal3453.ntf is not among the samples")
    copy = tmp_path / "copy.ntf"
    gdal.Translate(str(copy), str(source), format="NITF", creationOptions=["USE_SRC_NITF_METADATA=YES"])
    blocka = gdal_written(tmp_path / "blocka.ntf", [
        "BLOCKA_BLOCK_COUNT=1", "BLOCKA_BLOCK_INSTANCE_01=01", "BLOCKA_L_LINES_01=2", "BLOCKA_N_GRAY_01=00007",
        "BLOCKA_FRLC_LOC_01=+41.319331+020.078400", "BLOCKA_LRLC_LOC_01=+41.317083+020.126072",
        "BLOCKA_LRFC_LOC_01=+41.281634+020.122570", "BLOCKA_FRFC_LOC_01=+41.283881+020.074924"])
    assert sorted(compare_file(copy, [gdal.Open(str(copy))])) == ["BLOCKA", "HISTOA"]
    assert compare_file(blocka, [gdal.Open(str(blocka))]) == ["BLOCKA"]


def test_every_tre_gdal_decodes_in_the_samples_reads_as_gdal_reads_it(samples_dir):
    tags = set()
    for path in sorted(pathlib.Path(samples_dir).iterdir()):
        try:
            first = gdal.Open(str(path))
        except RuntimeError:
            continue  # damaged on purpose
        if first is None or first.GetDriver().ShortName != "NITF":
            continue
        images = [name for key, name in first.GetMetadata("SUBDATASETS").items() if key.endswith("_NAME")]
        datasets = [gdal.Open(name) for name in images] if images else [first]
        tags |= set(compare_file(path, datasets))
    assert {"HISTOA", "BLOCKA", "J2KLRA"} <= tags, tags
