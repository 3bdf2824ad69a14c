#!/usr/bin/python3
"""Reads a desktop entry the way desktops do (GLib's key file and its Exec
splitting) and prints, one per line, "KEY <name>=<value>" for each key of the
"[Desktop Entry]" group and "ARG <argument>" for each word of Exec, field
codes "%%" turned back into "%". Backslashes and newlines in the printed
values are written as \\\\ and \\n."""
import sys

from gi.repository import GLib


def show(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def main():
    data = open(sys.argv[1], encoding="utf-8").read()
    kf = GLib.KeyFile()
    kf.load_from_data(data, len(data.encode("utf-8")), GLib.KeyFileFlags.NONE)
    group = "Desktop Entry"
    keys, _ = kf.get_keys(group)
    for key in keys:
        print("KEY %s=%s" % (key, show(kf.get_string(group, key))))
    ok, argv = GLib.shell_parse_argv(kf.get_string(group, "Exec"))
    for arg in argv:
        print("ARG " + show(arg.replace("%%", "%")))


if __name__ == "__main__":
    main()
