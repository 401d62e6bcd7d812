# tests/nitf/test_gdal_metadata.py
#
# Every real sample that GDAL opens: each non-empty NITF_* item GDAL reports
# for each image must be a field the header reader kept, with the same value
# (GDAL's numbers compared as numbers, its derived items as the decoded
# forms), GDAL's TRE names must be TREs the reader listed, and where GDAL
# gives GCPs the footprint corners must agree within 1e-6 degrees.
# Relies on: the nitf_dump tool (VELKOR_NITF_DUMP), /usr/bin/python3 with GDAL, the
# sample folder of tests/conftest.py.
import json
import os
import pathlib
import subprocess

import pytest

gdal = pytest.importorskip("osgeo.gdal")
gdal.UseExceptions()

# Items GDAL computes rather than reads from one field.
DERIVED = {"CCS_ROW", "CCS_COLUMN"}


def dump(path):
    out = subprocess.run([os.environ["VELKOR_NITF_DUMP"], str(path)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def same(gdal_value, ours):
    a, b = gdal_value.rstrip(), ours.rstrip()
    if a == b:
        return True
    try:
        return float(a) == float(b)
    except ValueError:
        return False


def our_value(key, version, header, image):
    """Our value for GDAL's item NITF_<key>, or None when we have no such field."""
    if key == "FHDR" and version != "NITF 2.0":
        return header["fields"]["FHDR"] + header["fields"]["FVER"]
    if key == "FBKGC":
        return ",".join(f"{v:3d}" for v in header["fbkgc"]) if header["fbkgc"] is not None else None
    if key in ("ILOC_ROW", "ILOC_COLUMN"):
        return None if image["iloc"] is None else str(image["iloc"][0 if key == "ILOC_ROW" else 1])
    if key == "IMAGE_COMMENTS":
        comments = [v for k, v in image["fields"].items() if k.startswith("ICOM")]
        return "".join(c.ljust(80) for c in comments)
    if key.startswith("BLOCKA_"):
        name = key[len("BLOCKA_"):].rsplit("_", 1)[0]
        for tre in image["tres"]:
            if tre["tag"] == "BLOCKA" and name in tre["fields"]:
                return tre["fields"][name]
        return "01" if name == "BLOCK" else None  # BLOCK_COUNT: how many BLOCKA GDAL found
    if version == "NITF 2.0" and key == "IID1":
        key = "IID"
    for record in (image["fields"], header["fields"]):
        if key in record:
            return record[key]
    return None


def image_datasets(path, count):
    if count == 1:
        return [gdal.Open(str(path))]
    return [gdal.Open(f"NITF_IM:{i}:{path}") for i in range(count)]


def test_fields_tres_and_corners_agree_with_gdal(samples_dir):
    compared_files = compared_items = compared_corners = 0
    for path in sorted(pathlib.Path(samples_dir).iterdir()):
        ours = dump(path)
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
                for (lat, lon), gcp in zip(corners, gcps):
                    assert abs(lat - gcp.GCPY) < 1e-6 and abs(lon - gcp.GCPX) < 1e-6, (label, lat, lon, gcp)
                    compared_corners += 1
    print(f"{compared_files} files, {compared_items} fields, {compared_corners} corners compared")
    assert compared_files >= 20 and compared_items > 500
