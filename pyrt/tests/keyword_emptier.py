"""For the tests of the modules built on pyrt: an argument whose conversion empties the
dict of keyword arguments it came in, as a later argument's __int__ may, since f(**d)
hands a method the caller's own dict."""


def fresh_bytes(n):
    """n bytes in a str made at run time, so that nothing but its holders keeps it (a
    literal would live on in its code object). Above 512 bytes the host takes its
    memory from malloc, where a sanitizer watches it."""
    return ''.join(chr(ord('a') + i % 26) for i in range(n))


class Emptier(object):
    """An integer argument whose conversion empties kwargs, then makes strings of the
    sizes it dropped: they take the memory of any that nothing else held, so a call
    still reading one reads their bytes instead."""

    def __init__(self, kwargs, value):
        self.kwargs, self.value = kwargs, value
        self.litter = []

    def __int__(self):
        # Not a list comprehension: its variable would keep the last value alive.
        sizes = list(len(v) for v in self.kwargs.values() if isinstance(v, str))
        self.kwargs.clear()
        self.litter.extend('\xee' * n for n in sizes)
        return self.value


def call_emptying(method, kwargs, name, value):
    """method(**kwargs), kwargs[name] being an Emptier of kwargs that converts to value."""
    emptier = Emptier(kwargs, value)
    kwargs[name] = emptier
    return method(**kwargs)
