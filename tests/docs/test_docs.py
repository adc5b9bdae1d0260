#!/usr/bin/python3
"""Checks that the documents name what the program does, read from the program's own sources:
every option it takes appears in its help text, the manual page (docs/vask.1) and the bash
completion (packaging/vask.bash-completion); every message it can print appears among the
manual page's diagnostics; and no option those three or the README's table name is one the
program refuses.

Usage: test_docs.py VASK_PROGRAM     (prints "N passed, M failed")
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def code_without_comments(path):
    """A source file's text without // comments, its adjacent string literals joined."""
    text = "\n".join(re.sub(r'^\s*//.*$|(?<=[;{}),])\s*//.*$', "", line) for line in read(path).splitlines())
    return re.sub(r'"\s*\n\s*"', "", text)


def literals(text):
    return [bytes(m, "utf-8").decode("unicode_escape") for m in re.findall(r'"((?:[^"\\]|\\.)*)"', text)]


def program_options():
    """The options the program's command line takes, each in its / form or its long form."""
    source = code_without_comments("src/cli/command_line.cpp")
    letter_function = source[source.index("std::string applyLetterOption"):]
    letter_function = letter_function[:letter_function.index("\n}\n")]
    letters = [c.lower() for c in re.findall(r"case '([A-Z])':", letter_function)]
    table = source[source.index("const LongOption longOptions[]"):]
    table = table[:table.index("};")]
    long_options = re.findall(r'\{"(--[a-z-]+)"', table)
    help_forms = re.findall(r'argument == "([^"]+)"', source[source.index("bool isHelpOption"):][:200])
    listing = "--list" if '"--list"' in code_without_comments("src/cli/run.cpp") else None
    options = ["/" + letter for letter in letters] + long_options + help_forms + ["--version", "--"]
    return options + ([listing] if listing else [])


def program_messages():
    """Every message the program can print: its own (they end in ".\\n"), the library's status
    texts that reach it, and the status line about threads."""
    messages = []
    for name in sorted(os.listdir(os.path.join(ROOT, "src/cli"))):
        if not name.endswith(".cpp"):
            continue
        source = code_without_comments("src/cli/" + name)
        if "usageText" in source:  # the help text is not a message
            start = source.index("usageText =")
            source = source[:start] + source[source.index("\";", start) + 1:]
        for text in literals(source):
            # Status lines open with their marker; the one that reports a limit is below.
            if text.endswith(".\n") and len(text.strip()) > 3 and "\xfe" not in text:
                messages.append(text.strip())
    library = code_without_comments("src/api/c_interface.cpp")
    status = library[library.index("const char* vask_status_message"):]
    status = status[:status.index("\n}\n")]
    # "Invalid settings." needs settings the program's own checks refuse first; the buffer and
    # misuse statuses come only from the library's own buffer and streaming calls, which the
    # program does not make; the last line is for a status that does not exist.
    unreachable = {"Invalid settings.", "Output buffer is too small.", "Invalid use of the library.",
                   "Unknown error."}
    messages += [text for text in literals(status) if text and text not in unreachable]
    report = code_without_comments("src/cli/report.cpp")
    messages += [text.replace("\xfe", "").strip() for text in literals(report) if "limited" in text]
    return sorted(set(messages))


def manual_text():
    """The manual page as plain text, one space between words."""
    words = []
    for line in read("docs/vask.1").splitlines():
        if line.startswith('.\\"'):
            continue
        if line.startswith("."):
            macro, _, rest = line.partition(" ")
            try:
                parts = shlex.split(rest.replace("\\", "\\\\"), posix=True)
            except ValueError:
                parts = rest.split()
            parts = [p.replace("\\\\", "\\") for p in parts]
            # Alternating-font macros join their arguments (an italic one is a placeholder, shown
            # as <name>); the others separate them.
            italic = {".BI": 1, ".RI": 1, ".IB": 0, ".IR": 0}.get(macro)
            if italic is not None:
                parts = [f"<{p}>" if i % 2 == italic else p for i, p in enumerate(parts)]
            line = "".join(parts) if macro in (".BR", ".RB", ".BI", ".IB", ".IR", ".RI") else " ".join(parts)
        words.append(line)
    text = " ".join(words)
    for escape, plain in (("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\e", "\\"), ("\\&", ""), ("\\ ", " ")):
        text = text.replace(escape, plain)
    text = re.sub(r"\\f[BIRP]", "", text)
    return re.sub(r"\s+", " ", text)


def help_text(program):
    done = subprocess.run([program, "-h"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return done.stdout + done.stderr


def completion_options():
    source = read("packaging/vask.bash-completion")
    found = re.search(r'local options="([^"]*)"', source)
    return found.group(1).split()


def mentions(text, option):
    """Whether `text` names the option: "/o" also as "/o#" or "/o8", never inside a longer word."""
    return re.search(r"(?<![\w/-])" + re.escape(option) + r"(?![a-zA-Z-])", text) is not None


def refused(program, option, folder):
    """Whether the program calls the option unknown."""
    done = subprocess.run([program, option], capture_output=True, cwd=folder, stdin=subprocess.DEVNULL, timeout=60)
    return b"Invalid option" in done.stdout + done.stderr


def named_options(help_lines, manual_source, completion):
    """The options the documents name, in the forms a user would type."""
    named = set()
    for line in help_lines.splitlines():
        named.update(re.findall(r"(?:^|, |\(also )((?:--?|/)[a-zA-Z?][a-z-]*=?)", line))
    options_section = manual_source[manual_source.index(".SH OPTIONS"):manual_source.index(".SH OUTPUT")]
    for heading in re.findall(r"^\.TP\n\.B[IR]? (.*)$", options_section, re.M):
        for part in shlex.split(heading.replace("\\", "\\\\")):
            part = part.replace("\\\\-", "-").replace("\\\\", "")
            if re.match(r"^(--?|/)[a-zA-Z?]", part):
                named.add(re.sub(r"=.*$", "=", part))
    named.update(completion)
    # The README's table of options: each cell's options as typed, a number left out.
    for row in re.findall(r"^\| (`[^|]*)\|", read("README.md"), re.M):
        for option in re.findall(r"`((?:--?|/)[a-zA-Z?][a-z-]*=?)#?`", row):
            named.add(option)
    return sorted(named)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    passed = failed = 0

    def check(label, condition):
        nonlocal passed, failed
        if condition:
            passed += 1
        else:
            failed += 1
            print("FAILED: " + label)

    manual = manual_text()
    usage = help_text(program)
    completion = completion_options()
    options = program_options()
    check("the sources name at least the options of the first release", {"/c", "/d", "/o", "/m", "--test"} <= set(options))
    for option in options:
        check(f"{option} in the help", mentions(usage, option))
        check(f"{option} in the manual page", mentions(manual, option))
        check(f"{option} in the completion", option in completion or option.replace("/", "-", 1) in completion
              or (option + "=") in completion)
    for message in program_messages():
        # A message built around a name is checked in its fixed part.
        fixed = max(re.split(r"%[a-z]+", message), key=len).strip(' "')
        check(f'message "{message}" in the manual page', fixed in manual)
    diagnostics = manual[manual.index("DIAGNOSTICS"):manual.index("ENVIRONMENT")]
    check("the manual page's diagnostics name the window setting", "Invalid window setting." in diagnostics)

    with tempfile.TemporaryDirectory() as folder:
        for option in named_options(usage, read("docs/vask.1"), completion):
            check(f"{option}, which the documents name, is taken by the program", not refused(program, option, folder))
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
