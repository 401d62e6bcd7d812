# tests/cli/test_info_metadata.py
#
# `velkor info` and `velkor extract` on the metadata test files
# (metadata_files.cpp): footprints in every coordinate system against
# corners known without a projection library, text and DES data written
# back byte for byte, a segment cut by the end of the file, malformed
# IGEOLO, dates, TREs and LUT counts that never fail `info`, several files
# in one run with one bad among them, and what --verbose adds.
import json

import pytest


@pytest.fixture(scope="module")
def metadata(test_files):
    folder, manifest = test_files
    return folder, manifest["metadata"]


def describe(run, path):
    result = run("info", path, "--json")
    assert result.status == 0, result.stderr
    return json.loads(result.stdout)


def test_footprints_in_every_system_give_known_corners(metadata, run):
    folder, m = metadata
    for case in m["footprints"]:
        footprint = describe(run, folder / case["file"])["images"][0]["footprint"]
        assert (footprint["icords"], footprint["igeolo"]) == (case["icords"], case["igeolo"]), case["file"]
        assert footprint["decoded"] and footprint["problem"] is None, footprint
        for got, (lat, lon) in zip(footprint["corners"], case["corners"]):
            assert abs(got["lat"] - lat) < 1e-6 and abs(got["lon"] - lon) < 1e-6, (case["file"], got, lat, lon)
        text = run("info", folder / case["file"]).stdout
        assert f"igeolo: {case['igeolo']}" in text and "footprint (ICORDS " + case["icords"] in text


def test_extract_writes_text_and_des_data_as_stored(metadata, run, tmp_path):
    folder, m = metadata
    path = folder / m["segments"]["file"]
    for option, expected in [("--text", m["segments"]["texts"]), ("--des", m["segments"]["des"])]:
        for number, data in enumerate(expected, start=1):
            out = tmp_path / f"{option[2:]}{number}.bin"
            result = run("extract", path, option, number, "-o", out)
            assert result.status == 0, result.stderr
            assert out.read_bytes() == bytes.fromhex(data), (option, number)
    info = describe(run, path)
    assert [t["data_length"] for t in info["texts"]] == [len(bytes.fromhex(d)) for d in m["segments"]["texts"]]
    assert info["texts"][1]["date"] == {"raw": "2024031512300x", "decoded": False, "iso": None}
    assert info["data_extensions"][0]["id"] == "TEST_DES" and info["data_extensions"][0]["version"] == "01"


def test_extract_refuses_what_the_file_does_not_hold(metadata, run, tmp_path):
    folder, m = metadata
    out = tmp_path / "never.bin"
    cases = [(folder / m["segments"]["file"], ["--text", "3"], "nitf:segmentNumber", "the file has 2"),
             (folder / m["segments"]["file"], ["--des", "2"], "nitf:segmentNumber", "the file has 1"),
             (folder / m["segments"]["cut_file"], ["--des", "1"], "nitf:truncated", "run 4 bytes past the end")]
    for path, args, identifier, words in cases:
        result = run("extract", path, *args, "-o", out)
        assert (result.status, result.identifier()) == (1, identifier), result.stderr
        assert words in result.stderr, result.stderr
        assert not out.exists()
    assert run("extract", folder / m["segments"]["file"], "-o", out).status == 2  # neither --text nor --des
    assert run("extract", folder / m["segments"]["file"], "--text", "1", "--des", "1", "-o", out).status == 2


def test_the_page_leads_with_the_markings(metadata, run):
    folder, m = metadata
    lines = run("info", folder / m["segments"]["file"]).stdout.splitlines()
    assert lines[0].endswith("segments.ntf: SECRET, NITF 2.1, " + lines[0].split(", ")[2] + ", 1 image segment")
    assert lines[1] == "image classification: 1 SECRET"
    assert "  SECRET" in lines


def test_malformed_fields_keep_their_raw_value_and_never_fail_info(metadata, run):
    folder, m = metadata
    checks = {
        "igeolo": lambda i: not i["images"][0]["footprint"]["decoded"]
        and i["images"][0]["footprint"]["corners"] is None and "x0" in i["images"][0]["footprint"]["problem"],
        "dates": lambda i: i["fdt"] == {"raw": "20241301000000", "decoded": False, "iso": None}
        and not i["images"][0]["idatim"]["decoded"] and i["images"][0]["iloc"]["row"] is None
        and i["images"][0]["imag"] == {"raw": "-1.0", "decoded": False, "value": None},
        "tres": lambda i: [(t["tag"], t["decoded"], t["problem"] is not None, t["fields"]) for t in i["images"][0]["tres"]]
        == [("BLOCKA", False, True, None), ("RPC00B", False, True, None)],
        "luts": lambda i: i["images"][0]["band_info"][0]["nluts"] in (1, 5),
    }
    seen = set()
    for case in m["malformed"]:
        info = describe(run, folder / case["file"])
        assert checks[case["what"]](info), (case["file"], info["images"][0])
        assert info["images"][0]["readable"], case["file"]
        assert run("info", folder / case["file"], "--verbose").status == 0
        seen.add(case["what"])
    assert seen == set(checks)
    five = describe(run, folder / "lut_five_tables.ntf")["images"][0]["band_info"][0]
    assert five["luts"] == [[1, 2], [3, 4], [5, 6], [7, 8], [9, 10]]
    assert describe(run, folder / "lut_no_entries.ntf")["images"][0]["band_info"][0]["luts"] == []


def test_verbose_adds_raw_tres_and_lut_tables(metadata, run):
    folder, _ = metadata
    for name, verbose_only in [("bad_tres.ntf", "  raw (text): abc"), ("lut_five_tables.ntf", "band 1 LUT 5: 9 10")]:
        plain = run("info", folder / name).stdout
        verbose = run("info", folder / name, "--verbose").stdout
        assert verbose_only in verbose and verbose_only not in plain, name
        assert verbose.startswith(plain.splitlines()[0])


def test_several_files_continue_past_a_bad_one(metadata, run, tmp_path):
    folder, m = metadata
    good, bad = folder / m["segments"]["file"], tmp_path / "not_nitf.ntf"
    bad.write_bytes(b"# NITF? no" + bytes(500))
    result = run("info", good, bad, good, "--json")
    assert result.status == 1
    records = json.loads(result.stdout)
    assert isinstance(records, list) and len(records) == 3
    assert records[0] == records[2] == describe(run, good)
    assert records[1]["file"] == str(bad) and records[1]["error"]["identifier"] == "nitf:notNitf"
    assert set(records[1]) == {"file", "error"} and records[1]["error"]["message"]
    text = run("info", good, bad, good)
    assert text.status == 1 and text.stdout.count("image classification:") == 2
    assert text.stderr.startswith(f"nitf:notNitf: {bad}: ")
    assert isinstance(describe(run, good), dict)  # one file: the object alone
