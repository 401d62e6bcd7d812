#!/usr/bin/env python3
# tests/compare/compare_builds.py
#
# Runs the same commands of the tool and the same calls of the Python
# package in two built source trees and reports every difference: exit
# code, stdout, stderr (build-root and work-folder paths normalised) and
# the bytes of each output file (.tif files whose bytes differ are compared
# through GDAL: metadata listing and pixel data of every level).
# What a reader would get wrong: this is not a test of either build. It
# knows nothing right or wrong; it only says where two builds disagree, so
# a change meant to keep behaviour can show that it did. It needs two
# builds and is therefore not registered with ctest.
#
# Usage (each ROOT is a source tree built with `cmake --preset dev`, i.e.
# holding build/dev/cli/velkor and build/dev/python/velkor):
#
#   python3 tests/compare/compare_builds.py --baseline BASELINE_ROOT --candidate CANDIDATE_ROOT
#       [--samples DIR] [--keep DIR] [--expect-diff PATTERN]... [--jobs N]
#
#   --samples DIR       NITF files to run on (default: ../shared/samples
#                       relative to the candidate root; absent: only the
#                       generated fixtures and examples/sample.ntf)
#   --keep DIR          keep every output of both builds under DIR, and
#                       results.json with every result of both (default: a
#                       temporary folder, removed at the end)
#   --expect-diff PAT   a regular expression searched in command names
#                       ("cli read order-C FILE#IMAGE", "py read
#                       window-head FILE#IMAGE", "py index ...", ...):
#                       matching commands that differ are reported as
#                       expected and do not fail the run (repeatable)
#   --jobs N            commands run at once (default 4)
#
# The Python interpreter running this script runs the Python calls too: it
# needs numpy (dask and xarray where to_dask/to_xarray should read; when
# absent both builds give the same ImportError). GDAL's gdalinfo and
# gdal_translate are used for .tif outputs whose bytes differ.
#
# Exit status: 0 when every command gives the same results in both builds
# (or differs only where --expect-diff allows), 1 when any differs, 2 on a
# usage error. Example, with the two changes a rework of the read path
# intends:
#
#   python3 tests/compare/compare_builds.py --baseline ../old --candidate . \
#       --expect-diff '^py .* sample-cut' --expect-diff 'threads'
#
# The inputs are copied into the work folder and given to both builds under
# the same path, and every command runs in a folder of its own whose path
# differs only by the build's name, so messages that name files compare
# equal; generated fixtures (truncated copies of examples/sample.ntf, an
# empty file, and small files of the tests' NITF writer: masks with omitted
# blocks, IMODE S/R/P, float, 64-bit, 1-bit, a lookup table) are written
# there too, never into a source tree.

import argparse
import concurrent.futures
import difflib
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SIDES = ("baseline", "candidate")
# Images whose full read would give more than this read their first rows in place of the whole image.
LARGE_OUTPUT_BYTES = 50 * 1024 * 1024
# A COG is written only for images of at most this many pixels (it builds every overview level).
COG_PIXELS = 1200 * 1200
COMMAND_TIMEOUT_SECONDS = 120
# Cuts of examples/sample.ntf: inside the file header, at the end of image 1's first block row, inside image 2.
SAMPLE_CUTS = (300, 123945, 369000)


# ---------------------------------------------------------------------------
# The Python side: one child process per build and input file runs this code
# with the package of that build importable, and prints one JSON line per call.

PYTHON_DRIVER = r'''
import hashlib, json, sys, traceback
import numpy as np
import velkor

def digest(value):
    if isinstance(value, np.ndarray):
        data = value.tobytes(order="A")
        return {"dtype": value.dtype.str, "shape": list(value.shape), "f_contiguous": bool(value.flags.f_contiguous),
                "c_contiguous": bool(value.flags.c_contiguous), "sha256": hashlib.sha256(data).hexdigest()}
    if isinstance(value, (dict, list, str, int, float, bool)) or value is None:
        return {"value": value}
    return {"repr": repr(value)}

def failure(error):
    return {"error": type(error).__module__ + "." + type(error).__qualname__,
            "identifier": getattr(error, "identifier", None), "message": str(error)}

def slices(bounds):
    return None if bounds is None else slice(*bounds)

def key_of(items_given):
    items = []
    for item in items_given:
        if isinstance(item, list):
            items.append(slice(*item))
        elif item == "...":
            items.append(Ellipsis)
        else:
            items.append(item)
    return tuple(items)

def read_kwargs(call):
    kwargs = dict(call.get("kwargs", {}))
    for axis in ("rows", "cols"):
        if axis in kwargs:
            kwargs[axis] = slices(kwargs[axis])
    return kwargs

def run(call):
    kind, path = call["kind"], call["path"]
    if kind == "info":
        return {"json": json.dumps(velkor.info(path), indent=1)}
    if kind == "read":
        return digest(velkor.read(path, **read_kwargs(call)))
    if kind == "open":
        with velkor.open(path) as opened:
            return {"images": [{"number": image.number, "shape": list(image.shape),
                                "block_shape": list(image.block_shape), "dtype": str(image.dtype), "repr": repr(image),
                                "metadata": json.dumps(image.metadata, indent=1)} for image in opened.images],
                    "repr": repr(opened)}
    with velkor.open(path) as opened:
        image = opened.images[call["image"] - 1]
        if kind == "index":
            return digest(image[key_of(call["key"])])
        if kind == "image_read":
            return digest(image.read(**read_kwargs(call)))
        if kind == "dask":
            array = image.to_dask(**call.get("kwargs", {}))
            return {"chunks": [list(c) for c in array.chunks], "computed": digest(array.compute())}
        if kind == "xarray":
            data = image.to_xarray(**call.get("kwargs", {}))
            return {"dims": list(data.dims), "coords": sorted(data.coords),
                    "attrs": json.dumps(data.attrs, default=repr), "values": digest(np.asarray(data.values))}
        if kind == "geotiff":
            kwargs = read_kwargs(call)
            image.to_geotiff(call["output"], **kwargs)
            return {"written": True}
    raise AssertionError("unknown call kind " + kind)

for line in sys.stdin:
    call = json.loads(line)
    try:
        result = run(call)
    except Exception as error:  # every failure is a result to compare
        result = failure(error)
    print(json.dumps({"name": call["name"], "result": result}), flush=True)
'''


# ---------------------------------------------------------------------------
# Cases: what to run, named so that --expect-diff and the report can refer to them.

class CliCase:
    def __init__(self, name, args, output=None, copy_input=None):
        self.name = name
        self.args = args  # after the tool's path
        self.output = output  # a file name relative to the case folder, compared when present
        self.copy_input = copy_input  # (source, name): copied into the case folder first


class PyCall:
    def __init__(self, name, kind, path, image=None, output=None, **fields):
        self.name = name
        self.record = {"name": name, "kind": kind, "path": path}
        if image is not None:
            self.record["image"] = image
        self.output = output
        self.record.update(fields)


def image_facts(description):
    """(number, rows, cols, bands, bytes per sample, has LUTs) of each image of an info record."""
    facts = []
    for image in description.get("images", []):
        bits = int(image.get("nbpp") or 8)
        luts = any(int(band.get("nluts") or 0) > 0 for band in image.get("band_info") or [])
        facts.append((int(image["number"]), int(image["rows"]), int(image["cols"]), int(image["bands"]),
                      max(1, (bits + 7) // 8), luts))
    return facts


def windows_of(rows, cols):
    """(label, rows text, cols text) windows that exercise starts, stops, steps and negative positions."""
    return [
        ("window-head", f"0:{min(rows, 10)}", f"{min(cols, 5)}:{min(cols, 50)}"),
        ("window-steps", "::3", "1::2"),
        ("window-tail", "-7:", "-9:"),
        ("window-row", str(rows // 2), ""),
        ("window-middle", f"{rows // 3}:{rows // 3 + max(1, rows // 4)}:2", f"{cols // 4}::5"),
    ]


def slice_bounds(text):
    """The Python slice [start, stop, step] of a --rows/--cols text ('' = every position; one number = itself)."""
    if text == "":
        return None
    parts = text.split(":")
    if len(parts) == 1:
        position = int(parts[0])
        return [position, position + 1 if position != -1 else None, None]
    values = [int(p) if p else None for p in parts] + [None] * (3 - len(parts))
    return values[:3]


def cli_cases(label, path, facts, texts, des_count):
    cases = [
        CliCase(f"cli info {label}", ["info", path]),
        CliCase(f"cli info-json {label}", ["info", "--json", path]),
        CliCase(f"cli info-verbose {label}", ["info", "--verbose", path]),
        CliCase(f"cli info-two-files {label}", ["info", "--json", path, "missing.ntf"]),
        CliCase(f"cli extract-text-99 {label}", ["extract", path, "--text", "99", "-o", "out.bin"], "out.bin"),
        CliCase(f"cli read-image-99 {label}", ["read", path, "--image", "99", "-o", "out.npy"], "out.npy"),
        CliCase(f"cli read-output-over-input-npy {label}", ["read", "in.npy", "-o", "in.npy"], "in.npy",
                copy_input=(path, "in.npy")),
        CliCase(f"cli read-output-over-input-tif {label}", ["read", "in.tif", "-o", "./in.tif"], "in.tif",
                copy_input=(path, "in.tif")),
        CliCase(f"cli read-unknown-option {label}", ["read", path, "--bogus", "-o", "out.npy"], "out.npy"),
        CliCase(f"cli read-bad-extension {label}", ["read", path, "-o", "out.xyz"], "out.xyz"),
    ]
    for number in range(1, texts + 1):
        cases.append(CliCase(f"cli extract-text-{number} {label}", ["extract", path, "--text", str(number), "-o",
                                                                    "out.bin"], "out.bin"))
    for number in range(1, des_count + 1):
        cases.append(CliCase(f"cli extract-des-{number} {label}", ["extract", path, "--des", str(number), "-o",
                                                                   "out.bin"], "out.bin"))
    for number, rows, cols, bands, itemsize, luts in facts:
        image = f"{label}#{number}"
        base = ["read", path, "--image", str(number)]
        large = rows * cols * bands * itemsize > LARGE_OUTPUT_BYTES
        whole = [] if not large else ["--rows", f"0:{max(1, LARGE_OUTPUT_BYTES // (cols * bands * itemsize))}"]

        def read(name, extra, output="out.npy"):
            cases.append(CliCase(f"cli read {name} {image}", base + whole + extra + ["-o", output], output))

        read("default", [])
        read("stdout", [], "-")
        for window, row_text, col_text in windows_of(rows, cols):
            extra = []
            if row_text:
                extra.append(f"--rows={row_text}")
            if col_text:
                extra.append(f"--cols={col_text}")
            cases.append(CliCase(f"cli read {window} {image}", base + extra + ["-o", "out.npy"], "out.npy"))
        read(f"bands-{bands}", ["--bands", str(bands)])
        if bands > 1:
            read(f"bands-{bands},1", ["--bands", f"{bands},1"])
            read("order-C-bands", ["--order", "C", "--bands", f"{bands},1"])
        read("order-C", ["--order", "C"])
        read("order-bands", ["--order", "bands"])
        read("order-F", ["--order", "F"])
        read("byte-order-file", ["--byte-order", "file"])
        read("byte-order-file-order-C", ["--byte-order", "file", "--order", "C"])
        read("allow-truncated", ["--allow-truncated"])
        read("threads-1", ["--threads", "1"])
        read("threads-1-order-C", ["--threads", "1", "--order", "C"])
        read("threads-3-order-bands", ["--threads", "3", "--order", "bands"])
        if luts:
            read("apply-lut", ["--apply-lut"])
            read("apply-lut-png", ["--apply-lut"], "out.png")
        read("png", [], "out.png")
        read("png-steps", ["--rows", "::2", "--cols", "::3"], "out.png")
        read("png-no-stretch", ["--no-stretch"], "out.png")
        read("png-stretch", ["--stretch", "0:100"], "out.png")
        if bands >= 3:
            read("png-bands-3,2,1", ["--bands", "3,2,1"], "out.png")
        read("tif", [], "out.tif")
        read("tif-window-planar-zstd", ["--rows", f"0:{min(rows, 100)}", "--planar", "--compress", "zstd", "--tile",
                                        "64"], "out.tif")
        if rows * cols <= COG_PIXELS:
            read("tif-cog", ["--cog", "--tile", "128"], "out.tif")
            read("tif-cog-average", ["--cog", "--tile", "64", "--overview-resampling", "average"], "out.tif")
        # Refused arguments: each must fail the same way.
        cases.append(CliCase(f"cli read bad-rows {image}", base + ["--rows", "5:abc", "-o", "out.npy"], "out.npy"))
        cases.append(CliCase(f"cli read zero-step {image}", base + ["--rows", "0:10:0", "-o", "out.npy"], "out.npy"))
        cases.append(CliCase(f"cli read rows-past-end {image}", base + ["--rows", f"{rows + 5}", "-o", "out.npy"],
                             "out.npy"))
        cases.append(CliCase(f"cli read bands-99 {image}", base + ["--bands", "99", "-o", "out.npy"], "out.npy"))
        cases.append(CliCase(f"cli read threads-0 {image}", base + ["--threads", "0", "-o", "out.npy"], "out.npy"))
        cases.append(CliCase(f"cli read empty-window {image}", base + ["--rows", "5:5", "-o", "out.npy"], "out.npy"))
        if luts:
            cases.append(CliCase(f"cli read apply-lut-order-C {image}", base + ["--apply-lut", "--order", "C", "-o",
                                                                              "out.npy"], "out.npy"))
    return cases


def python_calls(label, path, facts):
    calls = [PyCall(f"py info {label}", "info", path), PyCall(f"py open {label}", "open", path),
             PyCall(f"py read-image-99 {label}", "read", path, kwargs={"image": 99})]
    for number, rows, cols, bands, itemsize, luts in facts:
        image = f"{label}#{number}"
        large = rows * cols * bands * itemsize > LARGE_OUTPUT_BYTES
        whole = {} if not large else {"rows": [0, max(1, LARGE_OUTPUT_BYTES // (cols * bands * itemsize)), None]}

        def read(name, **kwargs):
            arguments = dict(whole, image=number, **kwargs)
            calls.append(PyCall(f"py read {name} {image}", "read", path, kwargs=arguments))
            calls.append(PyCall(f"py image-read {name} {image}", "image_read", path, image=number,
                                kwargs={k: v for k, v in arguments.items() if k != "image"}))

        read("default")
        for window, row_text, col_text in windows_of(rows, cols):
            kwargs = {}
            if row_text:
                kwargs["rows"] = slice_bounds(row_text)
            if col_text:
                kwargs["cols"] = slice_bounds(col_text)
            calls.append(PyCall(f"py read {window} {image}", "read", path, kwargs=dict(kwargs, image=number)))
            calls.append(PyCall(f"py image-read {window} {image}", "image_read", path, image=number, kwargs=kwargs))
        read(f"bands-{bands}", bands=[bands])
        if bands > 1:
            read(f"bands-{bands},1", bands=[bands, 1])
            read("order-C-bands", order="C", bands=[bands, 1])
        read("order-C", order="C")
        read("order-bands", order="bands")
        read("byteorder-file", byteorder="file")
        read("byteorder-file-order-bands", byteorder="file", order="bands")
        read("allow-truncated", allow_truncated=True)
        read("threads-1", threads=1)
        read("threads-1-order-C", threads=1, order="C")
        read("threads-2-order-bands", threads=2, order="bands")
        if luts:
            read("apply-lut", apply_lut=True)
            read("apply-lut-order-C", apply_lut=True, order="C")
        read("empty-window", rows=[5, 5, None])
        read("zero-step", rows=[0, 10, 0])
        read("bands-99", bands=[99])
        read("bad-order", order="X")
        read("bad-byteorder", byteorder="big")
        read("threads-0", threads=0)
        keys = {
            "first-rows": [[0, min(rows, 10), None]],
            "band-0": ["...", 0],
            "last-row": [-1],
            "reversed": [[None, None, -1], [min(cols, 3), min(cols, 1) - 1 if cols > 1 else None, -1]],
            "steps": [[None, None, 2], [1, None, 3], [None, None, -1]],
            "pixel": [rows // 2, cols // 2],
            "out-of-bounds": [rows + 1],
            "no-band": [[0, 2, None], [0, 2, None], [0, 0, None]],
        }
        for key_name, key in keys.items():
            calls.append(PyCall(f"py index {key_name} {image}", "index", path, image=number, key=key))
        if not large:
            calls.append(PyCall(f"py dask default {image}", "dask", path, image=number))
            # About nine chunks, each crossing block edges.
            chunks = [max(16, rows // 3 + 1), max(16, cols // 3 + 1), -1]
            calls.append(PyCall(f"py dask chunks-thirds {image}", "dask", path, image=number,
                                kwargs={"chunks": chunks}))
            calls.append(PyCall(f"py dask allow-truncated-byteorder-file {image}", "dask", path, image=number,
                                kwargs={"allow_truncated": True, "byteorder": "file"}))
            calls.append(PyCall(f"py xarray default {image}", "xarray", path, image=number))
        calls.append(PyCall(f"py geotiff window {image}", "geotiff", path, image=number, output="out.tif",
                            kwargs={"rows": [0, min(rows, 100), None], "tile": 64}))
        if rows * cols <= COG_PIXELS:
            calls.append(PyCall(f"py geotiff cog {image}", "geotiff", path, image=number, output="out.tif",
                                kwargs={"cog": True, "tile": 128}))
    return calls


# ---------------------------------------------------------------------------
# Running.

class Build:
    def __init__(self, side, root):
        self.side = side
        self.root = os.path.abspath(root)
        self.tool = os.path.join(self.root, "build", "dev", "cli", "velkor")
        self.python_path = os.path.join(self.root, "build", "dev", "python")

    def check(self):
        problems = []
        if not os.access(self.tool, os.X_OK):
            problems.append(f"{self.side}: no built tool at {self.tool}")
        if not os.path.isfile(os.path.join(self.python_path, "velkor", "__init__.py")):
            problems.append(f"{self.side}: no built Python package under {self.python_path}")
        return problems

    def python_env(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = self.python_path + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
        return env


def normalised(data, build, work):
    """stdout/stderr with the build's root and its work folder written as placeholders."""
    text = data.decode("utf-8", "backslashreplace") if isinstance(data, bytes) else data
    for folder, placeholder in ((os.path.join(work, build.side), "<WORK>"), (build.root, "<ROOT>")):
        text = text.replace(folder, placeholder)
    return text


def file_fingerprint(path):
    if not os.path.lexists(path):
        return {"exists": False}
    with open(path, "rb") as stream:
        data = stream.read()
    return {"exists": True, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def tif_listing(path, scratch):
    """GDAL's view of a GeoTIFF: its metadata listing without file names, and the sha256 of every level's
    pixels; None when GDAL does not read it as a GeoTIFF (then its bytes are what is compared)."""
    listing = subprocess.run(["gdalinfo", "-json", path], capture_output=True, timeout=COMMAND_TIMEOUT_SECONDS)
    if listing.returncode != 0:
        return None
    facts = json.loads(listing.stdout)
    if facts.get("driverShortName") != "GTiff":
        return None
    for key in ("description", "files"):
        facts.pop(key, None)
    for band in facts.get("bands", []):
        band.pop("description", None)
    levels = [len(band.get("overviews", [])) for band in facts.get("bands", [])]
    pixels = []
    for level in range(-1, max(levels or [0])):
        raw = os.path.join(scratch, f"level{level + 1}.raw")
        command = ["gdal_translate", "-q", "-of", "ENVI", path, raw]
        if level >= 0:
            command[2:2] = ["-ovr", str(level)]
        done = subprocess.run(command, capture_output=True, timeout=COMMAND_TIMEOUT_SECONDS)
        pixels.append(file_fingerprint(raw).get("sha256") if done.returncode == 0 else f"failed {done.returncode}")
    return {"gdalinfo": json.dumps(facts, indent=1, sort_keys=True), "pixels": pixels}


def run_cli(build, case, folder, work):
    os.makedirs(folder, exist_ok=True)
    if case.copy_input:
        shutil.copyfile(case.copy_input[0], os.path.join(folder, case.copy_input[1]))
    try:
        done = subprocess.run([build.tool] + case.args, cwd=folder, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=COMMAND_TIMEOUT_SECONDS)
        result = {"exit": done.returncode, "stderr": normalised(done.stderr, build, work)}
        stdout = done.stdout
    except subprocess.TimeoutExpired:
        return {"exit": "timeout"}
    if case.output == "-" or (stdout and not _is_text(stdout)):
        result["stdout"] = {"size": len(stdout), "sha256": hashlib.sha256(stdout).hexdigest()}
    else:
        result["stdout"] = normalised(stdout, build, work)
    if case.output and case.output != "-":
        result["output"] = file_fingerprint(os.path.join(folder, case.output))
    result["leftovers"] = sorted(n for n in os.listdir(folder) if n != case.output)
    return result


def _is_text(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return b"\0" not in data


def run_python(build, label, calls, folder, work):
    """Runs the calls of one input file in one child process of `build`; a crash is a result of its own."""
    os.makedirs(folder, exist_ok=True)
    lines = []
    for call in calls:
        record = dict(call.record)
        if call.output:
            record["output"] = os.path.join(folder, call.name.replace(" ", "_").replace("/", "_") + ".tif")
        lines.append(json.dumps(record))
    try:
        done = subprocess.run([sys.executable, "-c", PYTHON_DRIVER], input="\n".join(lines).encode() + b"\n",
                              cwd=folder, capture_output=True, env=build.python_env(),
                              timeout=COMMAND_TIMEOUT_SECONDS * 4)
        stdout, code, stderr = done.stdout, done.returncode, done.stderr
    except subprocess.TimeoutExpired as expired:
        stdout, code, stderr = expired.stdout or b"", "timeout", b""
    results = {}
    for line in normalised(stdout, build, work).splitlines():
        record = json.loads(line)
        results[record["name"]] = record["result"]
    for call, line in zip(calls, lines):
        if call.output and call.name in results:
            written = json.loads(line)["output"]
            results[call.name]["output"] = file_fingerprint(written)
            results[call.name]["output_path"] = written
    results[f"py process {label}"] = {"exit": code, "stderr": normalised(stderr, build, work)}
    return results


# ---------------------------------------------------------------------------
# Inputs.

def prepare_inputs(work, candidate, samples):
    """Copies the inputs into work/inputs (one path for both builds) and writes the generated fixtures."""
    folder = os.path.join(work, "inputs")
    os.makedirs(folder)
    inputs = []
    if samples and os.path.isdir(samples):
        for name in sorted(os.listdir(samples)):
            source = os.path.join(samples, name)
            if os.path.isfile(source):
                shutil.copyfile(source, os.path.join(folder, name))
                inputs.append(name)
    sample = os.path.join(candidate, "examples", "sample.ntf")
    with open(sample, "rb") as stream:
        sample_bytes = stream.read()
    generated = {"sample.ntf": sample_bytes, "empty.ntf": b""}
    for cut in SAMPLE_CUTS:
        generated[f"sample-cut{cut}.ntf"] = sample_bytes[:cut]
    generated.update(written_fixtures(candidate))
    for name, data in generated.items():
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(data)
        inputs.append(name)
    return folder, inputs


def written_fixtures(candidate):
    """Small files of the layouts the read paths treat apart (masks with omitted blocks, band-sequential,
    row-interleaved, floating point, 64-bit, 1-bit, a one-band lookup table), written by the tests' NITF
    writer of the candidate tree from fixed random patterns."""
    import numpy as np

    sys.path.insert(0, os.path.join(candidate, "tests", "python"))
    try:
        import nitf_writer
    finally:
        sys.path.pop(0)

    class LutSegment(nitf_writer.ImageSegment):
        """One 8-bit band with a 200-entry lookup table: samples past its end exist."""

        def subheader(self):
            header = super().subheader()
            band_at = len(header) - 50 - 13
            table = bytes((7 * i + 3) % 256 for i in range(200))
            band = b"LU" + b" " * 6 + b"N" + b" " * 3 + b"1" + b"00200" + table
            return header[:band_at] + band + header[band_at + 13:]

    def patterns(shape, bits, seed):
        words = np.random.default_rng(seed).integers(0, 2**64, size=shape, dtype=np.uint64)
        return words >> np.uint64(64 - bits) if bits < 64 else words

    Segment = nitf_writer.ImageSegment
    fixtures = {
        "gen-masked-B.ntf": [Segment(patterns((37, 53, 3), 8, 1), 8, "INT", "B", (16, 24), omitted={1, 4},
                                     pad_code=7)],
        "gen-masked-S-reversed.ntf": [Segment(patterns((40, 33, 3), 12, 2), 12, "INT", "S", (16, 16),
                                              omitted={0, 5, 13}, reverse=True)],
        "gen-R-float.ntf": [Segment(patterns((40, 30, 2), 32, 3), 32, "R", "R", (16, 16))],
        "gen-P-int64.ntf": [Segment(patterns((21, 19, 2), 64, 4), 64, "SI", "P", (8, 8)),
                            Segment(patterns((17, 23, 1), 1, 5), 1, "B", "B", (8, 8))],
        "gen-S-int16.ntf": [Segment(patterns((50, 70, 4), 16, 6), 16, "SI", "S", (16, 32))],
        "gen-lut.ntf": [LutSegment(patterns((30, 40, 1), 8, 7), 8, "INT", "B", (16, 16))],
    }
    return {name: nitf_writer.nitf_bytes(segments) for name, segments in fixtures.items()}


def describe_input(build, path):
    """The info record of `path` from the candidate build (an empty one when the file cannot be described)."""
    done = subprocess.run([build.tool, "info", "--json", path], capture_output=True, timeout=COMMAND_TIMEOUT_SECONDS)
    try:
        record = json.loads(done.stdout)
    except ValueError:
        return {}
    return record if isinstance(record, dict) and "error" not in record else {}


# ---------------------------------------------------------------------------
# Comparing and reporting.

def difference_lines(name, baseline, candidate, limit=12):
    """The first lines of a readable diff of two results."""
    left = json.dumps(baseline, indent=1, sort_keys=True).replace("\\n", "\n").splitlines()
    right = json.dumps(candidate, indent=1, sort_keys=True).replace("\\n", "\n").splitlines()
    diff = list(difflib.unified_diff(left, right, "baseline", "candidate", n=1, lineterm=""))
    return diff[:limit] + ([f"... ({len(diff) - limit} more lines)"] if len(diff) > limit else [])


def settle_tif(results, work):
    """Two .tif outputs whose bytes differ still agree when GDAL reads the same metadata and pixels."""
    fingerprints = [results[side].get("output") for side in SIDES]
    if not all(f and f.get("exists") for f in fingerprints) or fingerprints[0] == fingerprints[1]:
        return
    listings = []
    for side in SIDES:
        scratch = tempfile.mkdtemp(dir=os.path.join(work, side))
        listings.append(tif_listing(results[side]["output_path"], scratch))
        shutil.rmtree(scratch)
    if all(listings):
        for side, listing in zip(SIDES, listings):
            results[side]["output"] = {"read by GDAL": listing}


def _succeeded(result):
    if not isinstance(result, dict):
        return False
    return result.get("exit", 0) == 0 and "error" not in result


def main():
    parser = argparse.ArgumentParser(description="Compare the tool's and the Python package's results of two builds.")
    parser.add_argument("--baseline", required=True, help="source root of the reference build (with build/dev)")
    parser.add_argument("--candidate", required=True, help="source root of the build under test (with build/dev)")
    parser.add_argument("--samples", help="folder of NITF files (default: ../shared/samples of the candidate root)")
    parser.add_argument("--keep", help="keep every output under this folder (must not exist or be empty)")
    parser.add_argument("--expect-diff", action="append", default=[], metavar="PATTERN",
                        help="regular expression of command names whose difference is expected (repeatable)")
    parser.add_argument("--jobs", type=int, default=4, help="commands run at once (default 4)")
    options = parser.parse_args()

    builds = {"baseline": Build("baseline", options.baseline), "candidate": Build("candidate", options.candidate)}
    problems = [p for build in builds.values() for p in build.check()]
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 2
    expected_patterns = [re.compile(p) for p in options.expect_diff]
    samples = options.samples or os.path.join(builds["candidate"].root, "..", "shared", "samples")
    if options.keep:
        os.makedirs(options.keep, exist_ok=True)
        if os.listdir(options.keep):
            print(f"--keep {options.keep}: the folder is not empty", file=sys.stderr)
            return 2
        work = os.path.abspath(options.keep)
    else:
        work = tempfile.mkdtemp(prefix="velkor-compare-")
    started = time.monotonic()
    try:
        return compare(builds, work, samples, expected_patterns, options.jobs, started)
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)


def compare(builds, work, samples, expected_patterns, jobs, started):
    folder, inputs = prepare_inputs(work, builds["candidate"].root, samples)
    if not os.path.isdir(samples):
        print(f"note: no samples at {samples}: generated fixtures and examples/sample.ntf only")
    for side in SIDES:
        sample = os.path.join(builds[side].root, "examples", "sample.ntf")
        if side == "baseline" and file_fingerprint(sample) != file_fingerprint(os.path.join(folder, "sample.ntf")):
            print("note: examples/sample.ntf differs between the trees: the candidate's copy is used for both")
    cli, python = [], []
    for name in inputs:
        path = os.path.join(folder, name)
        record = describe_input(builds["candidate"], path)
        facts = image_facts(record)
        cli.extend(cli_cases(name, path, facts, len(record.get("texts", [])), len(record.get("data_extensions", []))))
        python.append((name, python_calls(name, path, facts)))

    results = {}  # name -> {side: result}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = {}
        for index, case in enumerate(cli):
            for side in SIDES:
                case_folder = os.path.join(work, side, "cli", str(index))
                futures[pool.submit(run_cli, builds[side], case, case_folder, work)] = (case, side, case_folder)
        for index, (label, calls) in enumerate(python):
            for side in SIDES:
                py_folder = os.path.join(work, side, "python", str(index))
                futures[pool.submit(run_python, builds[side], label, calls, py_folder, work)] = (None, side, label)
        for future in concurrent.futures.as_completed(futures):
            case, side, where = futures[future]
            if case is not None:
                result = future.result()
                if case.output and case.output.endswith(".tif"):
                    result["output_path"] = os.path.join(where, case.output)
                results.setdefault(case.name, {})[side] = result
            else:
                for name, result in future.result().items():
                    results.setdefault(name, {})[side] = result
    for name, pair in results.items():
        if all(side in pair and "output_path" in pair[side] for side in SIDES):
            settle_tif(pair, work)
        for side in SIDES:
            if side in pair:
                pair[side].pop("output_path", None)

    with open(os.path.join(work, "results.json"), "w") as stream:
        json.dump(results, stream, indent=1, sort_keys=True)
    identical, differing, expected = [], [], []
    for name in sorted(results):
        pair = results[name]
        if pair.get("baseline") == pair.get("candidate"):
            identical.append(name)
        elif any(p.search(name) for p in expected_patterns):
            expected.append(name)
        else:
            differing.append(name)
    elapsed = time.monotonic() - started
    succeeded = sum(1 for pair in results.values() if _succeeded(pair.get("candidate")))
    print(f"compared {len(results)} commands ({len(cli)} of the tool, {len(results) - len(cli)} Python calls and "
          f"processes) over {len(inputs)} inputs in {elapsed:.0f} s: {len(identical)} identical, {len(differing)} "
          f"differing, {len(expected)} differing as expected; {succeeded} succeeded in the candidate, the others "
          "failed (their errors are compared too)")
    for title, names in (("differing", differing), ("differing as expected", expected)):
        for name in names:
            print(f"\n[{title}] {name}")
            for line in difference_lines(name, results[name].get("baseline"), results[name].get("candidate")):
                print("    " + line)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
