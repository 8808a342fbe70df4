"""The time a request may take.

The app kills a sidecar that runs past its command's time limit and passes that
limit in TESSIK_TIME_LIMIT_SEC. Everything slow inside a command (decoders,
network reads, a learned separator) takes its own limit from what is left, so
the sidecar always answers before the app gives up: a slow learned separator
falls back to the signal-processing split instead of costing the whole request.
"""
import os
import signal
import time

from .errors import SidecarError

LIMIT_ENV = "TESSIK_TIME_LIMIT_SEC"

# What the app allows each command when it does not say (seconds).
DEFAULT_LIMITS = {"separate": 900.0, "plan": 300.0, "suggest_moves": 300.0,
                  "transcribe": 300.0, "extract_melody": 300.0}
DEFAULT_LIMIT = 120.0

# The reply must be written before the app's limit: the watchdog fires this
# much earlier (a share of the limit, at most MAX_MARGIN_SEC).
MARGIN_SHARE = 0.1
MAX_MARGIN_SEC = 20.0
MIN_MARGIN_SEC = 1.0


class TimeLimitExceeded(SidecarError):
    pass


_started = time.monotonic()
_limit = DEFAULT_LIMIT


def limit_for(cmd, environ=None):
    environ = os.environ if environ is None else environ
    try:
        value = float(environ.get(LIMIT_ENV, ""))
        if value > 0 and value == value and value != float("inf"):
            return value
    except ValueError:
        pass
    return DEFAULT_LIMITS.get(cmd, DEFAULT_LIMIT)


def margin(limit):
    return max(MIN_MARGIN_SEC, min(MAX_MARGIN_SEC, limit * MARGIN_SHARE))


def start(cmd, environ=None):
    """Starts the clock for this request; returns the seconds it may use."""
    global _started, _limit
    _started = time.monotonic()
    _limit = limit_for(cmd, environ)
    return usable()


def usable():
    """Seconds from the start of the request until the reply must be written."""
    return max(0.0, _limit - margin(_limit))


def remaining():
    """Seconds left of the usable time (never negative)."""
    return max(0.0, usable() - (time.monotonic() - _started))


def timeout(at_most=None, at_least=1.0):
    """A time limit for one slow step: what is left, capped at at_most."""
    left = remaining()
    if at_most is not None:
        left = min(left, at_most)
    return max(at_least, left)


def install_watchdog(cmd):
    """Ends the command with a clear error once its usable time is over, and
    turns the app's termination request into a normal exit, so cleanup code
    (temporary files, child processes) still runs."""
    def on_alarm(signum, frame):
        raise TimeLimitExceeded("%s took longer than %d s" % (cmd, int(round(usable()))))

    def on_term(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_term)
    seconds = usable()
    if seconds > 0 and hasattr(signal, "setitimer"):
        signal.signal(signal.SIGALRM, on_alarm)
        signal.setitimer(signal.ITIMER_REAL, seconds)


def cancel_watchdog():
    if hasattr(signal, "setitimer"):
        signal.setitimer(signal.ITIMER_REAL, 0)
