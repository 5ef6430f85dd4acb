#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the buses of every audio processor class of one Linux VST3 bundle as JSON.

A third, minimal reader of the VST 3 interfaces, called through ctypes: neither JUCE nor Ardour logs a
bus's flags, and the suite needs them to tell which buses are active by default. It loads the module,
creates each "Audio Module Class" as an IComponent, initialises it without a host context and asks
for every bus. Run it in its own process: the plug-in's code runs in it.
"""

import ctypes
import json
import os
import pathlib
import sys

# IComponent's interface id, in the byte order of Linux builds (not COM-compatible).
ICOMPONENT_IID = bytes.fromhex ("E831FF31F2D54301928EBBEE25697802")
AUDIO_MODULE_CLASS = b"Audio Module Class"

class PClassInfo (ctypes.Structure):
    _fields_ = [("cid", ctypes.c_ubyte * 16), ("cardinality", ctypes.c_int32),
                ("category", ctypes.c_char * 32), ("name", ctypes.c_char * 64)]

class BusInfo (ctypes.Structure):
    _fields_ = [("mediaType", ctypes.c_int32), ("direction", ctypes.c_int32),
                ("channelCount", ctypes.c_int32), ("name", ctypes.c_uint16 * 128),
                ("busType", ctypes.c_int32), ("flags", ctypes.c_uint32)]

def method (obj, slot, restype, *argtypes):
    """The function in vtable slot `slot` of the interface pointer `obj`, bound to it."""
    vtable = ctypes.cast (ctypes.c_void_p.from_address (obj).value, ctypes.POINTER (ctypes.c_void_p))
    function = ctypes.CFUNCTYPE (restype, ctypes.c_void_p, *argtypes) (vtable[slot])
    return lambda *args: function (obj, *args)

# Vtable slots: FUnknown 0-2; IPluginFactory 3 getFactoryInfo, 4 countClasses, 5 getClassInfo,
# 6 createInstance; IPluginBase 3 initialize, 4 terminate; IComponent 7 getBusCount, 8 getBusInfo.
def buses_of (component):
    buses = []
    for media in (0, 1):            # kAudio, kEvent
        for direction in (0, 1):    # kInput, kOutput
            for index in range (method (component, 7, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32) (media, direction)):
                info = BusInfo()
                method (component, 8, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                        ctypes.c_void_p) (media, direction, index, ctypes.byref (info))
                buses.append ({"media": ("audio", "event")[media], "direction": ("in", "out")[direction],
                               "index": index, "channels": info.channelCount,
                               "main": info.busType == 0, "defaultActive": bool (info.flags & 1)})
    return buses

def main (bundle):
    bundle = pathlib.Path (bundle)
    library = ctypes.CDLL (str (bundle / "Contents" / (os.uname().machine + "-linux") / (bundle.stem + ".so")),
                           mode=os.RTLD_NOW)
    entry = getattr (library, "ModuleEntry", None)
    if entry is not None:
        entry.argtypes, entry.restype = [ctypes.c_void_p], ctypes.c_bool
        if not entry (library._handle):
            sys.exit ("ModuleEntry failed")

    library.GetPluginFactory.restype = ctypes.c_void_p
    factory = library.GetPluginFactory()
    classes = []

    for index in range (method (factory, 4, ctypes.c_int32) ()):
        info = PClassInfo()
        method (factory, 5, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p) (index, ctypes.byref (info))
        if info.category != AUDIO_MODULE_CLASS:
            continue
        component = ctypes.c_void_p()
        cid = bytes (info.cid)
        if method (factory, 6, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p) (
                cid, ICOMPONENT_IID, ctypes.byref (component)) != 0 or not component.value:
            sys.exit ("cannot create class " + cid.hex())
        if method (component.value, 3, ctypes.c_int32, ctypes.c_void_p) (None) != 0:
            sys.exit ("cannot initialise class " + cid.hex())
        classes.append ({"cid": cid.hex().upper(), "buses": buses_of (component.value)})
        method (component.value, 4, ctypes.c_int32) ()
        method (component.value, 2, ctypes.c_uint32) ()

    print (json.dumps (classes))
    sys.stdout.flush()
    exit_function = getattr (library, "ModuleExit", None)
    if exit_function is not None:
        exit_function.restype = ctypes.c_bool
        exit_function()

if __name__ == "__main__":
    main (sys.argv[1])
