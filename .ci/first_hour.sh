#!/usr/bin/env bash
# What a newcomer does first, checked: every README command that can run
# unattended, in a fresh clone of what is committed (the package lines of
# apt-get simulated, the collection's placeholder path replaced); the
# installation rules with a prefix and with DESTDIR; the Debian package from
# cpack: lintian, its dependencies against what the program links, its
# fallback dependencies without dpkg-shlibdeps, an installation in a Debian
# chroot that holds only those dependencies, and the installed program as
# root and as a normal user, which write only below their own homes. Run as
# root, from the top of the source tree. (The README's test command is the
# first step of .ci/run, its Windows commands the last.)
set -euo pipefail
src=$(pwd)
scratch=$(mktemp -d /tmp/vorn-first-hour-XXXXXX)
chmod 755 "$scratch"
chroot_dir=$scratch/chroot
cleanup() {
  umount "$chroot_dir/proc" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "first hour: $*"; exit 1; }

# The README line that begins with the given text (indented as a command).
readme_command() {
  local line
  line=$(grep -m1 -F -- "    $1" "$src/README.md" | sed 's/^    //') || fail "no command '$1…' in README.md"
  printf '%s\n' "$line"
}

# The README's apt-get lines name packages that apt knows (their installs
# are not carried out here; .ci/run has installed the packages).
if apt-cache show cmake >/dev/null 2>&1; then
  while IFS= read -r line; do
    for pkg in $(sed 's/&&/\n/g' <<<"$line" | sed -n 's/.*apt-get install -y //p'); do
      apt-cache show "$pkg" >/dev/null 2>&1 || fail "README names a package apt does not know: $pkg"
    done
  done < <(grep -E '^    (sudo )?apt-get' "$src/README.md" || true)
else
  echo "first hour: apt has no package lists here; the README's package names were not checked"
fi

git clone -q "$src" "$scratch/VornMSX2"

# A collection of one file the catalogue does not know; scand lists it with
# its CRC-32 (read off gzip's trailer, least significant byte first).
coll=$scratch/collection
mkdir -p "$coll"
{ printf AB; head -c 16382 /dev/zero; } >"$coll/probe.rom"
crc=$(gzip -c "$coll/probe.rom" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n')

run_command=$(readme_command 'cmake -S . -B build -DCMAKE_BUILD_TYPE=Release')
case "$run_command" in */path/to/collection*) ;; *) fail "the run command names no /path/to/collection" ;; esac
(cd "$scratch/VornMSX2" && HOME=$scratch/builder bash -euo pipefail -c "${run_command//\/path\/to\/collection/$coll}")
[ "$(cat "$coll/MSX2Scan.txt")" = "\"$crc probe\"," ] || fail "the run command's scan listing is wrong"
# Only the program was built, and the build tree holds no record.
build=$scratch/VornMSX2/build
if ls "$build"/test_* >/dev/null 2>&1 || [ -d "$build/fuzz" ] || [ -d "$build/bench" ]; then
  fail "the run command built more than the program"
fi
[ ! -e "$build/VornMSX2.db" ] || fail "the run command left a record beside the program"

# The "First run" transcript, command by command, with that build.
python3 "$src/.ci/replay_first_run.py" "$src/README.md" "$scratch/VornMSX2" "$scratch/first-run" ||
  fail "the README's First run transcript does not hold"
[ ! -e "$build/VornMSX2.db" ] || fail "the First run left a record beside the program"

# The installation rules: the README's command (HOME in the scratch
# directory), and DESTDIR.
expected_tree='bin/VornMSX2
share/doc/vornmsx2/README.md
share/doc/vornmsx2/VornInfo.cfg
share/doc/vornmsx2/changelog.gz
share/doc/vornmsx2/copyright
share/man/man1/VornMSX2.1.gz'
tree_of() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
install_command=$(readme_command 'cmake --install build --prefix')
(cd "$scratch/VornMSX2" && HOME=$scratch/installer bash -euo pipefail -c "$install_command" >/dev/null)
[ "$(tree_of "$scratch/installer/.local")" = "$expected_tree" ] || fail "the README's cmake --install installed the wrong files"
DESTDIR=$scratch/dest cmake --install "$build" >/dev/null
[ "$(tree_of "$scratch/dest/usr/local")" = "$expected_tree" ] || fail "DESTDIR=... cmake --install installed the wrong files"
[ "$(find "$scratch/dest" -type f | wc -l)" -eq 6 ] || fail "DESTDIR: files outside the prefix"

# ---- The Debian package, made and installed by the README's command.
deb_command=$(readme_command '(cd build && cpack -G DEB)')
(cd "$scratch/VornMSX2" && bash -euo pipefail -c "${deb_command//sudo /}" >/dev/null)
deb=$(ls "$build"/vornmsx2_*.deb)
lint=$(lintian -I --pedantic "$deb" 2>/dev/null) || true
echo "lintian: ${lint:-no tags}"
! grep -qE '^[EW]: ' <<<"$lint" || fail "lintian finds errors or warnings"
for field in Maintainer Version Architecture; do echo "vornmsx2 $field: $(dpkg-deb -f "$deb" "$field")"; done
depends=$(dpkg-deb -f "$deb" Depends)
echo "vornmsx2 depends on: $depends"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "VornMSX2 team <team@vornmsx2.org>" ] || fail "the package's maintainer"

# Every library the program needs comes with a package it depends on, and
# every package it depends on brings one of them.
packed=$scratch/packed
dpkg-deb -x "$deb" "$packed"
# Needed: its NEEDED entries, and the libraries it loads by soname when it
# first meets a 7z or RAR 5 archive (their sonames stand in it as strings,
# which strings may print run on from a constant before them).
needed=$( (objdump -p "$packed/usr/bin/VornMSX2" | awk '$1 == "NEEDED" {print $2}'
           strings -a "$packed/usr/bin/VornMSX2" | grep -oE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' || true) | sort -u)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
# The files of each package, of this machine's architecture (an i386 copy
# may be installed beside it).
declare -A files
for p in $names; do
  files[$p]=$(dpkg -L "$p:$(dpkg --print-architecture)" 2>/dev/null || dpkg -L "$p" 2>/dev/null || true)
done
for soname in $needed; do
  holder=""
  for p in $names; do grep -q "/$soname\$" <<<"${files[$p]}" && holder=$p; done
  [ -n "$holder" ] || fail "no package in Depends holds $soname, which the program needs"
done
for p in $names; do
  brings=no
  for soname in $needed; do grep -q "/$soname\$" <<<"${files[$p]}" && brings=yes; done
  [ "$brings" = yes ] || fail "the package depends on $p, which holds no library the program needs"
done
objdump -h "$packed/usr/bin/VornMSX2" | grep -q '\.debug_' && fail "the packaged program is not stripped"

# Without dpkg-shlibdeps: the same packages, read off the program.
cmake -S "$scratch/VornMSX2" -B "$build" -DVORN_SHLIBDEPS=OFF >/dev/null
mkdir "$scratch/fallback"
(cd "$build" && cpack -G DEB -B "$scratch/fallback" >/dev/null)
fallback_deb=$(ls "$scratch/fallback"/vornmsx2_*.deb)
fallback=$(dpkg-deb -f "$fallback_deb" Depends)
echo "vornmsx2 without dpkg-shlibdeps depends on: $fallback"
[ "$(sed 's/, */\n/g' <<<"$fallback" | sort)" = "$(sort <<<"$names")" ] ||
  fail "the fallback dependencies differ from dpkg-shlibdeps's"

# ---- The fallback package in a Debian chroot that has only its
# dependencies (debootstrap's minimal base, then apt installs the package
# and what it depends on). The mirror is the one this machine's apt uses.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(python3 - "$codename" <<'EOF'
import glob, re, sys
codename = sys.argv[1]
for path in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
    for stanza in re.split(r'\n\s*\n', open(path).read()):
        fields = dict(re.findall(r'^(\w[\w-]*):\s*(.*)$', stanza, re.M))
        if 'deb' in fields.get('Types', '').split() and codename in fields.get('Suites', '').split() \
                and fields.get('Enabled', 'yes') != 'no':
            print(fields['URIs'].split()[0]); sys.exit()
for path in ['/etc/apt/sources.list'] + sorted(glob.glob('/etc/apt/sources.list.d/*.list')):
    try: lines = open(path).read().splitlines()
    except OSError: continue
    for line in lines:
        words = re.sub(r'\[[^]]*\]', '', line).split()
        if len(words) >= 3 and words[0] == 'deb' and words[2] == codename:
            print(words[1]); sys.exit()
EOF
)
chroot_check() {
  [ -n "$codename" ] && [ -n "$mirror" ] || { echo "no Debian mirror in the apt sources"; return 1; }
  command -v debootstrap >/dev/null || { echo "debootstrap is not installed"; return 1; }
  echo "first hour: debootstrap $codename from $mirror"
  local start=$SECONDS
  mkdir -p "$chroot_dir"
  debootstrap --variant=minbase "$codename" "$chroot_dir" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -5 "$scratch/debootstrap.log"; return 1; }
  cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
  mount -t proc proc "$chroot_dir/proc" || true
  cp "$fallback_deb" "$chroot_dir/tmp/"
  # Before: none of the libraries beyond the C and C++ runtime is there.
  chroot "$chroot_dir" /usr/bin/dpkg-query -W libarchive13 libdeflate0 >/dev/null 2>&1 &&
    { echo "the chroot has the libraries already"; return 2; }
  chroot "$chroot_dir" /usr/bin/env DEBIAN_FRONTEND=noninteractive apt-get -qq update >"$scratch/apt.log" 2>&1 &&
    chroot "$chroot_dir" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
      apt-get -qq install -y --no-install-recommends "/tmp/$(basename "$fallback_deb")" >>"$scratch/apt.log" 2>&1 ||
    { tail -5 "$scratch/apt.log"; echo "apt cannot install the package in the chroot"; return 2; }
  mkdir -p "$chroot_dir/tmp/coll"
  cp "$coll/probe.rom" "$chroot_dir/tmp/coll/"
  local out
  out=$(chroot "$chroot_dir" /bin/sh -c 'cd /tmp/coll && HOME=/root /usr/bin/VornMSX2 scan 2>&1') ||
    { echo "the program does not run in the chroot: $out"; return 2; }
  grep -qx "\"$crc probe\"," <<<"$out" || { echo "the program's scan in the chroot: $out"; return 2; }
  echo "first hour: the package runs in a fresh $codename chroot ($((SECONDS - start)) s)"
}
reason=$(chroot_check) && status=0 || status=$?
echo "$reason"
# A machine without a mirror or debootstrap is no fault of the package,
# except in CI; a package that does not install or start there is.
if [ "$status" -eq 2 ] || { [ "$status" -ne 0 ] && [ "${CI:-}" = true ]; }; then fail "the chroot check"; fi
[ "$status" -eq 0 ] || echo "first hour: the chroot check was skipped"
umount "$chroot_dir/proc" 2>/dev/null || true

# ---- The package on this machine: the program as root and as nobody.
# Each writes its record below its own home, nothing into /usr/bin.
usr_bin_before=$(ls -l --time-style=full-iso /usr/bin | grep -E ' (VornMSX2|VornInfo|MSX2)' || true)
user_home=$scratch/home
root_home=$scratch/root-home
user_coll=$scratch/user-collection
root_coll=$scratch/root-collection
mkdir -m 777 "$user_home" "$user_coll"
mkdir -m 700 "$root_home" "$root_coll"
cp "$coll/probe.rom" "$user_coll/"
# Root's collection holds Aleste, so that its run writes a record.
python3 "$src/.ci/replay_first_run.py" --image 32768 c29edd84 "$root_coll/aleste.rom"
chmod 666 "$user_coll/probe.rom"
(cd "$root_coll" && env -u VORNMSX2_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$root_home" /usr/bin/VornMSX2 list >/dev/null 2>&1) ||
  fail "the installed program as root"
version_out=$(VornMSX2 --version 2>&1) || true
user_out=$(cd "$user_coll" && setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -u VORNMSX2_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$user_home" /usr/bin/VornMSX2 list 2>/dev/null) || true
[ -f /usr/share/man/man1/VornMSX2.1.gz ] && manual=yes || manual=no
usr_bin_after=$(ls -l --time-style=full-iso /usr/bin | grep -E ' (VornMSX2|VornInfo|MSX2)' || true)
remove_command=$(readme_command 'sudo dpkg -r vornmsx2')
bash -euo pipefail -c "${remove_command//sudo /}" >/dev/null
[ "$version_out" = "VornMSX2 0.999.3 BETA" ] || fail "the installed program's --version: $version_out"
[ "$manual" = yes ] || fail "the package holds no manual page"
root_files=$(cd "$root_home" && find . -type f)
[ "$root_files" = "./.local/share/VornMSX2/VornMSX2.db" ] ||
  fail "root's run wrote elsewhere than ~/.local/share/VornMSX2: ${root_files:-nothing}"
[ -d "$user_home/.local/share/VornMSX2" ] || fail "the installed program made no home for a normal user: $user_out"
grep -q "^Cannot open $user_home/.local/share/VornMSX2/VornInfo.cfg, Using Default Settings\$" <<<"$user_out" ||
  fail "the installed program read its classification file elsewhere: $user_out"
[ "$usr_bin_before" = "$usr_bin_after" ] || fail "a run of the installed program wrote into /usr/bin"
[ ! -e /usr/bin/VornMSX2 ] || fail "dpkg -r left /usr/bin/VornMSX2"
echo "first hour: README commands, install, DESTDIR, lintian, dependencies, chroot and Debian package all fine"
