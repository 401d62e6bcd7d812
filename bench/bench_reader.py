# bench/bench_reader.py
#
# The two readers of bench/j2k_reads.py as a module of their own, so its
# peak-memory runs import them in a fresh process without the benchmark's
# argument parsing.
# A reader would get wrong: GDAL's array is (bands, rows, cols); only its
# size matters here.
from j2k_reads import gdal_read, velkor_read  # noqa: F401
