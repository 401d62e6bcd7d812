# setup.py: the build of the Python package. The extension, the module and
# the host runtime come from the project's own CMake build, installed (with
# their $ORIGIN run paths) into a staging folder and copied into the
# package, so the installed package needs nothing of the build tree.
# VELKOR_PIP_BUILD_DIR names a CMake build folder to reuse between installs
# (the default is under setuptools' build_temp). The version is the one of
# CMakeLists.txt's project().
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(velkor VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    """Builds the python component with CMake and copies it into the package folder."""

    def build_extension(self, ext):
        build = os.environ.get("VELKOR_PIP_BUILD_DIR") or os.path.join(os.path.abspath(self.build_temp), "cmake")
        stage = os.path.join(build, "pip-stage")
        configure = ["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DVELKOR_TESTS=OFF", "-DVELKOR_BENCH=OFF", "-DVELKOR_PYTHON=ON",
                     f"-DPython3_EXECUTABLE={sys.executable}", "-DVELKOR_PYTHON_INSTALL_DIR:STRING=package"]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", build, "--target", "velkor_python_package"])
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", build, "--prefix", stage, "--component", "python"])
        target = os.path.join(os.path.abspath(self.build_lib), "velkor")
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(os.path.join(stage, "package", "velkor")):
            shutil.copy2(os.path.join(stage, "package", "velkor", name), os.path.join(target, name))

    def get_outputs(self):
        return []


setup(
    version=project_version(),
    packages=["velkor"],
    package_dir={"velkor": "python/velkor"},
    package_data={"velkor": ["py.typed"]},
    ext_modules=[Extension("velkor._velkor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
