# Reads and presses the windows of the application under test through the accessibility bus
# (AT-SPI, pyatspi), as a screen reader would; used by the end-to-end scripts (see lib.sh).
#
#   atspi.py text WINDOW NAME [CONTAINS] [SECONDS]
#       prints the text of the text box NAME in the window captioned WINDOW once it contains
#       CONTAINS (at once without it); exits 1 with what it read after SECONDS (default 20)
#   atspi.py press WINDOW BUTTON [SECONDS]
#       presses the button whose name starts with BUTTON once WINDOW shows it
#   atspi.py details WINDOW [SECONDS]
#       presses a message box's "Show Details" button and prints the text it unfolds
#
# WINDOW is the exact caption; each command waits for the window until SECONDS have passed.
import sys
import time

import pyatspi


def children(acc):
    try:
        return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c is not None]
    except Exception:  # the object went away while being read
        return []


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def windows(caption):
    return [w for app in children(pyatspi.Registry.getDesktop(0)) for w in children(app)
            if w.name == caption]


def descendants(acc):
    pending = [acc]
    while pending:
        acc = pending.pop()
        yield acc
        pending += children(acc)


def text_of(acc):
    text = acc.queryText()
    return text.getText(0, text.characterCount)


def wait_for(seconds, what, find):
    """Polls find() until it returns something; fails after seconds."""
    deadline = time.time() + seconds
    while True:
        try:
            found = find()
        except Exception:  # an object went away while being read: try again
            found = None
        if found is not None:
            return found
        if time.time() > deadline:
            sys.exit("timed out after %ss waiting for %s" % (seconds, what))
        time.sleep(0.1)


def text_box(caption, name):
    for w in windows(caption):
        for acc in descendants(w):
            if acc.getRole() == pyatspi.ROLE_TEXT and acc.name == name and showing(acc):
                return acc
    return None


def button(caption, name):
    for w in windows(caption):
        for acc in descendants(w):
            if (acc.getRole() == pyatspi.ROLE_PUSH_BUTTON and acc.name.startswith(name)
                    and showing(acc)):
                return acc
    return None


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            return action.doAction(i)
    return action.doAction(0)


def main(argv):
    command, caption = argv[1], argv[2]
    if command == "text":
        name = argv[3]
        contains = argv[4] if len(argv) > 4 else ""
        seconds = float(argv[5]) if len(argv) > 5 else 20
        box = wait_for(seconds, "the text box %r in %r" % (name, caption),
                       lambda: text_box(caption, name))
        last = [""]

        def containing():
            last[0] = text_of(box)
            return last[0] if contains in last[0] else None

        deadline = time.time() + seconds
        while True:
            text = containing()
            if text is not None:
                sys.stdout.write(text)
                return 0
            if time.time() > deadline:
                sys.stdout.write(last[0])
                print("\ntimed out after %ss waiting for %r in %r" % (seconds, contains, name),
                      file=sys.stderr)
                return 1
            time.sleep(0.05)
    if command == "press":
        name = argv[3]
        seconds = float(argv[4]) if len(argv) > 4 else 20
        press(wait_for(seconds, "the button %r in %r" % (name, caption),
                       lambda: button(caption, name)))
        return 0
    if command == "details":
        seconds = float(argv[3]) if len(argv) > 3 else 20
        press(wait_for(seconds, "a Show Details button in %r" % caption,
                       lambda: button(caption, "Show Details")))

        def unfolded():
            for w in windows(caption):
                for acc in descendants(w):
                    if acc.getRole() == pyatspi.ROLE_TEXT and showing(acc):
                        return text_of(acc) or None
            return None

        sys.stdout.write(wait_for(seconds, "the details in %r" % caption, unfolded))
        return 0
    sys.exit("unknown command " + command)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
