#!/usr/bin/python3
"""Stands in for a desktop's notification area on a bare X display: owns the system tray
selection of screen 0 until killed, so programs see a tray they can put an icon into. Docking
requests are left unanswered. Prints "ready" once it holds the selection."""
import ctypes
import signal
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
selection = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
x11.XSetSelectionOwner(display, selection, window, 0)
x11.XFlush(display)
if x11.XGetSelectionOwner(display, selection) != window:
    sys.exit("could not take the tray selection")
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *args: sys.exit(0))
while True:
    time.sleep(3600)
