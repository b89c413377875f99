"""A D-Bus bus of a test's own: the configuration a dbus-daemon runs it with."""

import os

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:dir={folder}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def bus_config(folder, kind):
    """Writes the configuration of a bus of the given type ("session" or "system") that anyone may
    use, listening in the folder; answers the file's path, for dbus-daemon's --config-file."""
    path = os.path.join(folder, f"{kind}.conf")
    with open(path, "w") as f:
        f.write(CONFIG.format(kind=kind, folder=folder))
    return path
