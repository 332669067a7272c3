#!/usr/bin/python3
# genfiles.py SIZE_MB INI_FILE GIT_FILE: writes the command line benchmark's two files
# of about SIZE_MB megabytes, 10,000 sections each: INI_FILE as an INI file
# ("; comment", "[sectionNNNNN]", "keyNNN = value", a blank line after each section,
# LF), and GIT_FILE with the same sections, keys and values in git config's own form
# ("# comment", tab-indented "keyNNN = value"). Names are letters and digits only,
# values words and digits, so that git config takes them as they are.
# Prints three lines: the numbers of sections and of keys per section, then the values
# of the first key of the last section and of the middle one.
import sys

SECTIONS = 10_000
# Measured averages: a section's comment, header and blank line; a key's line.
HEADER_BYTES = 31
LINE_BYTES = 30.25
WORDS = ["alpha", "bravo", "delta", "echo", "kilo", "lima", "oscar", "tango"]


def value(section, key):
    return "%s %05d %s %s" % (WORDS[(section * 7 + key) % 8], (section * 131 + key * 17) % 100000,
                              WORDS[(section + key * 3) % 8], WORDS[(section * 5 + key * 11) % 8][:3])


def main():
    size_mb, ini_path, git_path = float(sys.argv[1]), sys.argv[2], sys.argv[3]
    keys = max(1, round((size_mb * 1e6 / SECTIONS - HEADER_BYTES) / LINE_BYTES))
    with open(ini_path, "w", newline="\n") as ini, open(git_path, "w", newline="\n") as git:
        for s in range(1, SECTIONS + 1):
            lines = ["key%03d = %s" % (k, value(s, k)) for k in range(1, keys + 1)]
            ini.write("; section %d\n[section%05d]\n%s\n\n" % (s, s, "\n".join(lines)))
            git.write("# section %d\n[section%05d]\n\t%s\n\n" % (s, s, "\n\t".join(lines)))
    print(SECTIONS, keys)
    print(value(SECTIONS, 1))
    print(value(SECTIONS // 2, 1))


if __name__ == "__main__":
    main()
