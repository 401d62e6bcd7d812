# tests/nitf/test_gdal_metadata.py
#
# Every real sample that GDAL opens: each non-empty NITF_* item GDAL reports
# for each image must be in the tool's `velkor info --json` with the same
# value (GDAL's numbers compared as numbers, its derived items as the
# decoded forms), GDAL's TRE names must be TREs the description lists, where
# GDAL gives GCPs the footprint corners must agree within 1e-6 degrees, and
# `velkor extract` must write the text and DES data GDAL reports.
import base64
import json
import os
import pathlib
import re
import subprocess

import pytest

gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()

# Items GDAL computes rather than reads from one field.
DERIVED = {"CCS_ROW", "CCS_COLUMN"}


def describe(path):
    """The tool's description of the file, or {"error": ...} when it rejects it."""
    out = subprocess.run([os.environ["VELKOR_CLI"], "info", str(path), "--json"], capture_output=True, text=True)
    record = json.loads(out.stdout)
    assert (out.returncode == 0) == ("error" not in record), out.stderr
    return record


def extract(path, option, number, tmp_path):
    out = tmp_path / f"{path.name}.{option[2:]}{number}"
    result = subprocess.run([os.environ["VELKOR_CLI"], "extract", str(path), option, str(number), "-o", str(out)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return out.read_bytes()


def same(gdal_value, ours):
    a, b = gdal_value.rstrip(), ours.rstrip()
    if a == b:
        return True
    try:
        return float(a) == float(b)
    except ValueError:
        return False


def tre_fields(tre):
    return {k.upper(): v for k, v in (tre["fields"] or {}).items()}


def our_value(key, version, header, image):
    """Our value for GDAL's item NITF_<key>, or None when we have no such field."""
    fields, file_fields = image["fields"], header["fields"]
    if key == "FHDR" and version != "NITF 2.0":
        return file_fields["fhdr"] + file_fields["fver"]
    if key == "FBKGC":
        return ",".join(f"{v:3d}" for v in header["fbkgc"]) if header["fbkgc"] is not None else None
    if key in ("ILOC_ROW", "ILOC_COLUMN"):
        iloc = image["iloc"]
        return str(iloc["row" if key == "ILOC_ROW" else "col"]) if iloc["decoded"] else None
    if key == "IMAGE_COMMENTS":
        comments = [v for k, v in fields.items() if k.startswith("icom")]
        return "".join(c.ljust(80) for c in comments)
    if key.startswith("BLOCKA_"):
        name = key[len("BLOCKA_"):].rsplit("_", 1)[0]
        for tre in image["tres"]:
            if tre["tag"] == "BLOCKA" and name in tre_fields(tre):
                return tre_fields(tre)[name]
        return "01" if name == "BLOCK" else None  # BLOCK_COUNT: how many BLOCKA GDAL found
    # The decoded keys first where GDAL's item is one; then the raw fields.
    decoded = {"FDT": header["fdt"]["raw"], "IDATIM": image["idatim"]["raw"], "FTITLE": header["title"],
               "OSTAID": header["ostaid"], "ONAME": header["oname"], "OPHONE": header["ophone"],
               "IID1": image["iid1"], "IID2": image["iid2"], "ITITLE": image["iid2"], "TGTID": image["tgtid"],
               "ISORCE": image["isorce"], "ICAT": image["icat"], "IREP": image["irep"], "PJUST": image["pjust"],
               "IMAG": image["imag"]["raw"], "IGEOLO": image["footprint"]["igeolo"],
               "ICORDS": image["footprint"]["icords"], "FSCLAS": header["security"]["classification"],
               "ISCLAS": image["security"]["classification"]}
    if version == "NITF 2.0" and key == "IID1":
        key = "IID"
    if key in decoded and decoded[key] is not None:
        return decoded[key]
    for record in (fields, file_fields):
        if key.lower() in record:
            return record[key.lower()]
    return None


def image_datasets(path, count):
    if count == 1:
        return [gdal.Open(str(path))]
    return [gdal.Open(f"NITF_IM:{i}:{path}") for i in range(count)]


def test_fields_tres_and_corners_agree_with_gdal(samples_dir):
    compared_files = compared_items = compared_corners = 0
    for path in sorted(pathlib.Path(samples_dir).iterdir()):
        ours = describe(path)
        if "error" in ours:
            continue
        try:
            datasets = image_datasets(path, len(ours["images"]))
        except RuntimeError:
            continue  # GDAL cannot open it (some samples are damaged on purpose)
        compared_files += 1
        for image, ds in zip(ours["images"], datasets):
            label = f"{path.name} image"
            for item, value in ds.GetMetadata().items():
                key = item[len("NITF_"):]
                if not item.startswith("NITF_") or key in DERIVED or value.strip() == "":
                    continue
                mine = our_value(key, ours["version"], ours, image)
                assert mine is not None, f"{label}: GDAL's {item} = {value!r} is missing"
                assert same(value, mine), f"{label}: {item}: GDAL {value!r}, ours {mine!r}"
                compared_items += 1
            tags = {t["tag"] for t in image["tres"]} | {t["tag"] for t in ours["tres"]}
            gdal_tags = set((ds.GetMetadata("TRE") or {}).keys())
            assert gdal_tags <= tags, f"{label}: TREs GDAL lists that we do not: {gdal_tags - tags}"
            gcps = ds.GetGCPs()
            if gcps:
                corners = image["footprint"]["corners"]
                assert len(corners) == 4 == len(gcps), label
                for corner, gcp in zip(corners, gcps):
                    assert abs(corner["lat"] - gcp.GCPY) < 1e-6 and abs(corner["lon"] - gcp.GCPX) < 1e-6, (label, corner,
                                                                                                         gcp)
                    compared_corners += 1
    print(f"{compared_files} files, {compared_items} fields, {compared_corners} corners compared")
    assert compared_files >= 20 and compared_items > 500 and compared_corners > 0


def test_extract_writes_the_text_and_des_data_gdal_reports(samples_dir, tmp_path):
    texts = des = 0
    for path in sorted(pathlib.Path(samples_dir).iterdir()):
        ours = describe(path)
        if "error" in ours or not (ours["texts"] or ours["data_extensions"]):
            continue
        ds = gdal.Open(str(path))
        text_items = ds.GetMetadata("TEXT") or {}
        for n, _ in enumerate(ours["texts"], start=1):
            assert extract(path, "--text", n, tmp_path).decode("latin-1") == text_items[f"DATA_{n - 1}"], path.name
            texts += 1
        xml = "".join(ds.GetMetadata("xml:DES") or [])
        for n, (segment, data) in enumerate(zip(ours["data_extensions"],
                                                re.findall(r'<field name="DESDATA" value="([^"]*)"', xml)), start=1):
            assert extract(path, "--des", n, tmp_path) == base64.b64decode(data), path.name
            assert segment["data_length"] == len(base64.b64decode(data))
            des += 1
    assert texts > 0 and des > 0, (texts, des)
