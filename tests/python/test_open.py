# tests/python/test_open.py
#
# velkor.open: the file parsed once, its images with shape, dtype, blocks and
# metadata, reads and numpy indexing equal to numpy's indexing of the whole
# array, dask and xarray views that read nothing until asked; and the xarray
# backend (by its registered name when the package is installed, else by
# its class).
import importlib.metadata

import numpy as np
import pytest

import velkor
from velkor import _velkor

KEYS = [
    (slice(None),), (slice(-10, None), slice(None, None, 4), 0), (5,), (-1, -1), (slice(3, 20, 3), 7, slice(None)),
    (Ellipsis, 2), (slice(None, None, -3), slice(40, 2, -5), slice(None, None, -1)), (0, slice(None), [0][0]),
    (slice(100, None),), (slice(None), slice(None), slice(1, 1)), (slice(-100, 5), Ellipsis),
    # Band lists: any order, repeats, negative indices, booleans, arrays, empty; beside integers numpy moves the
    # picked axes (0, :, [..] has the bands first).
    (slice(None), slice(None), [2, 0]), (Ellipsis, [-1, 0, 0]), (slice(2, 9), 3, np.array([1, 2])),
    (0, slice(None), [2, 1]), (Ellipsis, [True, False, True]), (Ellipsis, []), (4, 5, [1]),
]


def engine():
    names = {e.name for e in importlib.metadata.entry_points(group="xarray.backends")}
    if "velkor" in names:
        return "velkor"
    from velkor._xarray import VelkorBackendEntrypoint
    return VelkorBackendEntrypoint


def test_images_carry_shape_dtype_blocks_and_metadata(written_image):
    path, _ = written_image(16, "SI", "P", block=(16, 24))
    with velkor.open(path) as f:
        assert len(f.images) == 1
        image = f.images[0]
        assert image.number == 1 and image.shape == (37, 53, 3) and image.block_shape == (16, 24)
        assert image.dtype == np.dtype("=i2")
        assert image.metadata == velkor.info(path)["images"][0]
        assert np.array_equal(image.read(), velkor.read(path))
        for kwargs in ({"rows": slice(3, None, 2), "bands": [3, 1], "order": "C"}, {"byteorder": "file"}):
            got, want = image.read(**kwargs), velkor.read(path, **kwargs)
            assert got.dtype == want.dtype and got.tobytes(order="A") == want.tobytes(order="A")


@pytest.mark.parametrize("bits,pvtype", [(8, "INT"), (12, "INT"), (32, "R"), (1, "B")])
def test_indexing_is_numpys_indexing_of_the_whole_array(written_image, bits, pvtype):
    path, _ = written_image(bits, pvtype, "S")
    whole = velkor.read(path)
    image = velkor.open(path).images[0]
    for key in KEYS:
        got, want = image[key], whole[key]
        assert got.shape == want.shape and got.dtype == want.dtype, key
        assert np.array_equal(got, want, equal_nan=want.dtype.kind == "f"), key
    for bad, error in (((0, 0, 0, 0), IndexError), ((37,), IndexError), ((0, -54), IndexError),
                       ((1.5,), IndexError), ((None,), IndexError), ((Ellipsis, [3]), IndexError),
                       ((Ellipsis, [True]), IndexError), (([0, 1],), IndexError), ((Ellipsis, [[0]]), IndexError),
                       ((Ellipsis, [0.5]), IndexError)):
        with pytest.raises(error):
            image[bad]


def test_image_is_array_like_for_numpy(written_image):
    path, _ = written_image(16, "SI", "P", block=(16, 24))
    whole = velkor.read(path)
    image = velkor.open(path).images[0]
    assert (image.ndim, image.shape, image.size, len(image), image.dtype, image.nbytes) == \
        (whole.ndim, whole.shape, whole.size, len(whole), whole.dtype, whole.nbytes)
    for converted, want in ((np.asarray(image), whole), (np.array(image), whole),
                            (np.asarray(image, dtype=np.float32), whole.astype(np.float32)),
                            (image.__array__(copy=True), whole)):
        assert converted.dtype == want.dtype and np.array_equal(converted, want)
    assert np.mean(image) == whole.mean() and np.max(image, axis=(0, 1)).tolist() == whole.max(axis=(0, 1)).tolist()
    with pytest.raises(ValueError, match="copy=False"):
        image.__array__(copy=False)


def test_headers_are_parsed_once_per_open(written_image, tmp_path):
    # Once open, the file's header may be destroyed: reads use the layout found at open. Rewriting the file
    # changes it, so a strict read says so (nitf:fileChanged); allow_truncated takes the same file rewritten
    # in place, and its read can only come from the layout parsed at open.
    path, _ = written_image(8, "INT")
    whole = velkor.read(path)
    f = velkor.open(path)
    data = bytearray(open(path, "rb").read())
    data[:4] = b"XXXX"
    open(path, "wb").write(bytes(data))
    with pytest.raises(velkor.Error):
        velkor.read(path)
    with pytest.raises(velkor.Error) as raised:
        f.images[0].read()
    assert raised.value.identifier == "nitf:fileChanged"
    assert np.array_equal(f.images[0].read(allow_truncated=True), whole)
    # to_dask of an open image builds its graph from that same parse; its
    # chunks, which read the file, find it changed.
    lazy = f.images[0].to_dask()
    assert lazy.shape == whole.shape
    with pytest.raises(velkor.Error):
        lazy.compute(scheduler="synchronous")


def test_refused_segment_raises_when_read(samples_dir):
    import os
    path = os.path.join(samples_dir, "i_3113g.ntf")
    if not os.path.exists(path):
        pytest.skip("i_3113g.ntf is not in the sample folder")
    images = velkor.open(path).images
    refused = [i for i in images if not i.metadata["readable"]]
    assert refused and refused[0].dtype is None
    with pytest.raises(velkor.Error) as raised:
        refused[0].read()
    assert raised.value.identifier == refused[0].metadata["refusal"]["identifier"]
    for as_array in (np.asarray, lambda image: image.nbytes):
        with pytest.raises(velkor.Error):
            as_array(refused[0])


def test_xarray_dataset_is_lazy_and_equals_read(written_image, monkeypatch):
    import xarray as xr

    path, _ = written_image(16, "INT", "B", block=(16, 24))
    want = velkor.read(path)
    calls = []
    for reader in ("call", "read"):  # every way a pixel is read
        real = getattr(_velkor, reader)
        monkeypatch.setattr(_velkor, reader, lambda *a, real=real, **k: calls.append(1) or real(*a, **k))
    dataset = xr.open_dataset(path, engine=engine())
    array = dataset["image"]
    assert array.dims == ("y", "x", "band") and array.shape == want.shape
    assert list(array["band"].values) == [1, 2, 3]
    assert array.attrs["rows"] == 37 and array.attrs["imode"] == "B"
    assert calls == []  # nothing read at open
    window = array.isel(y=slice(2, 9), x=-1)
    assert calls == []
    assert np.array_equal(window.values, want[2:9, -1]) and calls  # read on .values
    assert np.array_equal(array.values, want)
    chunked = xr.open_dataset(path, engine=engine(), chunks={})
    assert chunked["image"].chunks is not None
    assert np.array_equal(chunked["image"].values, want)
    assert np.array_equal(xr.open_dataarray(path, engine=engine()).values, want)
    assert np.array_equal(velkor.open(path).images[0].to_xarray().values, want)


def test_xarray_image_picks_the_segment(tmp_path):
    import xarray as xr
    from nitf_writer import ImageSegment, write_nitf

    first = np.arange(12, dtype=np.uint64).reshape(3, 4)
    second = (np.arange(30, dtype=np.uint64) * 7 % 256).reshape(5, 6)
    path = write_nitf(str(tmp_path / "two.ntf"), [ImageSegment(first, 8, "INT"), ImageSegment(second, 8, "INT")])
    got = xr.open_dataset(path, engine=engine(), image=2)["image"]
    assert np.array_equal(got.values[:, :, 0], second)
    with pytest.raises(ValueError, match="image"):
        xr.open_dataset(path, engine=engine(), image=3)


def test_xarray_attrs_carry_the_corners_where_known(samples_dir):
    import os
    import xarray as xr

    path = os.path.join(samples_dir, "sicd_50x50.nitf")
    if not os.path.exists(path):
        pytest.skip("sicd_50x50.nitf is not in the sample folder")
    image = xr.open_dataset(path, engine=engine())["image"]
    # Parsed numbers, lat, lon pairs (netCDF attributes hold no records), not JSON text.
    corners = [{"lat": lat, "lon": lon} for lat, lon in image.attrs["corners"].reshape(4, 2)]
    assert corners == velkor.info(path)["images"][0]["footprint"]["corners"] and len(corners) == 4
    assert "x" not in image.coords and "y" not in image.coords  # no regular grid claimed
    gcps = image["spatial_ref"].attrs["gcps"]["features"]
    assert [g["geometry"]["coordinates"][:2] for g in gcps] == [[c["lon"], c["lat"]] for c in corners]
