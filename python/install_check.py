# python/install_check.py
#
# Run by install_check.cmake with the installed package first on sys.path:
# reads an image written here and checks that every part was loaded from
# the installed folder, none from the build tree.
import os
import tempfile

import velkor

folder = os.path.dirname(velkor.__file__)
with tempfile.TemporaryDirectory() as scratch:
    # A raw 3 x 4 image of 16-bit samples, stored big-endian, read through its layout.
    path = os.path.join(scratch, "raw.bin")
    with open(path, "wb") as f:
        f.write(b"".join(v.to_bytes(2, "big") for v in range(12)))
    layout = {"filename": path, "imageWidth": 4, "imageHeight": 3, "samplesPerPixel": 1, "bitsPerSample": 16,
              "planarConfiguration": "B", "offsetStart": 0, "tileWidth": 4, "tileHeight": 3, "pixelType": 1}
    array = velkor.read_layout(layout)
    assert array[:, :, 0].tolist() == [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]], array
    # The package's tool (what python -m velkor runs) reads the same from the installed folder alone.
    import json
    import subprocess
    import numpy as np
    with open(os.path.join(scratch, "layout.json"), "w") as f:
        json.dump(layout, f)
    out = os.path.join(scratch, "tool.npy")
    tool = subprocess.run([os.path.join(folder, "velkor"), "read", "--layout", f.name, "-o", out],
                          capture_output=True, text=True, env={"PATH": os.environ.get("PATH", "")})
    assert tool.returncode == 0, tool.stderr
    assert np.array_equal(np.load(out), array)
loaded = {line.split()[-1] for line in open("/proc/self/maps")
          if any(name in line for name in ("velkor.so", "_velkor", "libhzruntime"))}
assert len(loaded) == 3 and all(os.path.dirname(p) == folder for p in loaded), loaded
print("installed package works from", folder)
