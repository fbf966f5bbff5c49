"""The projects of the SDK's users that the package is tried with, written out against a package.

    projects.py SOURCE_DIR INCLUDE_DIR OUT_DIR

writes consumer/, every_library/ and one_component/ to OUT_DIR, every_library/ with a source for
each library that includes its headers as installed in INCLUDE_DIR. The package brings the example's
project itself.
"""
import pathlib
import re
import shutil
import sys

HERE = pathlib.Path(__file__).resolve().parent
PROJECTS = ("consumer", "every_library", "one_component")


def library_headers(source_dir, include_dir):
    """The installed headers of each library's folder, by the folder's last library, which links
    those declared before it there."""
    src = source_dir / "src"
    declared = re.compile(
        r"telvanor_(?:library|proto)\((\w+)|telvanor_install_library\(\w+\s+(\w+)")
    folders = {}
    for build_file in src.rglob("CMakeLists.txt"):
        names = [a or b for a, b in declared.findall(build_file.read_text())]
        if names:
            folders[build_file.parent.relative_to(src)] = names[-1]
    headers = {}
    for folder, name in folders.items():
        nested = [include_dir / f for f in folders if folder in f.parents]
        headers[name] = [p.relative_to(include_dir).as_posix()
                         for p in sorted((include_dir / folder).rglob("*.h"))
                         if not any(n in p.parents for n in nested)]
    return headers


def write_projects(source_dir, include_dir, out):
    for project in PROJECTS:
        shutil.copytree(HERE / project, out / project)
    (out / "every_library" / "headers").mkdir()
    for name, headers in library_headers(source_dir, include_dir).items():
        (out / "every_library" / "headers" / f"{name}.cc").write_text(
            "".join(f'#include "{h}"\n' for h in headers))


if __name__ == "__main__":
    write_projects(*(pathlib.Path(p).resolve() for p in sys.argv[1:4]))
