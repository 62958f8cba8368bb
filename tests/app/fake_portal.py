#!/usr/bin/python3
"""Stands in for a desktop's global shortcuts portal on the session bus, as a desktop answers:
org.freedesktop.portal.Desktop with org.freedesktop.portal.GlobalShortcuts at
/org/freedesktop/portal/desktop. Its version property, CreateSession and BindShortcuts reply
with a request object and answer later through that object's Response signal, as a portal that
asks the user does.

  fake_portal.py RECORD.json [--version N]

Every BindShortcuts call is appended to RECORD.json (a list of calls, each a list of
[id, {"description": ..., "preferred_trigger": ...}]) once answered. The test drives it through
org.sonavik.FakePortal at /org/sonavik/FakePortal: Activate(s id) emits Activated and
Deactivated for the last session created. Prints "ready" once it owns the name."""
import json
import os
import sys
import time

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.sonavik.FakePortal">
    <method name="Activate"><arg type="s" name="id" direction="in"/></method>
  </interface>
</node>"""

record_path = sys.argv[1]
version = int(sys.argv[sys.argv.index("--version") + 1]) if "--version" in sys.argv else 1
node = Gio.DBusNodeInfo.new_for_xml(XML)
calls = []
sessions = []  # object paths, newest last


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


def respond(connection, request, response, results):
    # Later, as a portal that shows a dialog first: the caller is listening by then.
    def emit():
        connection.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (response, results)))
        return False
    GLib.timeout_add(50, emit)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "CreateSession":
        options = params.unpack()[0]
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender_part(sender), options["handle_token"])
        session = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender_part(sender),
                                                                      options["session_handle_token"])
        sessions.append(session)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(connection, request, 0, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = params.unpack()
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender_part(sender), options["handle_token"])
        invocation.return_value(GLib.Variant("(o)", (request,)))
        calls.append({"session": session, "shortcuts": [[sid, props] for sid, props in shortcuts]})
        with open(record_path + ".part", "w") as out:
            json.dump(calls, out, indent=1)
        os.replace(record_path + ".part", record_path)
        bound = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                        "trigger_description": GLib.Variant("s", props.get("preferred_trigger", ""))})
                 for sid, props in shortcuts]
        respond(connection, request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})
    elif method == "Activate":
        shortcut = params.unpack()[0]
        stamp = int(time.monotonic() * 1000)
        for signal in ("Activated", "Deactivated"):
            connection.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                                   signal, GLib.Variant("(osta{sv})", (sessions[-1] if sessions else "/", shortcut,
                                                                       stamp, {})))
        invocation.return_value(None)


def on_get(connection, sender, path, interface, name):
    return GLib.Variant("u", version)


def on_bus(connection, name):
    connection.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, on_get, None)
    connection.register_object("/org/sonavik/FakePortal", node.interfaces[1], on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit("could not own %s" % name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()
