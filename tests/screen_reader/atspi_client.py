"""A screen reader's view of the program under test, through the real AT-SPI bus.

Run with Debian's /usr/bin/python3, which has pyatspi. With --wait-frame TITLE it waits until
a frame of that name is on the bus and exits 0 (1 after 20 s). With --wait-event TYPE TEXT it
listens for events of TYPE, prints {"listening": true} once its listener is in place, then
waits as the wait command below does and prints that command's answer; it listens on until it
is ended. Otherwise it reads one command a line on standard input and answers each with one
JSON line on standard output:

  ready                    once the accessibility bus answers and the listeners are in place
  objects                  the showing objects of every application, tables not entered
  table ROWS               the first table: name, role, description, size, the cell names of
                           its first ROWS rows
  events                   the events recorded since the last "events", then forgets them
  wait TYPE [TEXT]         waits for an event whose type starts with TYPE and, when given, whose
                           text (the new name or description) holds TEXT; recorded events count
  press NAME               the default action of the push button NAME
"""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LISTENED = (
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:children-changed",
    "object:state-changed:focused",
)
TIMEOUT_S = 20

recorded = []
waiting = None  # (type, text, deadline) of the "wait" under way


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def role(obj):
    try:
        # at-spi2-core 2.56 (Debian 13) names the push button role "button"; the tests use the
        # name that the one before gives.
        if obj.get_role() == Atspi.Role.PUSH_BUTTON:
            return "push button"
        return obj.get_role_name()
    except GLib.Error:
        return "gone"


def text_of(obj, kind):
    try:
        obj.clear_cache()
        return (obj.get_description() if kind == "description" else obj.get_name()) or ""
    except GLib.Error:
        return ""


def cell_place(obj):
    """Row and column of a table cell, or None."""
    try:
        parent = obj.get_parent()
        if parent is None or parent.get_role() != Atspi.Role.TABLE:
            return None
        index = obj.get_index_in_parent()
        return [parent.get_row_at_index(index), parent.get_column_at_index(index)]
    except GLib.Error:
        return None


def on_event(event):
    # Qt sends the object itself as the event's data, so the new text is read from it.
    entry = {"type": event.type, "role": role(event.source), "detail1": event.detail1,
             "name": text_of(event.source, "name")}
    entry["text"] = (text_of(event.source, "description")
                     if event.type.endswith("accessible-description") else entry["name"])
    if entry["role"] == "table cell":
        entry["cell"] = cell_place(event.source)
    recorded.append(entry)
    check_waiting()


def matches(entry, kind, text):
    return entry["type"].startswith(kind) and (not text or text in entry["text"])


def check_waiting():
    global waiting
    if waiting is None:
        return
    kind, text, deadline = waiting
    found = next((e for e in recorded if matches(e, kind, text)), None)
    if found is not None or time.monotonic() > deadline:
        waiting = None
        answer({"ok": found is not None, "event": found, "seen": recorded[-20:]})


def applications():
    desktop = Atspi.get_desktop(0)
    return [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]


def showing(obj):
    states = obj.get_state_set()
    return states.contains(Atspi.StateType.SHOWING)


def walk(obj, out):
    try:
        if not showing(obj):
            return
        out.append({"role": role(obj), "name": text_of(obj, "name"),
                    "description": text_of(obj, "description")})
        if obj.get_role() == Atspi.Role.TABLE:
            return
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            if child is not None:
                walk(child, out)
    except GLib.Error:
        pass


def find(obj, wanted):
    try:
        if wanted(obj) and showing(obj):
            return obj
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            found = find(child, wanted) if child is not None else None
            if found is not None:
                return found
    except GLib.Error:
        pass
    return None


def find_anywhere(wanted):
    for app in applications():
        found = find(app, wanted) if app is not None else None
        if found is not None:
            return found
    return None


def command_objects():
    out = []
    for app in applications():
        if app is None:
            continue
        for i in range(app.get_child_count()):
            walk(app.get_child_at_index(i), out)
    answer(out)


def command_table(rows):
    table = find_anywhere(lambda o: o.get_role() == Atspi.Role.TABLE)
    if table is None:
        answer(None)
        return
    count = table.get_n_rows()
    columns = table.get_n_columns()
    cells = [[text_of(table.get_accessible_at(r, c), "name") for c in range(columns)]
             for r in range(min(rows, count))]
    answer({"name": text_of(table, "name"), "role": role(table),
            "description": text_of(table, "description"), "rows": count,
            "columns": columns, "cells": cells})


def command_press(name):
    button = find_anywhere(
        lambda o: o.get_role() == Atspi.Role.PUSH_BUTTON and text_of(o, "name") == name)
    if button is None:
        answer({"ok": False})
        return
    button.do_action(0)
    answer({"ok": True})


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Atspi.event_quit()
        return False
    try:
        run(line.rstrip("\n"))
    except Exception as error:  # answered, so that the test reports it instead of waiting
        answer({"error": str(error)})
    return True


def run(line):
    global waiting, recorded
    words = line.split(" ", 2)
    verb = words[0]
    if verb == "ready":
        answer({"ok": True})
    elif verb == "objects":
        command_objects()
    elif verb == "table":
        command_table(int(words[1]))
    elif verb == "events":
        answer(recorded)
        recorded = []
    elif verb == "wait":
        waiting = (words[1], words[2] if len(words) > 2 else "", time.monotonic() + TIMEOUT_S)
        check_waiting()
    elif verb == "press":
        command_press(line[len("press "):])
    else:
        answer({"error": "unknown command " + verb})


def on_tick():
    check_waiting()
    return True


def wait_for_frame(title):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        if find_anywhere(lambda o: o.get_role() == Atspi.Role.FRAME
                         and text_of(o, "name") == title) is not None:
            return 0
        time.sleep(0.05)
    return 1


def listen(kinds):
    listener = Atspi.EventListener.new(on_event)
    for kind in kinds:
        listener.register(kind)
    return listener


def wait_for_event(kind, text):
    global waiting
    listener = listen([kind])  # noqa: F841 (kept while the loop runs)
    waiting = (kind, text, time.monotonic() + TIMEOUT_S)
    answer({"listening": True})
    GLib.timeout_add(100, on_tick)
    Atspi.event_main()
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--wait-frame":
        return wait_for_frame(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "--wait-event":
        return wait_for_event(sys.argv[2], sys.argv[3])
    listener = listen(LISTENED)  # noqa: F841 (kept while the loop runs)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    GLib.timeout_add(100, on_tick)
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
