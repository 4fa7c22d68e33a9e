"""The compiled module of pip install: structpf._structpf built by the
project's own CMake build, so with the flags, the libraries and the checks of
every other build, and nothing but the module and the layers it links."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version of the CMake project, which every front end reports."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(structpf VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DSTRUCTPF_TESTS=OFF",
                        "-DSTRUCTPF_BENCH=OFF", "-DSTRUCTPF_OCTAVE=OFF"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "structpf_python", "-j", jobs], check=True)
        built = list((build_dir / "python" / "structpf").glob("_structpf*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build left {len(built)} compiled modules in {build_dir}; expected one")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("structpf._structpf", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Out of the way of the CMake build folder (build/) and of the sources.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
