"""What the test peers saw, one JSON object a line, for the tests to read."""
import json

import dbus


def plain(value):
    """D-Bus values as JSON ones; byte arrays become lists of numbers."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, int)):
        return int(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, str):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return str(value)


class PeerLog:
    def __init__(self, path):
        self.path = path

    def record(self, **entry):
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(plain(entry), ensure_ascii=False) + "\n")
