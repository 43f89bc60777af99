#!/usr/bin/python3
# A GTK window with one text entry that receives pastes in the desktop tests. It takes its
# WM_CLASS (on Wayland its app id, the instance) from the arguments, prints "window:" and its X
# window id once shown (on X11), "ready" once it has the focus, then "text:" and the entry's text
# after every change.
#   paste_target.py INSTANCE CLASS
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

GLib.set_prgname(sys.argv[1])
Gdk.set_program_class(sys.argv[2])

window = Gtk.Window(title="paste target " + sys.argv[2])
window.set_default_size(420, 80)
entry = Gtk.Entry()
window.add(entry)


def report(line):
    print(line, flush=True)


def on_focus(widget, event):
    report("ready")
    return False


entry.connect("changed", lambda e: report("text:" + e.get_text()))
window.connect("focus-in-event", on_focus)
window.connect("destroy", Gtk.main_quit)
window.show_all()
if isinstance(window.get_window(), GdkX11.X11Window):
    report("window:%d" % window.get_window().get_xid())
Gtk.main()
