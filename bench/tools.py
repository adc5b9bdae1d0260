"""The compressors the benchmark compares and the exact command lines it gives them.

Every tool is started without a shell, so the process that is timed and whose peak memory is
read is the compressor itself. Peers write to standard output and the caller opens the
destination for them; Vask writes its destination itself and prints its report to standard
output, which the caller throws away. Sources are passed after `--`, so an absolute path is
never taken for a Vask option. gzip is told not to store the name and time, which would make its
size depend on what the file is called.
"""

import re
import subprocess
from dataclasses import dataclass, field


@dataclass
class Tool:
    key: str                 # short name used in the JSON files and on the command line
    label: str               # the settings as a reader would type them
    program: str             # the executable, looked up in PATH unless absolute
    compress_args: list      # options that compress a source to standard output
    decompress_args: list    # options that restore a compressed source to standard output
    writes_stdout: bool = True
    extra_options: list = field(default_factory=list)

    def compress(self, source, destination):
        """Returns (argv, file that receives standard output or None)."""
        if self.writes_stdout:
            return [self.program, *self.compress_args, "--", source], destination
        return [self.program, *self.compress_args, *self.extra_options, "--", source, destination], None

    def decompress(self, compressed, restored):
        if self.writes_stdout:
            return [self.program, *self.decompress_args, "--", compressed], restored
        return [self.program, *self.decompress_args, "--", compressed, restored], None

    def version(self):
        """One short version string, read from the tool itself."""
        for flag in ("--version", "-V", "--help"):
            try:
                done = subprocess.run([self.program, flag], capture_output=True, text=True, timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                continue
            text = done.stdout + done.stderr
            if self.key == "vask":
                found = re.search(r"Revision\s+(\S+)", text)
            else:
                found = re.search(r"v?(\d+\.\d+(?:\.\d+)?)", text)
            if found:
                return found.group(1)
        return "unknown"


def vask_tool(program, options):
    return Tool("vask", "vask" + "".join(" " + o for o in options), program,
                ["/q"], ["/q", "/d"], writes_stdout=False, extra_options=list(options))


PEERS = [
    Tool("gzip", "gzip -9", "gzip", ["-9", "-n", "-c"], ["-d", "-c"]),
    Tool("bzip2", "bzip2 -9", "bzip2", ["-9", "-c"], ["-d", "-c"]),
    Tool("xz", "xz -9 -T1", "xz", ["-9", "-T1", "-c"], ["-d", "-T1", "-c"]),
    Tool("zstd", "zstd -19 -T1", "zstd", ["-19", "-T1", "-q", "-c"], ["-d", "-q", "-c"]),
    Tool("brotli", "brotli -q 11", "brotli", ["-q", "11", "-c"], ["-d", "-c"]),
]

ALL_KEYS = ["vask"] + [peer.key for peer in PEERS]


def select(keys, vask_program, vask_options):
    """The tools named in KEYS (a list of keys), Vask first when it is named."""
    unknown = [k for k in keys if k not in ALL_KEYS]
    if unknown:
        raise SystemExit(f"bench: unknown tool {', '.join(unknown)}; known: {', '.join(ALL_KEYS)}")
    chosen = []
    if "vask" in keys:
        chosen.append(vask_tool(vask_program, vask_options))
    chosen += [peer for peer in PEERS if peer.key in keys]
    return chosen
