"""scripts/debian_packages.sh: apt-get waits for another package manager's lock
instead of failing, and still fails at once for any other refusal. apt-get and
sleep are stand-ins on PATH; nothing is installed."""

import os
import stat
import subprocess

import pytest
from support import ROOT

LOCKED = "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)"


def stand_in(folder, name, body):
    path = folder / name
    path.write_text("#!/bin/bash\n" + body)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.mark.parametrize("refusals, error, code, sleeps", [
    (0, LOCKED, 0, 0),
    (2, LOCKED, 0, 2),
    (1, "E: Unable to locate package no-such-package", 1, 0),
])
def test_apt_get_waits_for_the_lock(tmp_path, refusals, error, code, sleeps):
    calls = tmp_path / "calls"
    stand_in(tmp_path, "apt-get", f"""
n=$(cat {calls} 2>/dev/null | grep -c apt-get)
echo "apt-get $*" >> {calls}
[ "$n" -ge {refusals} ] || {{ echo "{error}" >&2; exit 100; }}
""")
    stand_in(tmp_path, "sleep", f'echo "sleep $*" >> {calls}\n')
    stand_in(tmp_path, "sudo", '"$@"\n')
    env = dict(os.environ, PATH=f"{tmp_path}:{os.environ['PATH']}")
    r = subprocess.run(["bash", "-c", "source scripts/debian_packages.sh && "
                        "install_debian_packages no-such-package"],
                       cwd=ROOT, env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == (0 if code == 0 else 1), r.stderr
    lines = calls.read_text().splitlines()
    assert sum(line.startswith("sleep") for line in lines) == sleeps
    assert all("-o DPkg::Lock::Timeout=600" in line for line in lines if "apt-get" in line)
    if code == 0:
        assert lines[-1].startswith("apt-get -o DPkg::Lock::Timeout=600 install -y -qq no-such-package")
    else:
        assert error in r.stderr and len(lines) == 1
