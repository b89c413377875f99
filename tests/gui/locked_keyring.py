"""A Secret Service whose one collection is locked and whose unlock prompt is never answered, as a
keyring waiting for a person who does not come: it holds Tev's sign-in item, locked; an unlock
opens a prompt that never completes unless it is dismissed. It serves the session bus it is
started on and prints one line to stdout for each step a client takes: "ready", "unlock",
"prompt", "dismissed"."""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"

ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"
SIGN_IN = LOGIN + "/1"
PROMPT_PATH = ROOT + "/prompt/1"
SESSION = ROOT + "/session/1"


def say(step):
    print(step, flush=True)


class Exported(dbus.service.Object):
    """An object with read-only properties of one interface."""

    interface = ""

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == self.interface else {}


class Service(Exported):
    interface = SERVICE

    def properties(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException(
                "only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = attributes.get("account") == "refresh_token"
        locked = [dbus.ObjectPath(SIGN_IN)] if found else []
        return dbus.Array([], signature="o"), dbus.Array(locked, signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, _objects):
        say("unlock")
        return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, _name):
        return dbus.ObjectPath(LOGIN)


class Collection(Exported):
    interface = COLLECTION

    def properties(self):
        return {"Items": dbus.Array([dbus.ObjectPath(SIGN_IN)], signature="o"),
                "Label": "Login", "Locked": True, "Created": dbus.UInt64(0),
                "Modified": dbus.UInt64(0)}


class Item(Exported):
    interface = ITEM

    def properties(self):
        return {"Locked": True, "Label": "Tev sign-in",
                "Attributes": dbus.Dictionary({"service": "ai.tevlumen.desktop",
                                               "account": "refresh_token",
                                               "xdg:schema": "ai.tevlumen.desktop.Password"},
                                              signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}


class Prompt(Exported):
    interface = PROMPT

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, _window_id):
        say("prompt")  # and never completes: nobody types the password

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        say("dismissed")
        self.Completed(True, dbus.String("", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    objects = [Service(bus, ROOT), Collection(bus, LOGIN), Item(bus, SIGN_IN),
               Prompt(bus, PROMPT_PATH)]
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    say("ready")
    GLib.MainLoop().run()
    del objects, name


if __name__ == "__main__":
    sys.exit(main())
