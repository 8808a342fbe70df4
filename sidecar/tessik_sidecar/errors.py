"""The one exception type commands raise for failures the user should read."""

DEPS_INSTALL = "apt install python3-numpy python3-scipy python3-soundfile python3-aubio"


class SidecarError(Exception):
    """A failure reported as {"ok": false, "error": message, ...extra}."""

    def __init__(self, message, **extra):
        super().__init__(message)
        self.message = message
        self.extra = extra
