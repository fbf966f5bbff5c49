"""The scripts build what they need whatever an earlier cmake line left in the build folder.

    scripts_test.py SOURCE_DIR

Runs scripts/lib.sh and the presets of SOURCE_DIR on a stand-in project, whose only setting is the
one that the SDK's install line turns off.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(sys.argv[1]).resolve()

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(StandIn LANGUAGES NONE)
option(TELVANOR_BUILD_TESTS "Build the test suites" ON)
if(TELVANOR_BUILD_TESTS)
  add_custom_target(tests ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/tests_built)
endif()
"""


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{command} ended with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")


class BuildSettings(unittest.TestCase):
    def test_tests_build_after_the_install_line(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            (root / "scripts").mkdir()
            shutil.copy(SOURCE_DIR / "scripts" / "lib.sh", root / "scripts")
            shutil.copy(SOURCE_DIR / "CMakePresets.json", root)
            (root / "CMakeLists.txt").write_text(PROJECT)
            # As the SDK's install line configures, then as scripts/test builds.
            run(["cmake", "--preset", "default", "-DTELVANOR_BUILD_TESTS=OFF"], root)
            run(["bash", "-c", "source scripts/lib.sh && build default tests"], root)
            self.assertTrue((root / "build" / "tests_built").exists())
            # A build folder that already has the setting is not configured again.
            before = (root / "build" / "build.ninja").stat().st_mtime_ns
            run(["bash", "-c", "source scripts/lib.sh && build default tests"], root)
            self.assertEqual((root / "build" / "build.ninja").stat().st_mtime_ns, before)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
