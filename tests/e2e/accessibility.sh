#!/bin/bash
# The window as a screen reader finds it: the built quillrun on a private Xvfb and a private
# session bus with the desktop's accessibility bus, its controls read through AT-SPI (pyatspi),
# not through the toolkit. Each shown row's edit box is named by the row's label, a drop-down is
# labelled by it, a Search button reads "Search: LABEL", the rows the configuration leaves
# hidden are not there at all, and the checks' notes are a window of their own that can be read.
# Skips (77) when the accessibility bus, its Python client or dbus-run-session is missing
# (scripts/install-deps.sh test installs them).

E2E_ACCESSIBILITY=1
. "$(dirname "$0")/lib.sh"

start_xvfb
start_accessibility

# Three rows of ten, one of them a List; a List item without "=" gives the checks a warning.
cat >"$T/a11y.ini" <<'EOF'
/bin/echo;;Quillrun e2e accessibility;420;520
Search
Each row is named by its label.
1;SpaceAfterParam;Text;Name & more;x
2;SpaceAfterParam;List;Level;-1=Fast;Slow
3;;File;Input file;/etc/hostname
EOF
start_quillrun "$T/a11y.ini" "$T"
wait_window "Quillrun e2e accessibility"
sleep 1
screenshot accessibility-window

"$PYTHON" - "Quillrun e2e accessibility" >"$T/tree.txt" 2>&1 <<'EOF' || { cat "$T/tree.txt" >&2; fail "the accessibility tree"; }
import sys, time
import pyatspi

caption = sys.argv[1]
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def children(acc):
    return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c is not None]


def labelled_by(acc):
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def find_windows():
    for app in children(pyatspi.Registry.getDesktop(0)):
        windows = children(app)
        if any(w.name == caption for w in windows):
            return windows
    return None


# Registration on the bus takes a moment after the window is mapped.
deadline = time.time() + 20
windows = find_windows()
while windows is None and time.time() < deadline:
    time.sleep(0.2)
    windows = find_windows()
if windows is None:
    print("no application with a window named %r on the accessibility bus" % caption)
    sys.exit(1)

form = next(w for w in windows if w.name == caption)
controls = children(form)
for c in controls:
    print("%s %r showing=%s labelled-by=%s" % (c.getRoleName(), c.name, showing(c), labelled_by(c)))

# Hidden rows are not there: every control listed is shown.
check(all(showing(c) for c in controls), "a control that is not shown is listed")
by_role = {}
for c in controls:
    by_role.setdefault(c.getRole(), []).append(c)
labels = [c.name for c in by_role.get(pyatspi.ROLE_LABEL, [])]
check(labels == ["Name & more", "Level", "Input file", labels[-1]] and labels[-1].startswith("Website"),
      "the labels: %r" % labels)
edits = {c.name: c for c in by_role.get(pyatspi.ROLE_TEXT, [])}
for name in ("Name & more", "Input file", "Information", "Command line"):
    check(name in edits, "no text box named %r among %r" % (name, sorted(edits)))
check(labelled_by(edits.get("Input file", form)) == ["Input file"], "Input file's box is not labelled by its label")
buttons = [c.name for c in by_role.get(pyatspi.ROLE_PUSH_BUTTON, [])]
check(buttons == ["Search: Input file", "Run", "Get Command"], "the buttons: %r" % buttons)
combos = by_role.get(pyatspi.ROLE_COMBO_BOX, [])
check(len(combos) == 1 and labelled_by(combos[0]) == ["Level"],
      "the drop-down: %r" % [(c.name, labelled_by(c)) for c in combos])

# The checks' notes: a window of its own whose text a screen reader can read.
notes = [w for w in windows if "problems" in w.name]
check(len(notes) == 1, "no notes window among %r" % [w.name for w in windows])
if notes:
    texts = []
    pending = [notes[0]]
    while pending:
        acc = pending.pop()
        text = acc.queryText() if acc.getRole() == pyatspi.ROLE_TEXT else None
        if text is not None:
            texts.append(text.getText(0, -1))
        pending += children(acc)
    check(any("line 5: warning: the item 'Slow' has no '='" in t for t in texts),
          "the notes read %r" % texts)

for p in problems:
    print("PROBLEM: " + p)
sys.exit(1 if problems else 0)
EOF
screenshot accessibility-notes
check_sanitizers
echo "PASS: the shown rows are named by their labels, hidden rows are not listed, the notes can be read"
