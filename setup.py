"""Builds dovra._core: the core and the formats library by the project's own
CMake (targets dovra_core and dovra_formats, static, position independent),
then the module from python/src with the command's file reading linked in.

The build tree is build/python (DOVRA_PYTHON_BUILD names another)."""
import os
import subprocess
import sys

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("DOVRA_PYTHON_BUILD", os.path.join(ROOT, "build", "python"))
CORE_BUILD = os.path.join(BUILD, "core")
COMMAND_PLATFORM = "command_win.cpp" if os.name == "nt" else "command_posix.cpp"


class BuildWithCore(build_ext):
    def run(self):
        jobs = str(min(6, os.cpu_count() or 1))
        config = ["cmake", "-S", ROOT, "-B", CORE_BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DDOVRA_TESTS=OFF"]
        if _have("ninja") and not os.path.exists(os.path.join(CORE_BUILD, "CMakeCache.txt")):
            config += ["-G", "Ninja"]
        subprocess.check_call(config, stdout=sys.stderr)
        subprocess.check_call(["cmake", "--build", CORE_BUILD, "--target", "dovra_formats", "dovra_core",
                               "--parallel", jobs], stdout=sys.stderr)
        for ext in self.extensions:
            ext.extra_link_args = ["-Wl,--start-group",
                                   os.path.join(CORE_BUILD, "libdovra_formats.a"),
                                   os.path.join(CORE_BUILD, "libdovra_core.a"),
                                   "-Wl,--end-group"]
        super().run()


def _have(program):
    return any(os.access(os.path.join(d, program), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))


os.makedirs(BUILD, exist_ok=True)
core = Pybind11Extension(
    "dovra._core",
    ["python/src/module.cpp", "python/src/core_bridge.cpp",
     "tools/dovra/input.cpp", "tools/dovra/line_ends.cpp", "tools/dovra/choose.cpp",
     "src/platform/" + COMMAND_PLATFORM],
    include_dirs=["include", "src", "tools/dovra", "python/src"],
    define_macros=[("DOVRA_BUILD", None)],
    cxx_std=17,
)

setup(
    ext_modules=[core],
    cmdclass={"build_ext": BuildWithCore},
    options={"build": {"build_base": os.path.join(BUILD, "setuptools")},
             "egg_info": {"egg_base": BUILD}},
)
