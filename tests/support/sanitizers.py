"""Whether the suite runs under AddressSanitizer (scripts/sanitize.sh preloads
its runtime). There, an allocation too large to satisfy aborts the process
instead of throwing std::bad_alloc, and freed memory stays resident in the
quarantine, so the tests of those two behaviours are skipped."""

import os

import pytest

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

skip_under_asan = pytest.mark.skipif(
    UNDER_ASAN, reason="ASan aborts on allocations it cannot satisfy and keeps freed memory")
