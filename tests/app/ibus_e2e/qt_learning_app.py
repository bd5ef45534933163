#!/usr/bin/python3
# The Qt 5 window of the learning end-to-end test: a multi-line text edit
# holding a line of earlier text, typed into through Qt's own IBus input
# context (which offers IBus only the caret's paragraph). Commands arrive
# one a line on standard input:
#   dump   print "edit <text>" (line breaks escaped)
#   quit
# Prints "ready" once the window is shown, "ok" after each command.
import sys

from PyQt5 import QtCore, QtWidgets

app = QtWidgets.QApplication(sys.argv)
window = QtWidgets.QWidget()
window.setWindowTitle("BrevantoQtLearning")
layout = QtWidgets.QVBoxLayout(window)
edit = QtWidgets.QPlainTextEdit()
edit.setPlainText("第一行是以前写的。\n")
edit.moveCursor(edit.textCursor().End)
layout.addWidget(edit)
window.resize(400, 300)
window.show()
window.activateWindow()
edit.setFocus()


def escaped(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def on_line():
    line = sys.stdin.readline()
    if not line:
        app.quit()
        return
    words = line.split()
    if words[:1] == ["dump"]:
        print("edit " + escaped(edit.toPlainText()))
    elif words[:1] == ["quit"]:
        app.quit()
        return
    print("ok", flush=True)


notifier = QtCore.QSocketNotifier(sys.stdin.fileno(), QtCore.QSocketNotifier.Read)
notifier.activated.connect(on_line)
QtCore.QTimer.singleShot(300, lambda: print("ready", flush=True))
sys.exit(app.exec_())
