"""Builds the zarnreader package.

The package is pure Python. When it is built inside a build tree of this
repository (or ZARN_READER_BUILD_DIR names one), the built library and the
simulator are copied into the package, so an installed zarnreader finds them
beside itself; the wheel is then specific to this platform.
"""

import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
LIBRARIES = ["libZarnReaderAPI.so", "ZarnReaderAPI.dll", "libZarnReaderAPI.dll",
             "libZarnReaderAPI.dylib"]  # fmt: skip
PROGRAMS = ["zarn-reader-sim", "zarn-reader-sim.exe"]


def version():
    for path in (HERE.parent / "VERSION", HERE / "VERSION"):
        if path.is_file():
            return path.read_text().strip()
    return "0.0.0"


def build_tree():
    """The repository's build folder, or None."""
    named = os.environ.get("ZARN_READER_BUILD_DIR")
    if named:
        return Path(named)
    candidate = HERE.parent / "build"
    return candidate if (candidate / "lib").is_dir() else None


def bundled_files():
    """(source, name in the package) of the library and simulator to bundle."""
    tree = build_tree()
    if tree is None:
        return []
    found = []
    for name in LIBRARIES:
        path = tree / "lib" / name
        if path.exists():
            found.append((path.resolve(), name))
            break
    if not found:
        return []  # without the library the simulator alone is of no use
    for name in PROGRAMS:
        path = tree / "bin" / name
        if path.exists():
            found.append((path.resolve(), name))
            break
    return found


class BuildPy(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "zarnreader"
        for source, name in bundled_files():
            print(f"zarnreader: bundling {source} as {name}")
            shutil.copy2(source, target / name)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return bool(bundled_files())


setup(version=version(), cmdclass={"build_py": BuildPy}, distclass=BinaryDistribution)
