"""What every command shares: the error it reports, and the module vornet,
imported on first use so that parsing the arguments does not load the
extension."""


class CliError(Exception):
    """A problem reported as one line; `code` is the exit status: 2 for the
    user's input, 1 for what the system refused."""

    def __init__(self, message, code=2):
        super().__init__(message)
        self.code = code


def _vornet():
    import vornet

    return vornet
