#!/usr/bin/env python3
"""Prints the machine's apt sources as deb-src entries, in deb822 form.

Reads /etc/apt/sources.list (or $VORN_APT_ETC/...) and /etc/apt/sources.list.d/*.list (one-line
form) and *.sources (deb822 form). Only the entries whose URI is one of the
arguments are kept (the archives that serve the wanted packages), so that a
third-party archive without sources cannot fail the update. Files whose name
starts with "vorn-" are ours and skipped.
"""
import glob
import os
import sys


def norm(uri):
    return uri.rstrip("/")


def one_line_entries(path):
    """(uri, suite, components, options) of each "deb" line."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            words = line.split()
            if not words or words[0] != "deb":
                continue
            words = words[1:]
            options = []
            if words and words[0].startswith("["):
                opt = []
                while words:
                    w = words.pop(0)
                    opt.append(w)
                    if w.endswith("]"):
                        break
                options = " ".join(opt).strip("[]").split()
            if len(words) < 2:
                continue
            yield words[0], [words[1]], words[2:], options


def deb822_stanzas(path):
    """Each stanza as an ordered list of (field, value) pairs."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    stanza, field = [], None
    for raw in text.splitlines() + [""]:
        if raw.startswith("#"):
            continue
        if not raw.strip():
            if stanza:
                yield stanza
            stanza, field = [], None
        elif raw[0] in " \t" and field is not None:
            stanza[-1] = (field, stanza[-1][1] + "\n" + raw)
        elif ":" in raw:
            field, value = raw.split(":", 1)
            stanza.append((field.strip(), value.strip()))


def one_line_to_deb822(uri, suites, components, options):
    out = ["Types: deb-src", "URIs: " + uri, "Suites: " + " ".join(suites)]
    if components:
        out.append("Components: " + " ".join(components))
    for opt in options:
        if "=" in opt:
            key, value = opt.split("=", 1)
            if key == "signed-by":
                out.append("Signed-By: " + value)
            elif key == "trusted":
                out.append("Trusted: " + value)
    return "\n".join(out)


def stanza_to_deb_src(stanza, wanted):
    fields = {k.lower(): v for k, v in stanza}
    if "deb" not in fields.get("types", "").split():
        return None
    if fields.get("enabled", "yes").lower() == "no":
        return None
    if not any(norm(u) in wanted for u in fields.get("uris", "").split()):
        return None
    out = []
    for key, value in stanza:
        if key.lower() == "types":
            value = "deb-src"
        elif key.lower() == "architectures":
            continue
        out.append(key + ": " + value)
    return "\n".join(out)


def main():
    wanted = {norm(u) for u in sys.argv[1:]}
    etc = os.environ.get("VORN_APT_ETC", "/etc/apt")
    stanzas = []
    lists = [etc + "/sources.list"] + sorted(glob.glob(etc + "/sources.list.d/*.list"))
    for path in lists:
        if os.path.basename(path).startswith("vorn-") or not os.path.isfile(path):
            continue
        for uri, suites, components, options in one_line_entries(path):
            if norm(uri) in wanted:
                stanzas.append(one_line_to_deb822(uri, suites, components, options))
    for path in sorted(glob.glob(etc + "/sources.list.d/*.sources")):
        if os.path.basename(path).startswith("vorn-"):
            continue
        for stanza in deb822_stanzas(path):
            converted = stanza_to_deb_src(stanza, wanted)
            if converted:
                stanzas.append(converted)
    if not stanzas:
        sys.exit("no apt source serves " + " ".join(sorted(wanted)))
    print("\n\n".join(stanzas))


if __name__ == "__main__":
    main()
