"""The progress bar a long command draws on standard error, which leaves
standard output to results."""

import sys
import time


class Progress:
    """A one-line progress bar on standard error with rate and time left."""

    def __init__(self, total, what):
        self.total, self.what, self.start = total, what, time.monotonic()
        self.tty = sys.stderr is not None and sys.stderr.isatty()
        self.last = 0.0

    def update(self, done):
        now = time.monotonic()
        if sys.stderr is None or done < self.total and now - self.last < (0.2 if self.tty else 5.0):
            return
        self.last = now
        elapsed = max(now - self.start, 1e-9)
        rate = done / elapsed
        left = (self.total - done) / rate if rate > 0 else 0.0
        width = 30
        filled = int(width * done / self.total) if self.total else width
        bar = "#" * filled + "-" * (width - filled)
        line = (f"[{bar}] {done:,}/{self.total:,} {self.what} "
                f"{rate:,.0f}/s, {int(left) // 60}:{int(left) % 60:02d} left")
        sys.stderr.write(("\r" if self.tty else "") + line + ("" if self.tty else "\n"))
        sys.stderr.flush()

    def close(self):
        if self.tty:
            sys.stderr.write("\n")
