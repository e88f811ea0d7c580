"""pip install builds out of the source tree and says whether the library was bundled."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[1]
BUILD_DIR = os.environ.get("ZARN_READER_BUILD_DIR")


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    if not (SOURCE / "setup.py").is_file():
        pytest.skip("the package's source tree is not here")
    root = tmp_path_factory.mktemp("install")
    # Debian's setuptools and wheel, offline: no build isolation.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(root / "venv")],
                   check=True, timeout=120)  # fmt: skip
    return root


# (with a build tree to bundle, what pip's last line says)
CASES = [(True, "+bundled"), (False, "")]


@pytest.mark.parametrize("bundle, label", CASES, ids=["bundled", "not-bundled"])
def test_pip_install_leaves_the_source_clean_and_says_what_it_bundled(venv, bundle, label):
    if bundle and not BUILD_DIR:
        pytest.skip("ZARN_READER_BUILD_DIR does not name a build to bundle")
    source = venv / f"src-{bundle}"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                                 "__pycache__"))  # fmt: skip
    env = dict(os.environ)
    env.pop("ZARN_READER_BUILD_DIR", None)
    if bundle:
        env["ZARN_READER_BUILD_DIR"] = str(BUILD_DIR)
    result = subprocess.run(
        [str(venv / "venv" / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
         "--disable-pip-version-check", "--force-reinstall", "--no-deps", str(source)],
        capture_output=True, text=True, timeout=300, env=env,
    )  # fmt: skip
    assert result.returncode == 0, result.stdout + result.stderr
    installed = [line for line in result.stdout.splitlines() if "Successfully installed" in line]
    assert installed, result.stdout
    version = installed[-1].split("zarnreader-")[1].strip()
    assert version.endswith(label) if label else "+" not in version, installed[-1]
    left = sorted(p.name for p in source.iterdir() if p.name == "build" or p.suffix == ".egg-info")
    assert left == [], f"pip left {left} in the source tree"
    beside = venv / "venv" / "lib"
    libraries = list(beside.glob("python3*/site-packages/zarnreader/libZarnReaderAPI*"))
    assert bool(libraries) == bundle, libraries
