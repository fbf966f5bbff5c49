#!/usr/bin/env python3
"""Holds the map of the libraries in docs/architecture.md to what the build declares.

    architecture_test.py DOCUMENT ARCHITECTURE_JSON [--print]

ARCHITECTURE_JSON is written when the build is configured. Each row of the map must give its folder's
targets, the labels of its suites, the folders whose libraries it links and the outside code it
links, in the order in which the libraries are declared. With --print, the rows that the build
implies are printed instead, each with an empty description.
"""

import json
import re
import sys

# How the documents name what the build links from outside.
OUTSIDE = {
    "Ceres::ceres": "Ceres",
    "Eigen3::Eigen": "Eigen",
    "Ev::ev": "libev",
    "PkgConfig::Curl": "curl",
    "PkgConfig::Deflate": "libdeflate",
    "PkgConfig::Event": "libevent",
    "PkgConfig::Exiv2": "Exiv2",
    "PkgConfig::FFmpeg": "FFmpeg",
    "gRPC::grpc++": "gRPC",
    "PkgConfig::HttpLib": "cpp-httplib",
    "PkgConfig::OpenSsl": "OpenSSL",
    "PkgConfig::QrCodeGen": "qrcodegen",
    "PkgConfig::Shaderc": "shaderc",
    "Qt5::Core": "Qt Core",
    "Qt5::Gui": "Qt Gui",
    "TBB::tbb": "TBB",
    "Vulkan::Headers": "Vulkan headers",
    "Yuv::yuv": "libyuv",
    "ZLIB::ZLIB": "zlib",
    "glm::glm": "glm",
    "nlohmann_json::nlohmann_json": "nlohmann-json",
    "protobuf::libprotobuf": "protobuf",
    "tinyobjloader::tinyobjloader": "tinyobjloader",
}
# The system's own, which every program has.
SYSTEM = {"Threads::Threads", "dl"}
# Folders below these are one row of the map.
GROUPS = ("platform",)
COLUMNS = ["Library", "Targets", "Labels", "What it holds", "Links (ours)", "Outside code"]


def row_of(folder):
    top = folder.split("/")[0]
    return top + "/*" if top in GROUPS and "/" in folder else folder


def outside_name(link):
    if link.startswith("OpenCV::"):
        return "OpenCV"
    return OUTSIDE.get(link)


def build_rows(build):
    """Row name -> {targets, labels, links, outside}, in the order of declaration."""
    folder_of = {lib["target"]: lib["folder"] for lib in build["libraries"]}
    rows = {}
    unknown = set()
    for lib in build["libraries"]:
        row = rows.setdefault(row_of(lib["folder"]),
                              {"targets": set(), "labels": set(), "links": set(), "outside": set()})
        row["targets"].add("telvanor::" + lib["target"])
        for link in filter(None, lib["links"]):
            if link.startswith("telvanor::"):
                folder = folder_of[link.removeprefix("telvanor::")]
                if row_of(folder) != row_of(lib["folder"]):
                    row["links"].add(folder)
            elif link not in SYSTEM:
                name = outside_name(link)
                if name is None:
                    unknown.add(link)
                else:
                    row["outside"].add(name)
    for suite in build["suites"]:
        rows.setdefault(row_of(suite["folder"]),
                        {"targets": set(), "labels": set(), "links": set(), "outside": set()})
        rows[row_of(suite["folder"])]["labels"].add(suite["label"])
    return rows, unknown


def names(cell):
    """The comma-separated names of a cell, without backticks and remarks in brackets."""
    cell = re.sub(r"\([^)]*\)", "", cell).replace("`", "")
    return {name.strip() for name in cell.split(",") if name.strip()}


def document_rows(text):
    section = text.split("\n## The map\n", 1)[1].split("\n## ", 1)[0]
    lines = [line for line in section.splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    if header != COLUMNS:
        raise SystemExit(f"the map's columns are {header}, not {COLUMNS}")
    rows = []
    for line in lines[2:]:
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        rows.append((cells[0].strip("`"), {
            "targets": names(cells[1]),
            "labels": names(cells[2]),
            "links": names(cells[4]),
            "outside": names(cells[5]),
        }))
    return rows


def listed(values):
    return ", ".join(f"`{value}`" for value in sorted(values))


def main():
    document, facts = sys.argv[1:3]
    expected, unknown = build_rows(json.load(open(facts)))
    if sys.argv[3:] == ["--print"]:
        for row, cells in expected.items():
            print(f"| `{row}` | {listed(cells['targets'])} | {listed(cells['labels'])} |  | "
                  f"{', '.join(sorted(cells['links']))} | {', '.join(sorted(cells['outside']))} |")
        return 0

    errors = [f"{link} is linked, but has no name here in OUTSIDE" for link in sorted(unknown)]
    found = document_rows(open(document).read())
    if [row for row, _ in found] != list(expected):
        errors.append(f"the map lists {[row for row, _ in found]}, the build {list(expected)}")
    for row, cells in found:
        for column, values in cells.items():
            want = expected.get(row, {}).get(column, set())
            if values != want:
                errors.append(f"{row}, {column}: the map has {sorted(values)}, the build "
                              f"{sorted(want)}")
    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
