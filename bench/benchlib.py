"""What the benchmark scripts share: the build they measure, the helper
programs, paired rounds, the CRC checks and loud failures.

Every step that fails stops the script with "bench: FAILED: ..." on stderr
and exit status 1; nothing is skipped without a line saying so.
"""
import atexit
import collections
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIN_IMAGE, MAX_IMAGE = 16384, 1049600


_SCRATCH_OUTPUTS = []


def output_dir(name):
    """A directory for a decoder's output (in /dev/shm where there is one,
    as the program keeps members in memory), removed when the script ends,
    also on a failure or a stop."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else os.environ.get("TMPDIR", "/tmp")
    path = os.path.join(base, "vorn-%s-%d" % (name, os.getpid()))
    _SCRATCH_OUTPUTS.append(path)
    return path


@atexit.register
def _remove_outputs():
    for path in _SCRATCH_OUTPUTS:
        shutil.rmtree(path, ignore_errors=True)


def _stop(signum, _frame):
    # TERM and HUP end the script as a failure would: clean-ups and unmounts run.
    fail("stopped by signal %d" % signum)


signal.signal(signal.SIGTERM, _stop)
signal.signal(signal.SIGHUP, _stop)


def say(text):
    print(text, flush=True)


def fail(text):
    sys.stdout.flush()
    sys.stderr.write("bench: FAILED: %s\n" % text)
    sys.exit(1)


def tail(path, lines=15):
    try:
        with open(path, "rb") as f:
            return "\n".join(f.read().decode("utf-8", "replace").splitlines()[-lines:])
    except OSError:
        return "(no output)"


def check_call(argv, log, cwd=None, env=None, what=None):
    """Runs a preparation step with its output in log; fails loudly."""
    with open(log, "wb") as out:
        rc = subprocess.run(argv, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL).returncode
    if rc != 0:
        fail("%s (status %d; %s):\n%s" % (what or " ".join(argv), rc, log, tail(log)))


def run_timed(argv, cwd, out_path, env=None):
    """Wall seconds and peak resident set (KiB) of one child process."""
    # /usr/bin/time forks from a small process: a child forked from Python
    # would count Python's own pages in its peak.
    peak_path = out_path + ".peak"
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_path] + argv, cwd=cwd, stdout=out,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env).returncode
        wall = time.perf_counter() - start
    if rc != 0:
        fail("%s failed in %s (status %d), see %s:\n%s" % (" ".join(argv), cwd, rc, out_path, tail(out_path)))
    return wall, int(open(peak_path).read().split()[-1])


class Program:
    """One side of a paired comparison. prepare() gives the directory to run
    in (a fresh tree, say); after(cwd) checks or cleans up after a run and
    gets the round number (0 is the warm-up round)."""

    def __init__(self, name, argv, cwd=None, prepare=None, after=None, env=None):
        self.name, self.argv, self.cwd, self.prepare, self.after, self.env = name, argv, cwd, prepare, after, env


def paired(programs, rounds, logdir):
    """Runs every program once per round, in an order that turns from round
    to round (A,B,C then B,C,A ...); round 0 warms the cache and is dropped.
    Gives {name: ([seconds per round], peak KiB)}."""
    out = {p.name: ([], 0) for p in programs}
    for i in range(rounds + 1):
        turn = i % len(programs)
        for p in programs[turn:] + programs[:turn]:
            cwd = p.prepare() if p.prepare else p.cwd
            log = os.path.join(logdir, p.name + ".out")
            wall, peak = run_timed(p.argv, cwd, log, p.env)
            if p.after:
                p.after(cwd, i, log)
            if i:
                times, top = out[p.name]
                times.append(wall)
                out[p.name] = (times, max(top, peak))
    return out


def ratio(got, name, ref):
    """Median of the ratios within the rounds: both sides of a round saw the
    same load."""
    if not ref or ref not in got or name not in got:
        return None
    return statistics.median(a / b for a, b in zip(got[name][0], got[ref][0]))


def median(got, name):
    return statistics.median(got[name][0])


# ---- the build ---------------------------------------------------------------

def cache_value(build, key):
    try:
        for line in open(os.path.join(build, "CMakeCache.txt")):
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def find_build(given, scratch, log):
    """The build directory to measure: --build DIR, else $VORN_BUILD_DIR,
    else the README's build (build/ in the clone), else a Release build of
    the benchmark's own under SCRATCH/build. It is brought up to date."""
    build = given or os.environ.get("VORN_BUILD_DIR")
    if not build and os.path.isfile(os.path.join(REPO, "build", "CMakeCache.txt")):
        build = os.path.join(REPO, "build")
    if not build:
        build = os.path.join(scratch, "build")
        say("bench: no build in %s/build: building a Release build of its own in %s" % (REPO, build))
    build = os.path.abspath(build)
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        os.makedirs(build, exist_ok=True)
        check_call(["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], log, what="configuring " + build)
    check_call(["cmake", "--build", build, "--target", "VornMSX2", "vorn_fixtures", "-j%d" % min(8, os.cpu_count() or 1)],
               log, what="building VornMSX2 in " + build)
    kind = cache_value(build, "CMAKE_BUILD_TYPE")
    if kind != "Release":
        say("bench: note: %s is %s, not a Release build: its figures are not the program's"
            % (build, "a %s build" % kind if kind else "built without a CMAKE_BUILD_TYPE"))
    return build


def library_files(build, lib):
    """The archives of one of the build's libraries: vorn is every room of
    src/, as the build lists them (top down, for the linker)."""
    if lib != "vorn":
        return [os.path.join(build, "lib%s.a" % lib)]
    with open(os.path.join(build, "vorn_rooms.txt")) as listed:
        return [line.strip() for line in listed if line.strip()]


def helper_libs(build):
    """The libraries the rooms' archives need, as their build found them."""
    libs = ["-lz"]
    if (cache_value(build, "LibArchive_LIBRARY") or "").startswith("/"):
        libs.append("-larchive")
    if (cache_value(build, "LIBDEFLATE_LIBRARY") or "").startswith("/"):
        libs.append("-ldeflate")
    if (cache_value(build, "EXPAT_LIBRARY") or "").startswith("/"):
        libs.append("-lexpat")
    return libs


def have_libdeflate():
    probe = subprocess.run(["cc", "-E", "-"], input=b"#include <libdeflate.h>\n", stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return probe.returncode == 0


# Helper programs: name -> (sources, C or C++, the build's libraries they link)
HELPERS = {
    "floor": (["floor.c"], "c", []),
    "rename_replay": (["rename_replay.c"], "c", []),
    "inflate_floor": (["inflate_floor.cpp"], "c++", ["vorn"]),
    "codec_bench": (["codec_bench.cpp"], "c++", ["vorn"]),
    "rar_pack": (["rar_pack.cpp"], "c++", ["vorn_fixtures", "vorn"]),
    "rar_bench": (["rar_bench.cpp"], "c++", ["vorn_fixtures", "vorn"]),
    "dat_bench": (["dat_bench.cpp"], "c++", ["vorn"]),
}


def build_helpers(build, bindir, names, log):
    """Compiles the named helper programs into bindir against the build's
    rooms' archives (and libvorn_fixtures.a), all at once; gives {name: path}."""
    os.makedirs(bindir, exist_ok=True)
    if not have_libdeflate():
        fail("libdeflate.h not found: the floors need libdeflate (Debian: libdeflate-dev)")
    werror = os.environ.get("VORN_WERROR", "").upper() in ("ON", "1", "TRUE", "YES")
    jobs = {}
    for name in names:
        sources, lang, libs = HELPERS[name]
        paths = [os.path.join(HERE, s) for s in sources]
        target = os.path.join(bindir, name)
        # Warnings are errors where the builds make them so (CI), not for a user.
        flags = ["-O2", "-Wall", "-Wextra", "-DVORN_HAVE_LIBDEFLATE"] + (["-Werror"] if werror else [])
        if lang == "c":
            argv = ["cc"] + flags + paths + ["-pthread", "-lz", "-ldeflate", "-o", target]
        else:
            argv = (["c++", "-std=c++20"] + flags + ["-I" + os.path.join(REPO, "src"), "-I" + os.path.join(REPO, "tests"),
                    '-DVORN_SHARED_DIR="%s"' % os.path.join(REPO, "..", "shared")] + paths)
            argv += [path for lib in libs for path in library_files(build, lib)]
            argv += sorted(set(helper_libs(build) + ["-ldeflate"])) + ["-o", target]
        out = open("%s.%s" % (log, name), "wb")
        jobs[name] = (subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL), out, target)
    for name, (proc, out, _) in jobs.items():
        rc = proc.wait()
        out.close()
        if rc != 0:
            fail("compiling bench/%s (status %d; %s):\n%s" % (HELPERS[name][0][0], rc, out.name, tail(out.name)))
    return {name: target for name, (_, _, target) in jobs.items()}


# ---- inputs ------------------------------------------------------------------

def find_corpus(given, variable, default, what, required):
    """A corpus directory from the option, else the environment variable,
    else the default place beside the clone. Absent: a failure when it was
    asked for or the script cannot do without it, else a message."""
    path = given or os.environ.get(variable) or default
    if path and os.path.isdir(path):
        return os.path.abspath(path)
    where = ("%s (from --%s)" % (given, what) if given else
             "%s (from %s)" % (os.environ[variable], variable) if os.environ.get(variable) else default)
    text = "no %s corpus at %s; give it with --%s DIR or in %s" % (what.split("-")[0].upper(), where, what, variable)
    if required or given or os.environ.get(variable):
        fail(text)  # one asked for and not there, or one the script needs
    say("bench: " + text + ": the benchmark runs without it")
    return None


def need_tool(name, why):
    if not shutil.which(name):
        fail("%s is not installed: %s" % (name, why))


# ---- CRC checks --------------------------------------------------------------

def is_image(data):
    """The program's test for an MSX2 image: size limits and signature."""
    n = len(data)
    if n < MIN_IMAGE or n > MAX_IMAGE:
        return False
    return data[:2] == b"AB" or (n == 262144 and data[64:68] == b"\x44\xee\x44\x44")


def listing_crcs(path):
    """CRCs of a scan listing, MSX2Scan.txt: lines "\"%08lx NAME\",". """
    crcs = []
    try:
        text = open(path, "rb").read()
    except FileNotFoundError:
        return crcs
    for line in text.split(b"\n"):
        if line:
            if not (line.startswith(b'"') and line.endswith(b'",') and line[9:10] == b" "):
                fail("%s: not a scan listing line: %r" % (path, line))
            crcs.append(line[1:9].decode())
    return crcs


def tree_crcs(root, images_only):
    """CRCs of the files below root: of those the program takes for images,
    or of every file that is not empty."""
    crcs = []
    for d, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                data = f.read() if not images_only else f.read(MAX_IMAGE + 1)
            if is_image(data) if images_only else data:
                crcs.append("%08x" % zlib.crc32(data))
    return crcs


def same_crcs(label_a, a, label_b, b):
    """Fails loudly unless the two CRC lists hold the same CRCs as often."""
    ca, cb = collections.Counter(a), collections.Counter(b)
    if ca == cb:
        return
    only_a = sorted((ca - cb).elements())
    only_b = sorted((cb - ca).elements())
    fail("%s and %s give different CRCs (%d and %d in all); only in %s: %s; only in %s: %s"
         % (label_a, label_b, len(a), len(b), label_a, " ".join(only_a[:8]) or "none",
            label_b, " ".join(only_b[:8]) or "none"))


def floor_crcs(log):
    """The CRC list a floor printed after its summary line."""
    lines = open(log).read().split("\n")
    return [l for l in lines[1:] if l and not l.startswith("#")]


# ---- results -----------------------------------------------------------------

def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


# The load averages (1, 5 and 15 minutes) when the script began.
START_LOAD = os.getloadavg()


def machine_line(at_end=False):
    now = os.getloadavg()
    load = "load average %.1f %.1f %.1f at the start" % START_LOAD
    if at_end:
        load += ", %.1f %.1f %.1f at the end" % now
    return "%s (%s, %d cores, %s)" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), cpu_name(),
                                        os.cpu_count() or 0, load)


def write_results(path, title, script, lines):
    """The tables, to the file named on the command line."""
    if not path:
        return
    try:
        with open(path, "w") as f:
            f.write("# %s\n\nWritten by bench/%s on %s. Programs measured against each other run in paired rounds; "
                    "each ratio is the median of the ratios within the rounds.\n\n" % (title, script,
                                                                          machine_line(at_end=True)))
            f.write("\n".join(lines) + "\n")
    except OSError as e:
        fail("cannot write %s: %s" % (path, e))
    say("bench: results written to %s" % path)


def add_common_options(ap, scratch):
    ap.add_argument("scratch", nargs="?", default=scratch, help="output and work directory (default %(default)s)")
    ap.add_argument("--build", help="build directory holding VornMSX2 (default: $VORN_BUILD_DIR, else the "
                    "README's build/ in the clone, else one of its own under SCRATCH/build)")
    ap.add_argument("--results", help="file the tables are written to (nothing is written without it)")
    ap.add_argument("--rounds", type=int, help="paired rounds after the warm-up round")
    ap.add_argument("--quick", action="store_true", help="a tiny collection and few rounds: checks that the "
                    "script works, in seconds")


def setup(a, default_rounds, quick_rounds, helpers):
    """The common start of a script: scratch, logs, the build, the helpers."""
    a.scratch = os.path.abspath(a.scratch)
    os.makedirs(a.scratch, exist_ok=True)
    a.logdir = os.path.join(a.scratch, "logs")
    os.makedirs(a.logdir, exist_ok=True)
    a.rounds = a.rounds or (quick_rounds if a.quick else default_rounds)
    log = os.path.join(a.logdir, "build.log")
    a.build = find_build(a.build, a.scratch, log)
    a.vorn = os.path.join(a.build, "VornMSX2")
    a.bin = build_helpers(a.build, os.path.join(a.scratch, "bin"), helpers, log)
    # The record file goes to a home of the benchmark's own.
    a.home = os.path.join(a.scratch, "home")
    os.makedirs(a.home, exist_ok=True)
    a.env = dict(os.environ, VORNMSX2_HOME=a.home)
    say("bench: VornMSX2 from %s; %d paired rounds; machine: %s" % (a.build, a.rounds, machine_line()))
