"""The SDK as its users take it: installed into a folder, and as the Debian packages.

    package_test.py BUILD_DIR SOURCE_DIR

Against each, projects of their own (consumer/, every_library/ and one_component/) and the example's
project that the package holds are configured, built and run, with nothing of our tree; the example
then stitches a picture drawn by dual_fisheye.py.
"""
import ctypes
import errno
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

import dual_fisheye
from projects import PROJECTS, write_projects

BUILD_DIR, SOURCE_DIR = (pathlib.Path(p).resolve() for p in sys.argv[1:3])
JOBS = "3"

# The factory calibration of a camera with two 200-degree lenses, both a little tilted.
OFFSET = ("2_1478.387_1522.368_1516.801_0.000_0.000_180.000_1479.385_4556.943_1513.860_"
          "-0.266_0.026_-0.357_6080_3040_3113")
PICTURE = (1216, 608)
MIN_PSNR = 45.0
# JPEG's own loss, at quality 98, on the scene's sharp waves.
MIN_JPEG_PSNR = 35.0
HEADER_SUFFIXES = {".h", ".cuh", ".inc"}
# The service program's own, which declares nothing of a library.
PROGRAM_HEADERS = {"service/low_quality_proxy_application.h"}
# Where the package holds the example's source and its project, below its prefix.
EXAMPLE_DIR = pathlib.Path("share", "telvanor", "examples")
# What the example writes where the panorama does not fit: a file system of its own, of this size.
FULL_DISK_SIZE = "64k"
EARLIER = b"an earlier panorama"
# As many symbolic links as the system follows in one path.
MAX_LINKS = 40
# inotify(7)'s events of a name made, removed or renamed in a folder.
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
# ptrace(2)'s requests and options, and its report of a system call's entry and exit.
PTRACE_TRACEME, PTRACE_SYSCALL, PTRACE_SETOPTIONS, PTRACE_GET_SYSCALL_INFO = 0, 24, 0x4200, 0x420E
PTRACE_GETREGSET, PTRACE_SETREGSET = 0x4204, 0x4205
PTRACE_O_TRACESYSGOOD, PTRACE_O_EXITKILL = 0x1, 0x100000
PTRACE_SYSCALL_INFO_ENTRY, PTRACE_SYSCALL_INFO_EXIT = 1, 2
# The register sets of a stopped thread: all of them, and an arm64 thread's system call number.
NT_PRSTATUS, NT_ARM_SYSTEM_CALL = 1, 0x404
# Of each machine, the count of the registers in NT_PRSTATUS, where the number of the system call
# being entered lies among them (None: in a set of its own), and where its result lies.
REGISTERS = {"x86_64": (27, 15, 10), "aarch64": (34, None, 0)}
# The kernel's headers that number the system calls of each machine.
SYSCALL_HEADERS = {"x86_64": "/usr/include/x86_64-linux-gnu/asm/unistd_64.h",
                   "aarch64": "/usr/include/asm-generic/unistd.h"}


class SyscallEntry(ctypes.Structure):
    """struct ptrace_syscall_info as PTRACE_GET_SYSCALL_INFO fills it at a system call's entry."""
    _fields_ = [("op", ctypes.c_uint8), ("pad", ctypes.c_uint8 * 3), ("arch", ctypes.c_uint32),
                ("instruction_pointer", ctypes.c_uint64), ("stack_pointer", ctypes.c_uint64),
                ("nr", ctypes.c_uint64), ("args", ctypes.c_uint64 * 6)]


def syscall_number(name):
    text = pathlib.Path(SYSCALL_HEADERS[os.uname().machine]).read_text()
    return int(re.search(rf"#define __NR_{name}\s+(\d+)", text).group(1))


class IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("length", ctypes.c_size_t)]


def tracing_libc():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.restype = ctypes.c_long
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    return libc


def register_set(libc, child, kind, values):
    """Reads the register set `kind` of the stopped thread into `values`, a ctypes array."""
    vector = IoVec(ctypes.cast(values, ctypes.c_void_p), ctypes.sizeof(values))
    libc.ptrace(PTRACE_GETREGSET, child, kind, ctypes.byref(vector))


def put_register_set(libc, child, kind, values):
    vector = IoVec(ctypes.cast(values, ctypes.c_void_p), ctypes.sizeof(values))
    if libc.ptrace(PTRACE_SETREGSET, child, kind, ctypes.byref(vector)) != 0:
        raise OSError(ctypes.get_errno(), "setting the registers of a traced thread")


def skip_call(libc, child):
    """Makes the system call that the stopped thread enters do nothing."""
    count, number, _ = REGISTERS[os.uname().machine]
    if number is None:
        put_register_set(libc, child, NT_ARM_SYSTEM_CALL, (ctypes.c_int * 1)(-1))
        return
    registers = (ctypes.c_uint64 * count)()
    register_set(libc, child, NT_PRSTATUS, registers)
    registers[number] = 2 ** 64 - 1
    put_register_set(libc, child, NT_PRSTATUS, registers)


def fail_call(libc, child, error):
    """Has the system call that the stopped thread leaves fail with `error`."""
    count, _, result = REGISTERS[os.uname().machine]
    registers = (ctypes.c_uint64 * count)()
    register_set(libc, child, NT_PRSTATUS, registers)
    registers[result] = -error % 2 ** 64
    put_register_set(libc, child, NT_PRSTATUS, registers)


def trace_calls(command, at_entry, dispositions=None):
    """Runs the command with its first thread traced, and calls at_entry(child, entry) each time
    that thread enters a system call; where it answers an error number, the call does nothing and
    fails with it. `dispositions` maps signals to the action they start with, as nohup or a
    shell's job in the background starts a program. Returns how it ended ("signal N" or "exit N")
    and its standard error."""
    libc = tracing_libc()
    with tempfile.TemporaryFile() as errors:
        child = os.fork()
        if child == 0:
            try:
                os.dup2(os.open(os.devnull, os.O_RDWR), 0)
                os.dup2(0, 1)
                os.dup2(errors.fileno(), 2)
                for number, action in (dispositions or {}).items():
                    signal.signal(number, action)
                libc.ptrace(PTRACE_TRACEME, 0, None, None)
                os.execv(command[0], [str(c) for c in command])
            finally:
                os._exit(127)
        os.waitpid(child, 0)  # stopped as it starts the program
        libc.ptrace(PTRACE_SETOPTIONS, child, None, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)
        passed, failing = 0, 0
        while True:
            libc.ptrace(PTRACE_SYSCALL, child, None, passed)
            passed = 0
            _, status = os.waitpid(child, 0)
            if os.WIFEXITED(status):
                ended = f"exit {os.WEXITSTATUS(status)}"
                break
            if os.WIFSIGNALED(status):
                ended = f"signal {os.WTERMSIG(status)}"
                break
            if os.WSTOPSIG(status) != signal.SIGTRAP | 0x80:
                passed = os.WSTOPSIG(status)  # a signal for the program, delivered as it came
                continue
            entry = SyscallEntry()
            libc.ptrace(PTRACE_GET_SYSCALL_INFO, child, ctypes.sizeof(entry), ctypes.byref(entry))
            if entry.op == PTRACE_SYSCALL_INFO_ENTRY:
                failing = at_entry(child, entry)
                if failing:
                    skip_call(libc, child)
            elif entry.op == PTRACE_SYSCALL_INFO_EXIT and failing:
                fail_call(libc, child, failing)
                failing = 0
        errors.seek(0)
        return ended, errors.read().decode()


def end_inside_call(command, call, stop, ignored=False):
    """Runs the command, traced, and sends its process the signal `stop` as its first thread
    first enters the system call `call`, as Ctrl-C or a kill would send it. The command starts
    with the signal's default action, or ignoring it, as nohup or a shell's job in the background
    starts it. Returns how it ended ("signal N" or "exit N") and its standard error."""
    number, sent = syscall_number(call), []

    def at_entry(child, entry):
        if not sent and entry.nr == number:
            os.kill(child, stop)
            sent.append(stop)
        return 0

    return trace_calls(command, at_entry,
                       {stop: signal.SIG_IGN if ignored else signal.SIG_DFL})


def run(*command, **options):
    """Runs the command; a failure shows its output."""
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} ended with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def build_projects(prefix, work):
    """Builds the projects, and the example's project where the package holds it, against the
    package in `prefix`; returns their build folders, the example's as "example"."""
    sources = work / "sources"
    write_projects(SOURCE_DIR, prefix / "include" / "telvanor", sources)
    launcher = []
    if shutil.which("ccache"):
        launcher = [f"-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_BASEDIR={work};"
                    "CCACHE_NOHASHDIR=1;ccache"]
    builds = {}
    projects = {p: sources / p for p in PROJECTS} | {"example": prefix / EXAMPLE_DIR}
    for project, source in projects.items():
        build = work / ("build_" + project)
        run("cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON",
            *launcher)
        cache = (build / "CMakeCache.txt").read_text()
        assert f"Telvanor_DIR:PATH={prefix}/lib/cmake/Telvanor" in cache, "found another package"
        run("cmake", "--build", build, "--parallel", JOBS)
        builds[project] = build
    return builds


def outside_files(builds, work):
    """The files outside `work` that the projects' outside targets name or that their objects
    include, each with what names it."""
    named = {}
    path = re.compile(r"(?<![^\s;<>:,])/[^\s;<>:,$]+")
    for line in (builds["every_library"] / "outside_files.txt").read_text().splitlines():
        target, name, value = line.split(" ", 2)
        for p in path.findall(value):
            named.setdefault(p, f"{target} {name}")
    for project, build in builds.items():
        for line in run("ninja", "-C", build, "-t", "deps").stdout.splitlines():
            if line.startswith("    /"):
                named.setdefault(os.path.normpath(line.strip()), f"included in {project}")
    return {p: why for p, why in named.items() if not pathlib.Path(p).is_relative_to(work)}


def owners(paths):
    """The Debian packages that hold each path, by dpkg's records, through a symbolic link and the
    merged /usr too."""
    def search(candidates):
        found = {}
        result = subprocess.run(["dpkg", "-S", *candidates], capture_output=True, text=True)
        for line in result.stdout.splitlines():
            if not line.startswith("diversion "):
                packages, path = line.split(": ", 1)
                found[path] = {p.strip().split(":")[0] for p in packages.split(",")}
        return found

    def variants(path):
        for p in {path, os.path.realpath(path)}:
            yield p
            yield p[len("/usr"):] if p.startswith("/usr/") else "/usr" + p

    found = search(paths)
    held = {p: found[p] for p in paths if p in found}
    rest = {p: list(variants(p)) for p in paths if p not in found}
    if rest:
        found = search(sorted({v for vs in rest.values() for v in vs}))
        for p, vs in rest.items():
            held[p] = set().union(*(found.get(v, set()) for v in vs))
    return held


def depends_closure(roots):
    """The installed packages that `roots` bring through Pre-Depends and Depends, every installed
    alternative and provider of a dependency counted."""
    def name(dependency):
        return dependency.split()[0].split(":")[0]

    fields = run("dpkg-query", "-W", "-f",
                 "${db:Status-Status}\t${Package}\t${Provides}\t${Pre-Depends},${Depends}\n")
    depends, providers = {}, {}
    for line in fields.stdout.splitlines():
        status, package, provides, needs = line.split("\t")
        if status != "installed":
            continue
        depends.setdefault(package, []).extend(
            [name(a) for a in d.split("|")] for d in needs.split(",") if d.strip())
        for p in [package] + [p for p in provides.split(",") if p.strip()]:
            providers.setdefault(name(p), set()).add(package)
    closure, pending = set(), [[r] for r in roots]
    while pending:
        for alternative in pending.pop():
            for package in providers.get(alternative, ()):
                if package not in closure:
                    closure.add(package)
                    pending.extend(depends.get(package, []))
    return closure


def write_picture(path, size=PICTURE, offset=OFFSET):
    Image.fromarray(dual_fisheye.render_dual_fisheye(offset, *size)).save(path)


def read_picture(path):
    return np.asarray(Image.open(path).convert("RGB"))


def read_radiance(path):
    """A Radiance picture, as OpenCV writes it (32-bit RGBE, each row run-length coded), in RGB
    levels of 0 to 255, as floats."""
    header, _, rest = path.read_bytes().partition(b"\n\n")
    assert header.startswith(b"#?RADIANCE") and b"FORMAT=32-bit_rle_rgbe" in header, header
    size, _, body = rest.partition(b"\n")
    y, height, x, width = size.split()
    assert (y, x) == (b"-Y", b"+X"), size
    height, width = int(height), int(width)
    rgbe = np.empty((height, width, 4), np.uint8)
    at = 0
    for row in range(height):
        assert body[at:at + 4] == bytes([2, 2, width >> 8, width & 0xFF]), f"row {row}"
        at += 4
        for channel in range(4):
            column = 0
            while column < width:
                count = body[at]
                at += 1
                if count > 128:  # a run of one byte
                    count -= 128
                    rgbe[row, column:column + count, channel] = body[at]
                    at += 1
                else:
                    rgbe[row, column:column + count, channel] = np.frombuffer(
                        body, np.uint8, count, at)
                    at += count
                column += count
    exponent = rgbe[..., 3].astype(np.int32)
    # A mantissa byte m under exponent byte e stands for m * 2^(e - 128 - 8); 0 for black.
    scale = np.where(exponent > 0, np.ldexp(1.0, exponent - 136), 0.0)
    return rgbe[..., :3] * scale[..., None] * 255


def readme_output_extensions():
    """The extensions that the README names for the example's OUTPUT."""
    text = (SOURCE_DIR / "README.md").read_text()
    sentence = re.search(r"in the format that OUTPUT's extension names:(.*?)\.\s",
                         re.sub(r"\s+", " ", text))
    return sorted(set(re.findall(r"`(\.\w+)`", sentence.group(1))))


def file_state(path):
    """What stands at the path, a link as a link."""
    mode = path.lstat().st_mode
    if stat.S_ISLNK(mode):
        return "link", os.readlink(path)
    if stat.S_ISDIR(mode):
        return "folder", {p.name: file_state(p) for p in path.iterdir()}
    if stat.S_ISREG(mode):
        return "file", path.read_bytes()
    return "other", stat.S_IFMT(mode)


def cut_short(source, target, fraction=0.9):
    data = source.read_bytes()
    target.write_bytes(data[:int(len(data) * fraction)])


def with_field(text, field, value):
    fields = text.split("_")
    fields[field] = value
    return "_".join(fields)


class PackageChecks:
    """What both forms of the package must do; `prefix` and `builds` come from setUpClass."""

    @property
    def stitch_picture(self):
        return self.builds["example"] / "stitch_picture"

    def test_projects_run(self):
        for program in (self.builds[p] / p for p in PROJECTS):
            with self.subTest(program.name):
                result = subprocess.run([program], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_service_runs(self):
        # Without its three arguments the service says so and ends with 255.
        result = subprocess.run([self.prefix / "bin" / "low_quality_proxy"], capture_output=True)
        self.assertEqual(result.returncode, 255, result.stderr)

    def test_example_stitches_the_panorama(self):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            for extra, size in self.stitch_cases:
                with self.subTest(extra):
                    out = work / "panorama.png"
                    run(self.stitch_picture, OFFSET, work / "pair.png", out,
                        *extra)
                    panorama = read_picture(out)
                    self.assertEqual(panorama.shape[:2], (size // 2, size))
                    self.assertGreaterEqual(dual_fisheye.psnr_near_equator(panorama), MIN_PSNR)


class InstalledPackage(PackageChecks, unittest.TestCase):
    stitch_cases = [([], PICTURE[0]), (["--seamless"], PICTURE[0]), (["1000", "--seamless"], 1000),
                    (["800"], 800)]

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.prefix = pathlib.Path(cls.work.name) / "prefix"
        run("cmake", "--install", BUILD_DIR, "--prefix", cls.prefix)
        cls.builds = build_projects(cls.prefix, pathlib.Path(cls.work.name))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_only_what_a_caller_needs(self):
        top = {p.relative_to(self.prefix).as_posix() for p in self.prefix.glob("*/*")
               if p.suffix != ".a"}
        self.assertEqual(top, {"bin/low_quality_proxy", "include/telvanor", "lib/cmake",
                               "share/telvanor"})
        self.assertEqual({p.name for p in (self.prefix / EXAMPLE_DIR).iterdir()},
                         {"CMakeLists.txt", "stitch_picture.cc"})
        archives = {p.name for p in (self.prefix / "lib").glob("*.a")}
        self.assertIn("libtelvanor_facade.a", archives)
        self.assertFalse([a for a in archives if not a.startswith("libtelvanor_")])

    def test_every_header_is_installed_as_in_the_tree(self):
        include = self.prefix / "include" / "telvanor"
        installed = {p.relative_to(include).as_posix() for p in include.rglob("*") if p.is_file()}
        source = SOURCE_DIR / "src"
        expected = {p.relative_to(source).as_posix() for p in source.rglob("*")
                    if p.suffix in HEADER_SUFFIXES} - PROGRAM_HEADERS
        # Generated: the schemas' code, the compute kernels' SPIR-V words and the embedded GLSL.
        generated = BUILD_DIR / "generated"
        for p in generated.rglob("*.h"):
            name, rest = p.relative_to(generated).as_posix().split("/", 1)
            matches = [i for i in installed if i.startswith("proto/") and
                       i.split("/", 2)[2] == rest]
            self.assertTrue(matches, f"{rest} of {name}")
            expected.update(matches)
        for p in (BUILD_DIR / "src").rglob("*"):
            parts = p.relative_to(BUILD_DIR / "src").parts
            kernels = [i for i, part in enumerate(parts) if part.endswith("_shaders")]
            if kernels and p.suffix in {".h", ".inc"}:
                expected.add("/".join(parts[:kernels[0]] + parts[kernels[0] + 1:]))
        embedded = BUILD_DIR / "src" / "render" / "embedded"
        expected.update(p.relative_to(embedded).as_posix() for p in embedded.rglob("*.h"))
        self.assertFalse(sorted(expected - installed), "missing")
        self.assertFalse(sorted(installed - expected), "installed beyond the tree")

    def test_example_writes_jpeg_by_the_name(self):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            run(self.stitch_picture, OFFSET, work / "pair.png",
                work / "panorama.jpg", "400")
            with Image.open(work / "panorama.jpg") as picture:
                self.assertEqual((picture.format, picture.size), ("JPEG", (400, 200)))

    def test_example_writes_every_format_that_the_readme_names(self):
        # Read back by readers of their own, against the PNG of the same panorama: the formats
        # without loss give it again, JPEG close to it, and RGBE keeps 8 bits of each pixel's
        # brightest channel.
        min_psnr = {".jpg": MIN_JPEG_PSNR, ".jpeg": MIN_JPEG_PSNR, ".hdr": MIN_PSNR}
        formats = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG", ".webp": "WEBP", ".tif": "TIFF",
                   ".tiff": "TIFF", ".bmp": "BMP", ".jp2": "JPEG2000", ".ppm": "PPM",
                   ".ras": "SUN", ".hdr": None}
        extensions = readme_output_extensions()
        self.assertIn(".jp2", extensions)
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            run(self.stitch_picture, OFFSET, work / "pair.png", work / "reference.png", "400")
            reference = read_picture(work / "reference.png").astype(np.float64)
            for extension in extensions:
                with self.subTest(extension):
                    out = work / f"panorama{extension}"
                    run(self.stitch_picture, OFFSET, work / "pair.png", out, "400")
                    if formats[extension] is None:
                        panorama = read_radiance(out)
                    else:
                        with Image.open(out) as picture:
                            self.assertEqual(picture.format, formats[extension])
                            panorama = np.asarray(picture.convert("RGB"), np.float64)
                    self.assertEqual(panorama.shape, reference.shape)
                    error = np.mean((panorama - reference) ** 2)
                    if extension in min_psnr:
                        self.assertGreaterEqual(10 * np.log10(255 ** 2 / error),
                                                min_psnr[extension])
                    else:
                        self.assertEqual(error, 0)
            # OpenJPEG takes no side shorter than 32 pixels.
            run(self.stitch_picture, OFFSET, work / "pair.png", work / "narrow.jp2", "64")
            with Image.open(work / "narrow.jp2") as picture:
                self.assertEqual(picture.size, (64, 32))

    def test_example_takes_names_that_begin_with_a_dash_after_the_end_of_the_options(self):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "-pair.png")
            run(self.stitch_picture, "--", OFFSET, "-pair.png", "--.png", "400", cwd=work)
            self.assertEqual(read_picture(work / "--.png").shape, (200, 400, 3))
            # "-" alone is a file's name, before "--" too.
            os.rename(work / "-pair.png", work / "-")
            run(self.stitch_picture, "--seamless", OFFSET, "-", "--", "-panorama.png", "400",
                cwd=work)
            self.assertEqual(read_picture(work / "-panorama.png").shape, (200, 400, 3))

    def test_example_writes_through_a_link(self):
        # The panorama replaces the file that the link names; the link stays.
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            (work / "kept.png").write_bytes(EARLIER)
            (work / "link.png").symlink_to("kept.png")
            run(self.stitch_picture, OFFSET, work / "pair.png", work / "link.png", "400")
            self.assertEqual(os.readlink(work / "link.png"), "kept.png")
            self.assertEqual(read_picture(work / "kept.png").shape, (200, 400, 3))
            # A link that leads nowhere yet, through a second one: the file at its end is made.
            (work / "made").mkdir()
            (work / "far.png").symlink_to("made/new.png")
            (work / "near.png").symlink_to("far.png")
            run(self.stitch_picture, OFFSET, work / "pair.png", work / "near.png", "400")
            self.assertEqual(os.readlink(work / "near.png"), "far.png")
            self.assertEqual(os.readlink(work / "far.png"), "made/new.png")
            self.assertEqual(read_picture(work / "made" / "new.png").shape, (200, 400, 3))

    def test_example_prints_its_usage_when_asked(self):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            for arguments in (["--help"], ["-h"], [OFFSET, work / "none.png", work / "out.png",
                                                   "--help"]):
                with self.subTest(arguments=arguments):
                    result = run(self.stitch_picture, *arguments)
                    self.assertTrue(result.stdout.startswith("usage: stitch_picture OFFSET"),
                                    result.stdout)
                    self.assertEqual(result.stderr, "")
                    self.assertEqual(list(work.iterdir()), [])

    def test_example_keeps_the_output_on_a_full_disk(self):
        # Each run has a small file system of its own, in a mount namespace, that holds an earlier
        # file at OUTPUT; the 2048-wide panorama does not fit beside it in any format.
        script = ('mount -t tmpfs -o size="$1" tmpfs "$0" && printf %s "$2" > "$0/$3" || exit 125\n'
                  'after=$4; shift 4\n'
                  '"$@"; status=$?\n'
                  'cp -a "$0/." "$after/" || exit 125\n'
                  'exit $status\n')
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            for extension in (".png", ".jpg", ".webp", ".tif", ".bmp", ".jp2", ".ppm", ".ras",
                              ".hdr"):
                with self.subTest(extension):
                    disk, after = work / f"disk{extension}", work / f"after{extension}"
                    disk.mkdir()
                    after.mkdir()
                    name = f"panorama{extension}"
                    result = subprocess.run(
                        ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                         script, disk, FULL_DISK_SIZE, EARLIER, name, after, self.stitch_picture,
                         OFFSET, work / "pair.png", disk / name, "2048"],
                        capture_output=True, text=True, timeout=300)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(f"could not write {disk / name}: No space left on device",
                                  result.stderr)
                    kept = {p.name: p.read_bytes() for p in after.iterdir()}
                    self.assertEqual(sorted(kept), [name])
                    self.assertTrue(kept[name] == EARLIER,
                                    f"{len(kept[name])} other bytes stand in its place")

    def test_example_says_what_holds_where_only_the_flush_of_the_output_fails(self):
        # The flush of OUTPUT's folder to the device, once the panorama has taken OUTPUT's place,
        # fails as a failing disk makes it fail: the panorama stands there, but a power cut may
        # undo it, which the run says, with a status of its own.
        fsync = syscall_number("fsync")
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work).resolve()
            write_picture(work / "pair.png")
            out = work / "out"
            out.mkdir()
            panorama = out / "panorama.png"
            panorama.write_bytes(EARLIER)
            flushes = []  # whether OUTPUT held the new panorama as each flush of the folder began

            def at_entry(child, entry):
                if entry.nr != fsync:
                    return 0
                try:
                    flushed = os.readlink(f"/proc/{child}/fd/{entry.args[0]}")
                except OSError:
                    return 0
                if flushed != str(out):
                    return 0
                flushes.append(panorama.read_bytes() != EARLIER)
                return errno.EIO

            ended, errors = trace_calls(
                [self.stitch_picture, OFFSET, work / "pair.png", panorama, "400"], at_entry)
            self.assertEqual(ended, "exit 2", errors)
            self.assertEqual(flushes, [True])
            self.assertIn(f"stitch_picture: wrote {panorama}, but its flush to the device failed: "
                          "Input/output error; the new panorama is in place but may not outlast "
                          "a power cut", errors)
            self.assertNotIn("could not write", errors)
            self.assertEqual(read_picture(panorama).shape, (200, 400, 3))
            self.assertEqual([p.name for p in out.iterdir()], ["panorama.png"])

    def stitch_stopped_inside(self, work, call, stop, ignored, expected_end):
        # Stitches work/pair.png over an earlier panorama in a folder of its own, with `stop`
        # sent as the program enters `call`; checks how it ended and that nothing stands beside
        # the panorama, and returns the panorama's path.
        out = work / f"{call} {stop.name}"
        out.mkdir()
        panorama = out / "panorama.png"
        panorama.write_bytes(EARLIER)
        ended, errors = end_inside_call(
            [self.stitch_picture, OFFSET, work / "pair.png", panorama, "400"],
            call, stop, ignored=ignored)
        self.assertEqual(ended, expected_end, errors)
        self.assertEqual([p.name for p in out.iterdir()], ["panorama.png"])
        return panorama

    def test_example_stopped_leaves_nothing_beside_the_output(self):
        # The blenders' threads may take the signal as well as the first thread. Where the stop
        # comes as the finished panorama gets its hidden name, the step before the rename, the run
        # ends once the panorama stands at OUTPUT; a stop while the picture is read ends it there.
        cases = [("linkat", "the panorama"), ("memfd_create", "the earlier file")]
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            for call, kept in cases:
                for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(call=call, stop=stop.name):
                        panorama = self.stitch_stopped_inside(work, call, stop, False,
                                                              f"signal {stop.value}")
                        if kept == "the panorama":
                            self.assertEqual(read_picture(panorama).shape, (200, 400, 3))
                        else:
                            self.assertEqual(panorama.read_bytes(), EARLIER)

    def test_example_started_to_ignore_a_stop_ignores_it(self):
        # As nohup starts it for a closed terminal, and a shell its jobs in the background for
        # Ctrl-C: the run goes on to its end.
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            write_picture(work / "pair.png")
            for call in ("memfd_create", "linkat"):
                for stop in (signal.SIGINT, signal.SIGHUP):
                    with self.subTest(call=call, stop=stop.name):
                        panorama = self.stitch_stopped_inside(work, call, stop, True, "exit 0")
                        self.assertEqual(read_picture(panorama).shape, (200, 400, 3))

    def test_example_reads_every_format_whole(self):
        # A progressive JPEG has many scans, and a camera may append its trailer after the end.
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            picture = Image.fromarray(dual_fisheye.render_dual_fisheye(OFFSET, *PICTURE))
            cases = [("pair.png", {}, MIN_PSNR), ("pair.webp", {"lossless": True}, MIN_PSNR),
                     ("pair.tif", {}, MIN_PSNR), ("pair.bmp", {}, MIN_PSNR),
                     ("pair.jpg", {"quality": 98, "progressive": True}, MIN_JPEG_PSNR)]
            for name, options, min_psnr in cases:
                with self.subTest(name):
                    picture.save(work / name, **options)
                    if name.endswith(".jpg"):
                        with open(work / name, "ab") as file:
                            file.write(b"\xff\xd8 a trailer of the camera " * 64)
                    out = work / "panorama.png"
                    run(self.stitch_picture, OFFSET, work / name, out)
                    self.assertGreaterEqual(dual_fisheye.psnr_near_equator(read_picture(out)),
                                            min_psnr)

    def test_example_leaves_the_files_as_they_were(self):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            pair, cut, out = work / "pair.png", work / "cut.jpg", work / "panorama.png"
            write_picture(pair)
            os.link(pair, work / "link.png")
            Image.open(pair).save(work / "pair.jpg")
            cut_short(work / "pair.jpg", cut)
            out.write_bytes(EARLIER)
            fifo, full, folder = work / "fifo.png", work / "full.png", work / "folder.png"
            os.mkfifo(fifo)
            full.symlink_to("/dev/full")
            folder.mkdir()
            (folder / "kept.png").write_bytes(EARLIER)
            # One link more than the system follows, to a panorama that is not there.
            chain = work / "chain.png"
            links = [chain] + [work / f"chain {i}" for i in range(1, MAX_LINKS + 1)]
            for link, next_link in zip(links, links[1:] + [work / "chain end.png"]):
                link.symlink_to(next_link.name)
            before = {p: file_state(p) for p in (pair, out, fifo, full, folder, *links)}
            cases = [
                # The picture by its name, another path and a hard link: one file each time.
                ([pair, pair], "will not write the panorama over its picture"),
                ([pair, f"{work}/./pair.png"], "will not write the panorama over its picture"),
                ([pair, work / "link.png"], "will not write the panorama over its picture"),
                # An output that is there stays as it was when the stitch cannot be made.
                ([cut, out], "is not a picture that can be read"),
                # One that is no regular file is refused before the picture is read.
                ([cut, fifo], f"cannot write {fifo}: it is a FIFO, not a regular file"),
                ([cut, full], f"cannot write {full}: it links to a character device, not a "
                              "regular file"),
                ([cut, folder], f"cannot write {folder}: Is a directory"),
                ([cut, chain], f"cannot write {chain}: Too many levels of symbolic links"),
            ]
            for arguments, message in cases:
                with self.subTest(arguments=arguments):
                    result = subprocess.run(
                        [str(a) for a in [self.stitch_picture, OFFSET, *arguments]],
                        capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)
                    self.assertEqual({p: file_state(p) for p in before}, before)

    def test_example_checks_the_output_without_making_or_removing_it(self):
        # Another run may write the same OUTPUT meanwhile; its panorama must stay.
        libc = ctypes.CDLL(None, use_errno=True)
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            pair, cut = work / "pair.png", work / "cut.jpg"
            write_picture(pair)
            Image.open(pair).save(work / "pair.jpg")
            cut_short(work / "pair.jpg", cut)
            watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
            self.assertGreaterEqual(watch, 0, os.strerror(ctypes.get_errno()))
            try:
                events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                self.assertGreaterEqual(libc.inotify_add_watch(watch, bytes(work), events), 0)
                # The picture is read after OUTPUT is checked, and cannot be.
                result = subprocess.run(
                    [str(a) for a in [self.stitch_picture, OFFSET, cut, work / "panorama.png"]],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertIn("is not a picture that can be read", result.stderr)
                with self.assertRaises(BlockingIOError, msg="a name was made or removed"):
                    os.read(watch, 4096)
            finally:
                os.close(watch)

    def test_example_refuses_bad_input_in_words(self):
        fields = OFFSET.split("_")
        single = "1_2400.000_2010.500_1490.250_0.500_-0.250_90.000_4000_3000_826"
        version_two = "_".join(["2"] + ["1478.387", "1522.368", "1516.801", "0.000", "0.000",
                                        "180.000", "0.000000", "0.000000", "0.000000",
                                        "1.00000000", "-0.15885615", "0.27797046",
                                        "-0.11422986", "6080", "3040", "41"] * 2 + ["134144"])
        version_three = "_".join(["2"] + ["1.728586", "2323.371", "2323.284", "1521.635",
                                          "1517.900", "0.000", "0.000", "180.000", "0.000000",
                                          "0.000000", "0.000000", "0.23352458", "-0.17456722",
                                          "-0.95872360", "-0.00036302", "0.00003744", "6080",
                                          "3040", "41"] * 2 + ["199680"])
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            pair, narrow, text = work / "pair.png", work / "narrow.png", work / "notes.png"
            write_picture(pair)
            Image.fromarray(np.zeros((700, 1216, 3), np.uint8)).save(narrow)
            tiny = work / "tiny.png"
            Image.fromarray(np.zeros((1, 2, 3), np.uint8)).save(tiny)
            text.write_text("no picture\n")
            (work / "empty.png").write_bytes(b"")
            picture = Image.open(pair)
            for suffix in ("png", "jpg", "webp", "tif", "bmp"):
                picture.save(work / f"whole.{suffix}")
                cut_short(work / f"whole.{suffix}", work / f"cut.{suffix}")
            # The JPEG whole but for its end marker, and one cut in its first scan.
            jpeg = (work / "whole.jpg").read_bytes()
            (work / "cut_end.jpg").write_bytes(jpeg[:-2])
            (work / "cut_early.jpg").write_bytes(jpeg[:len(jpeg) // 10])
            # Whole in its markers, but not in its coded data: cut and closed again, or overwritten.
            (work / "cut_closed.jpg").write_bytes(jpeg[:len(jpeg) // 2] + b"\xff\xd9")
            middle = len(jpeg) // 2
            (work / "overwritten.jpg").write_bytes(jpeg[:middle] + b"\x55" * 100 +
                                                   jpeg[middle + 100:])
            (work / "folder.png").mkdir()
            out = work / "panorama.png"
            cases = [
                ("a file that is not a picture", [OFFSET, text, out], "is not a picture"),
                # In the system's words where it gives them.
                ("a file that is not there", [OFFSET, work / "none.png", out],
                 f"{work}/none.png is not a picture that can be read: No such file or directory"),
                ("a picture that is a folder", [OFFSET, work / "folder.png", out],
                 f"{work}/folder.png is not a picture that can be read: Is a directory"),
                ("a picture that is a device", [OFFSET, "/dev/zero", out],
                 "/dev/zero is not a picture that can be read: it is a character device, not a "
                 "regular file"),
                ("a character outside numbers", [OFFSET.replace("1478.387", "1478,387"), pair,
                                                 out], "holds ','"),
                ("nine lenses", ["9" + OFFSET[1:], pair, out], "the lens count, is 9"),
                ("an unknown version code", ["_".join(fields[:-1] + ["65536"]), pair, out],
                 "the version code, is 65536"),
                ("a field too few", ["_".join(fields[:6] + fields[7:]), pair, out],
                 "it has 15 fields"),
                ("two points in a number", [OFFSET.replace("1478.387", "1478.3.87"), pair, out],
                 "lens 0's radius R is 1478.3.87, but it must be a finite decimal number"),
                ("an empty field", [with_field(OFFSET, 2, ""), pair, out],
                 "lens 0's centre cx is empty, but it must be a finite decimal number"),
                ("a number beyond any float", [with_field(OFFSET, 5, "1e999"), pair, out],
                 "lens 0's angle aY is 1e999, but it must be a finite decimal number"),
                ("a lens count with a point", [with_field(OFFSET, 0, "2.0"), pair, out],
                 "its first field, the lens count, is 2.0, but it must be a whole number from 1 "
                 "to 8"),
                ("a version code with a point", [with_field(OFFSET, 15, "3113.5"), pair, out],
                 "its last field, the version code, is 3113.5, but it must be a whole number"),
                ("a picture too small for the seamless blender", [OFFSET, tiny, out, "--seamless"],
                 "the seamless blender cannot take the picture: the picture is 2 x 1, in which "
                 "lens 0's image circle has a radius of 0.486 pixels, but an image circle must "
                 "keep a radius of at least a pixel"),
                ("a radius of 0", [with_field(OFFSET, 1, "0"), pair, out],
                 "lens 0's radius R is 0.000, but the radius of an image circle must be above 0"),
                ("a radius below 0", [with_field(OFFSET, 7, "-1479.385"), pair, out],
                 "lens 1's radius R is -1479.385, but"),
                ("a picture width of 0", [with_field(OFFSET, 13, "0"), pair, out],
                 "the picture's size w x h is 0 x 3040, but a width and a height must be above 0"),
                ("a picture height below 0", [with_field(OFFSET, 14, "-3040"), pair, out],
                 "the picture's size w x h is 6080 x -3040"),
                ("a focal length of 0", [with_field(version_three, 21, "0"), pair, out],
                 "lens 1's focal lengths fx and fy are 0.000 and 2323.284, but both must be "
                 "above 0"),
                ("a field too few for one lens", [single[:single.rindex("_")], pair, out],
                 "which no layout of 1 lens in this version has"),
                ("one lens", [single, pair, out], "it describes 1 lens,"),
                ("a fitted lens model", [version_two, pair, out], "it is of version 2"),
                ("a lens type of no table", ["_".join(fields[:-1] + ["3199"]), pair, out],
                 "lens 0 is of lens type 127"),
                ("a picture that does not fit the offset", [OFFSET, narrow, out],
                 "the picture is 1216 x 700, but the offset describes a picture of 6080 x 3040"),
                ("lens 1's centre beyond the picture", [with_field(OFFSET, 8, "15360"), pair, out],
                 "lens 1's centre cx is 15360.000, outside its half of the picture, the columns "
                 "3040 to 6080"),
                ("lens 1's centre in the left half", [with_field(OFFSET, 8, "1522.368"), pair,
                                                      out], "lens 1's centre cx is 1522.368,"),
                ("lens 0's centre in the right half", [with_field(OFFSET, 2, "3100"), pair, out],
                 "lens 0's centre cx is 3100.000, outside its half of the picture, the columns "
                 "0 to 3040"),
                ("lens 0's centre above the picture", [with_field(OFFSET, 3, "-20"), pair, out],
                 "lens 0's centre cy is -20.000, outside the picture's rows 0 to 3040"),
                ("an empty file", [OFFSET, work / "empty.png", out], "it is empty"),
                ("a JPEG cut short", [OFFSET, work / "cut.jpg", out],
                 "its JPEG stream ends before its end marker"),
                ("a JPEG without its end marker", [OFFSET, work / "cut_end.jpg", out],
                 "its JPEG stream ends before its end marker"),
                ("a JPEG cut in its first scan", [OFFSET, work / "cut_early.jpg", out],
                 "its JPEG stream ends before its end marker"),
                ("a JPEG cut and closed again", [OFFSET, work / "cut_closed.jpg", out],
                 "its decoder reports it damaged: Corrupt JPEG data"),
                ("a JPEG with coded data overwritten", [OFFSET, work / "overwritten.jpg", out],
                 "its decoder reports it damaged: Corrupt JPEG data"),
                *[(f"a {suffix} file cut short", [OFFSET, work / f"cut.{suffix}", out],
                   "is not a picture that can be read") for suffix in ("png", "webp", "tif",
                                                                       "bmp")],
                ("an output in no folder", [OFFSET, pair, work / "none" / "panorama.png"],
                 f"cannot write {work}/none/panorama.png: No such file or directory"),
                ("an output that is a folder", [OFFSET, pair, work / "folder.png"],
                 f"cannot write {work}/folder.png: Is a directory"),
                # The byte 0xFF, which no UTF-8 text holds, as Python keeps it in a name.
                ("an output whose name is not UTF-8", [OFFSET, pair, work / "panorama\udcff.png"],
                 f"cannot write {work}/panorama\udcff.png: its name is not UTF-8"),
                ("an output of no known format", [OFFSET, pair, work / "panorama.xyz"],
                 "its extension names no picture format"),
                ("an output of a format without colour", [OFFSET, pair, work / "panorama.pgm"],
                 "its extension names no picture format with colour"),
                ("a JPEG 2000 panorama too small for its writer",
                 [OFFSET, pair, work / "panorama.jp2", "32"],
                 f"could not write {work}/panorama.jp2: OpenCV's .jp2 writer refuses a panorama "
                 "of 32 x 16; a .jp2 panorama must be at least 64 pixels wide, so give a WIDTH of "
                 "64 or more"),
                ("a JPEG 2000 panorama a pixel too narrow", [OFFSET, pair, work / "panorama.jp2",
                                                             "63"],
                 "refuses a panorama of 63 x 31; a .jp2 panorama must be at least 64 pixels wide"),
                ("a width that is no number", [OFFSET, pair, out, "800px"],
                 "WIDTH is 800px, but it must be a whole number from 4 to 16384"),
                ("a width too small", [OFFSET, pair, out, "2"], "WIDTH is 2"),
                ("an unknown option", [OFFSET, pair, out, "--seemless"],
                 "unknown option --seemless"),
                ("an unknown option of one dash", [OFFSET, pair, out, "-x"], "unknown option -x"),
                ("an unknown option before the names", ["-s", OFFSET, pair, out],
                 "unknown option -s"),
                ("a negative width, which is an option", [OFFSET, pair, out, "-400"],
                 "unknown option -400"),
                # After "--" every argument is a name or WIDTH, whatever it begins with.
                ("an option after the end of the options", ["--", OFFSET, pair, out, "--seamless"],
                 "WIDTH is --seamless, but it must be a whole number"),
                ("help after the end of the options", [OFFSET, pair, "--", "--help"],
                 "cannot write --help: its extension names no picture format"),
                ("an argument too few", [OFFSET, pair], "usage:"),
            ]
            files = file_state(work)
            for name, arguments, message in cases:
                with self.subTest(name):
                    out.unlink(missing_ok=True)  # each case on its own
                    result = subprocess.run(
                        [str(a) for a in [self.stitch_picture, *arguments]],
                        capture_output=True, text=True, errors="surrogateescape")
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)
                    self.assertNotIn("[ERROR", result.stderr)  # said once, in its own words
                    self.assertFalse(out.exists())
                    self.assertEqual(file_state(work), files, "wrote a file")


class DebianPackage(PackageChecks, unittest.TestCase):
    stitch_cases = [([], PICTURE[0]), (["--seamless"], PICTURE[0])]

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        work = pathlib.Path(cls.work.name)
        run("cpack", "-G", "DEB", "-B", work / "debs", "--config", BUILD_DIR / "CPackConfig.cmake")
        cls.debs = {p.name.split("_")[0]: p for p in (work / "debs").glob("*.deb")}
        root = work / "root"
        for deb in cls.debs.values():
            run("dpkg-deb", "-x", deb, root)
        cls.prefix = root / "usr"
        cls.builds = build_projects(cls.prefix, work)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def depends(self, package):
        field = run("dpkg-deb", "-f", self.debs[package], "Depends").stdout
        return [d.split()[0] for d in field.replace("|", ",").split(",") if d.strip()]

    def test_dependencies_bring_every_outside_file(self):
        # On a machine of its own, apt brings with telvanor-dev every file that the outside targets
        # of the package name (libraries, headers, programs) and that its headers include; the
        # compiler's own come with g++, which a consumer brings.
        named = outside_files(self.builds, pathlib.Path(self.work.name))
        self.assertIn("/usr/bin/grpc_cpp_plugin", named)
        held = owners(sorted(named))
        closure = depends_closure(self.depends("telvanor-dev") + ["g++"])
        outside = [f"{path} ({why}): " + (", ".join(sorted(held[path])) or "in no package")
                   for path, why in sorted(named.items()) if not held[path] & closure]
        if outside:
            self.fail("beyond telvanor-dev's dependencies:\n" + "\n".join(outside))

    def test_packages_hold_their_parts(self):
        self.assertEqual(set(self.debs), {"telvanor", "telvanor-dev"})
        files = {}
        for package, deb in self.debs.items():
            lines = run("dpkg-deb", "-c", deb).stdout.splitlines()
            files[package] = {line.split()[-1] for line in lines if not line.endswith("/")}
        self.assertEqual(files["telvanor"], {"./usr/bin/low_quality_proxy"})
        for part in ("./usr/lib/libtelvanor_facade.a", "./usr/lib/cmake/Telvanor/TelvanorConfig.cmake",
                     "./usr/include/telvanor/stitch/facade/template_blender.h",
                     "./usr/share/telvanor/examples/CMakeLists.txt",
                     "./usr/share/telvanor/examples/stitch_picture.cc"):
            self.assertIn(part, files["telvanor-dev"])
        self.assertFalse([f for f in files["telvanor-dev"] if not f.startswith(
            ("./usr/lib/libtelvanor_", "./usr/lib/cmake/Telvanor/", "./usr/include/telvanor/",
             "./usr/share/telvanor/examples/"))])

    def test_dependencies_are_debian_packages(self):
        # The service's come from dpkg-shlibdeps; the libraries' are those of the CMake package.
        service = self.depends("telvanor")
        for package in ("libc6", "libqt5core5a", "libstdc++6"):
            self.assertIn(package, service)
        self.assertTrue([p for p in service if p.startswith("libavcodec")])
        self.assertTrue([p for p in service if p.startswith("libgrpc++")])
        for package in service + self.depends("telvanor-dev"):
            with self.subTest(package):
                status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}",
                                         package], capture_output=True, text=True).stdout
                self.assertEqual(status, "installed")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
