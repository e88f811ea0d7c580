"""Builds the zarnreader package.

The package is pure Python. When it is built inside a build tree of this
repository (or ZARN_READER_BUILD_DIR names one), the built library and the
simulator are copied into the package, so an installed zarnreader finds them
beside itself; the wheel is then specific to this platform and its version
carries the local label "+bundled", so pip's "Successfully installed" line
says which it got. The build works in a scratch folder outside the source
tree (no build/ or egg-info is left in python/).
"""

import atexit
import os
import shutil
import sys
import tempfile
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
            number = path.read_text().strip()
            break
    else:
        number = "0.0.0"
    return number + ("+bundled" if bundled_files() else "")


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
        files = bundled_files()
        for source, name in files:
            print(f"zarnreader: bundling {source} as {name}", file=sys.stderr)
            shutil.copy2(source, target / name)
        if not files:
            print(
                "zarnreader: no library bundled (no build tree found: set "
                "ZARN_READER_BUILD_DIR); the installed package looks for it through "
                "ZARN_READER_LIB or the system loader",
                file=sys.stderr,
            )


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return bool(bundled_files())


# Out of tree: build/ and the egg-info go to a scratch folder removed at exit.
SCRATCH = Path(tempfile.mkdtemp(prefix="zarnreader-build-"))
atexit.register(shutil.rmtree, SCRATCH, True)

setup(
    version=version(),
    cmdclass={"build_py": BuildPy},
    distclass=BinaryDistribution,
    options={"build": {"build_base": str(SCRATCH / "build")}, "egg_info": {"egg_base": str(SCRATCH)}},
)
