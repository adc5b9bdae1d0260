# Shared fixtures: sample data, the vask program the tests compare against (VASK_PROGRAM, set by
# the build's test run), and a runner for it.
import os
import random
import subprocess

import pytest


def text_like(size, seed):
    """Words from a small vocabulary in lines: data the model shrinks well."""
    rng = random.Random(seed)
    words = ["block", "frame", "model", "context", "order", "arena", "coder", "escape", "symbol",
             "stream", "vask", "cluster", "worker", "checksum", "the", "of", "and", "a"]
    out = bytearray()
    while len(out) < size:
        out += (" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\n").encode()
    return bytes(out[:size])


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def code_like(size, seed):
    """x86-ish machine code: calls to a few targets between runs of one-byte instructions, so that
    the version 3 writer (`vask /p`) takes a block of it for code and filters it."""
    rng = random.Random(seed)
    code = bytearray()
    while len(code) < size:
        code += b"\xe8" + (rng.randrange(8) * 0x1000 - len(code) - 5).to_bytes(4, "little", signed=True)
        code += bytes(0x50 + rng.randrange(16) for _ in range(rng.randrange(24)))
    return bytes(code)


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("VASK_PROGRAM")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("VASK_PROGRAM does not name the vask program")
    return path


@pytest.fixture(scope="session")
def run_program(program):
    def run(*arguments, cwd):
        subprocess.run([program, "/q", *arguments], cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return run
