"""Lenient readers for request arguments (the app sends numbers as it stores them)."""
import math
import os

from .errors import SidecarError


def get_float(args, name, default=0.0):
    value = args.get(name, default)
    try:
        f = float(value)
    except (TypeError, ValueError):
        return float(default)
    return f if math.isfinite(f) else float(default)


def get_int(args, name, default=0):
    try:
        return int(get_float(args, name, default))
    except (OverflowError, ValueError):
        return int(default)


def get_str(args, name, default=""):
    value = args.get(name, default)
    if value is None:
        return default
    return value if isinstance(value, str) else str(value)


def get_file(args, name="file"):
    """The path of an existing regular file, or a SidecarError."""
    path = get_str(args, name)
    if not path:
        raise SidecarError("Missing \"%s\" argument" % name)
    if not os.path.isfile(path):
        raise SidecarError("File not found: %s" % path)
    return path
