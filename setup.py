"""Builds the Python module qel for the interpreter that runs it:

    python3 -m pip install --no-build-isolation .

(pyproject.toml names setuptools as the build backend.) The extension
qel._qel is compiled from python/qel_module.cpp and the library's own
sources, the floors that CMakeLists.txt names (all but the command line),
with the C++ compiler (CXX, else g++) and Python's headers alone: no CMake,
no other library, nothing fetched. The build's files go to build-python/
(and qel.egg-info/) in the tree; QEL_BUILD_JOBS sets how many sources
compile at once."""
import concurrent.futures
import os
import re
import shlex

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def read(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return f.read()


CMAKE_LISTS = read("CMakeLists.txt")
VERSION = re.search(r"project\(unqel VERSION ([0-9]+)\.([0-9]+)\.([0-9]+)", CMAKE_LISTS).groups()


def library_sources():
    """The library's sources as CMakeLists.txt lists them, floor by floor."""
    sources = []
    for floor, names in re.findall(r"set\(UNQEL_([A-Z]+)_SOURCES\s([^)]*)\)", CMAKE_LISTS):
        if floor == "CLI":
            continue
        sources += [f"src/{floor.lower()}/{name}" for name in names.split()]
    if not sources:
        raise SystemExit("no library sources named in CMakeLists.txt")
    return sources


# Per source, as CMakeLists.txt sets them: inflate's fast loop is tuned by
# hand and compiles without the vectorizer.
SOURCE_OPTIONS = {os.path.normpath("src/inflate/inflate.cpp"): ["-fno-tree-vectorize"]}


class build_cxx_ext(build_ext):
    """build_ext with the C++ compiler, core/version.h made from its
    template, and the sources compiled several at a time."""

    def build_extensions(self):
        generated = os.path.join(self.build_temp, "generated")
        os.makedirs(os.path.join(generated, "core"), exist_ok=True)
        version = read("src/core/version.h.in")
        for name, value in (("PROJECT_VERSION", ".".join(VERSION)), ("PROJECT_VERSION_MAJOR", VERSION[0]),
                            ("PROJECT_VERSION_MINOR", VERSION[1]), ("PROJECT_VERSION_PATCH", VERSION[2])):
            version = version.replace(f"@{name}@", value)
        with open(os.path.join(generated, "core", "version.h"), "w", encoding="utf-8") as f:
            f.write(version)
        cxx = shlex.split(os.environ.get("CXX", "g++"))
        compiler = self.compiler
        # Python's own C compiler's commands, with the C++ compiler in its
        # place (which also links the C++ run-time).
        compiler.set_executable("compiler_so", cxx + compiler.compiler_so[1:])
        compiler.set_executable("linker_so", cxx + compiler.linker_so[1:])
        # Only the module's entry point is shown: the library's own symbols
        # stay inside it.
        exports = os.path.join(self.build_temp, "exports.map")
        with open(exports, "w", encoding="utf-8") as f:
            f.write("{ global: PyInit__qel; local: *; };\n")
        for extension in self.extensions:
            extension.include_dirs.insert(0, generated)
            extension.extra_link_args.append(f"-Wl,--version-script={exports}")
        self._compile_in_parallel(compiler)
        super().build_extensions()

    @staticmethod
    def _jobs():
        wanted = os.environ.get("QEL_BUILD_JOBS")
        if wanted and wanted.isdigit() and int(wanted) > 0:
            return int(wanted)
        return max(1, min(8, len(os.sched_getaffinity(0))))

    def _compile_in_parallel(self, compiler):
        whole = compiler.compile

        def compile_all(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                        extra_preargs=None, extra_postargs=None, depends=None):
            def one(source):
                extra = list(extra_postargs or []) + SOURCE_OPTIONS.get(os.path.normpath(source), [])
                return whole([source], output_dir, macros, include_dirs, debug, extra_preargs, extra, depends)
            # The object files' directories first, one thread making them.
            for source in sources:
                target = compiler.object_filenames([source], output_dir=output_dir)[0]
                os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
            with concurrent.futures.ThreadPoolExecutor(self._jobs()) as pool:
                return [o for objects in pool.map(one, sources) for o in objects]
        compiler.compile = compile_all


extension = Extension(
    "qel._qel",
    sources=["python/qel_module.cpp"] + library_sources(),
    include_dirs=["include", "src"],
    extra_compile_args=["-std=c++20", "-O3", "-g0", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
                        "-pthread"],
    extra_link_args=["-pthread"],
    language="c++",
)

setup(
    version=".".join(VERSION),
    # Beside CMake's build directories, not in ./build, which `make build`
    # uses.
    options={"build": {"build_base": "build-python"}},
    packages=["qel"],
    package_dir={"qel": "python/qel"},
    ext_modules=[extension],
    cmdclass={"build_ext": build_cxx_ext},
)
