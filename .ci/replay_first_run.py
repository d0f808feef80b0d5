#!/usr/bin/env python3
"""Replays the README's "First run" transcript and compares it line by line.

Usage: replay_first_run.py README CHECKOUT SCRATCH
       replay_first_run.py --image SIZE CRC FILE

CHECKOUT is a source tree whose build/VornMSX2 is built. The collection of
the transcript is made in SCRATCH/MSX2 (images forged to the catalogue's
CRC-32 where the transcript names one), the checkout is linked in as
SCRATCH/VornMSX2, and every "$ " command runs there with HOME set to
SCRATCH/home; in the output SCRATCH reads /tmp/first-run and that home
/home/you, as in the README.
"""
import os, re, struct, subprocess, sys, zlib

TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)
TOP = {t >> 24: i for i, t in enumerate(TABLE)}


def image(size, crc, seed):
    """An image of `size` bytes starting with "AB" whose CRC-32 is `crc`."""
    body = b'AB' + bytes((i * 7 + seed) & 0xFF for i in range(size - 6))
    reg = crc ^ 0xFFFFFFFF
    for _ in range(4):
        idx = TOP[reg >> 24]
        reg = (((reg ^ TABLE[idx]) << 8) | idx) & 0xFFFFFFFF
    data = body + struct.pack('<I', reg ^ zlib.crc32(body) ^ 0xFFFFFFFF)
    assert zlib.crc32(data) == crc
    return data


def transcript(readme):
    """The (command, expected output lines) pairs of the First run section."""
    text = open(readme).read()
    section = text[text.index('\n## First run\n'):]
    section = section[:section.index('\n## ', 1)]
    steps, current = [], None
    for line in section.splitlines():
        if line.startswith('    $ '):
            current = (line[6:], [])
            steps.append(current)
        elif current and (line.startswith('    ') or line == ''):
            current[1].append(line[4:])
        else:
            current = None
    return [(cmd, '\n'.join(out).rstrip('\n')) for cmd, out in steps]


def main():
    if sys.argv[1] == '--image':  # --image SIZE CRC FILE: one forged image
        open(sys.argv[4], 'wb').write(image(int(sys.argv[2]), int(sys.argv[3], 16), 1))
        return
    readme, checkout, scratch = sys.argv[1:4]
    coll, home = os.path.join(scratch, 'MSX2'), os.path.join(scratch, 'home')
    os.makedirs(coll)
    os.makedirs(home)
    os.symlink(os.path.abspath(checkout), os.path.join(scratch, 'VornMSX2'))
    aleste = image(32768, 0xc29edd84, 1)
    for name in ('Aleste.rom', 'copy of aleste.ROM'):
        open(os.path.join(coll, name), 'wb').write(aleste)
    open(os.path.join(coll, 'mystery.rom'), 'wb').write(image(16384, 0x12345678, 3))
    open(os.path.join(coll, 'notes.txt'), 'w').write('Bought at a fair in 1989.\n')
    member = os.path.join(scratch, 'Vampire Killer.rom')
    open(member, 'wb').write(image(131072, 0x5953d084, 2))
    subprocess.run(['zip', '-q', '-X', os.path.join(coll, 'vampire killer.zip'), 'Vampire Killer.rom'],
                   cwd=scratch, check=True)
    os.remove(member)

    env = {k: v for k, v in os.environ.items() if k not in ('VORNMSX2_HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME')}
    env['HOME'] = home
    steps = transcript(readme)
    if not steps:
        sys.exit('replay: no commands in the First run section')
    for cmd, expected in steps:
        got = subprocess.run(['bash', '-c', cmd + ' 2>&1'], cwd=coll, env=env, stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL).stdout.decode()
        got = got.replace(home, '/home/you').replace(scratch, '/tmp/first-run').rstrip('\n')
        if got != expected:
            sys.exit('replay: "$ %s" printed\n%s\ninstead of\n%s' % (cmd, got, expected))
    print('replay: the First run transcript holds, %d commands' % len(steps))


main()
