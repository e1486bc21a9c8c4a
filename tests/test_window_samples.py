#!/usr/bin/env python3
"""Drives one window sample on an X display (ctest runs it under xvfb-run) and checks its form
and the PDF files it writes with tools nobody here wrote.

    test_window_samples.py NAME PROGRAM WORKDIR

WORKDIR is emptied and receives the sample's files and screenshots of its windows (form.png,
alert-*.png) for a person to look at. A stub xdg-open, first on PATH, records each call.
Exits with status 1 when a check fails."""

import importlib.machinery
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_driver():
    path = os.path.join(SOURCE, "tools", "drive-window-sample")
    loader = importlib.machinery.SourceFileLoader("drive_window_sample", path)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


drv = load_driver()
failures = []
started = []  # every program started, ended at exit whatever happened


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)
    return condition


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


class Session:
    """One run of a sample in workdir, with its stub xdg-open and its standard error."""

    def __init__(self, name, program, workdir):
        self.name = name
        self.workdir = workdir
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(os.path.join(workdir, "bin"))
        self.log = os.path.join(workdir, "xdg-open.log")
        stub = os.path.join(workdir, "bin", "xdg-open")
        # The size the file has when the viewer is asked to open it: complete, or not.
        with open(stub, "w") as f:
            f.write('#!/bin/sh\necho "$# $1 $(wc -c < "$1")" >> "%s"\n' % self.log)
        os.chmod(stub, 0o755)
        env = dict(os.environ, PATH=os.path.join(workdir, "bin") + os.pathsep + os.environ["PATH"])
        self.stderr_path = os.path.join(workdir, "stderr.txt")
        self.stderr = open(self.stderr_path, "w")
        self.caption, self.button, self.output = drv.SAMPLES[name]
        self.proc = drv.start(program, cwd=workdir, env=env, stderr=self.stderr)
        started.append(self.proc)
        self.window = drv.wait_window(self.caption, proc=self.proc)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def screenshot(self, name):
        # Xvfb draws asynchronously; give the last expose a moment.
        time.sleep(0.3)
        run("import", "-window", "root", self.path(name))

    def calls(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def click_button(self):
        """Clicks the form's button and waits for the viewer call that follows a written file
        or for an alert; returns the alert's window, or None."""
        before = len(self.calls())

        def outcome():
            alerts = drv.find_windows(self.name)
            if alerts:
                return ("alert", alerts[0])
            return len(self.calls()) > before and ("pdf", None)

        drv.click(self.window, *self.button)
        return drv.wait_for("a viewer call or an alert", outcome, proc=self.proc)[1]

    def expect_written(self, note):
        """Clicks and checks that the output was written once and handed, complete, to the viewer."""
        if os.path.exists(self.path(self.output)):
            os.remove(self.path(self.output))
        before = len(self.calls())
        alert = self.click_button()
        if not check(alert is None, f"{note}: an alert instead of {self.output}"):
            self.close_alert(alert)
            return None
        time.sleep(0.3)  # a second call would come now
        pdf = self.path(self.output)
        new = self.calls()[before:]
        size = os.path.getsize(pdf) if os.path.exists(pdf) else -1
        check(new == [f"1 {pdf} {size}"], f"{note}: xdg-open calls {new}, expected one for {pdf} of {size} bytes")
        out = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
        check(out.returncode == 0 and "No syntax or stream encoding errors" in out.stdout,
              f"{note}: qpdf --check: {out.stdout}{out.stderr}")
        return pdf

    def expect_alert(self, note, message):
        """Clicks, checks that an alert appears and that message went to standard error, keeps
        a screenshot and closes the alert."""
        alert = self.click_button()
        if not check(alert is not None, f"{note}: no alert"):
            return
        self.screenshot(f"alert-{note}.png")
        self.stderr.flush()
        with open(self.stderr_path) as f:
            lines = f.read().splitlines()
        check(lines and lines[-1] == message, f"{note}: message {lines[-1:]} instead of {message!r}")
        self.close_alert(alert)

    def close_alert(self, alert):
        drv.press(alert, "Escape")
        drv.wait_for("the alert to close", lambda: not drv.find_windows(self.name), proc=self.proc)
        check(drv.find_windows(self.caption) == [self.window], "the form did not stay open")

    def finish(self):
        status = drv.close(self.window, self.proc)
        check(status == 0, f"{self.name} ended with status {status}")
        self.stderr.close()


def catalog(pdf):
    objects = json.loads(run("qpdf", "--json", pdf))["qpdf"][1]
    root = objects["trailer"]["value"]["/Root"]
    return objects["obj:" + root]["value"]


def page_text(pdf, first, last):
    return run("pdftotext", "-layout", "-f", str(first), "-l", str(last), pdf, "-")


def test_geometry(s, expected):
    check(drv.geometry(s.window) == expected, f"geometry {drv.geometry(s.window)}, expected {expected}")
    s.screenshot("form.png")


def test_window_pref(program, workdir):
    s = Session("WindowPref", program, workdir)
    test_geometry(s, (384, 204, 336, 214))
    pdf = s.expect_written("both ticked")
    if pdf:
        check(catalog(pdf).get("/ViewerPreferences") == {"/HideToolbar": True, "/HideMenubar": True},
              f"viewer preferences {catalog(pdf).get('/ViewerPreferences')}")
        check(run("pdftotext", pdf, "-").strip() ==
              'Set "Viewer Preferences", for Adobe Reader compatible PDF readers only.',
              "text of the page")
    # Ticking both boxes off still sets the preferences: the catalog holds an empty dictionary.
    drv.click(s.window, 100 + 8, 67 + 11)
    drv.click(s.window, 100 + 8, 93 + 11)
    pdf = s.expect_written("none ticked")
    if pdf:
        check(catalog(pdf).get("/ViewerPreferences") == {},
              f"viewer preferences {catalog(pdf).get('/ViewerPreferences')} with both boxes off")
        with open(pdf, "rb") as f:
            check(b"/ViewerPreferences << >>" in f.read(), "an empty /ViewerPreferences dictionary")
    s.finish()


def test_append_sheets(program, workdir):
    s = Session("AppendSheets", program, workdir)
    test_geometry(s, (623, 395, 322, 201))
    # No input yet: the file-open error is shown and nothing is written.
    s.expect_alert("missing-input", 'Cannot open file "Pages.pdf". No such file or directory')
    check(not os.path.exists(s.path(s.output)), "a PDF written although the input is missing")

    subprocess.run([os.path.join(SOURCE, "tools", "make-pages-pdf"), workdir], check=True)
    pdf = s.expect_written("three pages")
    if pdf:
        info = run("pdfinfo", "-f", "1", "-l", "8", pdf)
        check("Pages:           8" in info, "8 pages")
        check(info.count("size:  595 x 842 pts (A4)") == 8, "every page A4")
        check(page_text(pdf, 1, 3) == page_text(s.path("Pages.pdf"), 1, 3), "text of pages 1 to 3")
        check(page_text(pdf, 4, 8).strip("\f\n ") == "", "pages 4 to 8 empty")
        check(catalog(pdf).get("/PageLayout") == "/OneColumn", "page layout")

    # An empty output name: EndDoc refuses it.
    drv.click(s.window, 72 + 100, 56 + 10)
    drv.press(s.window, "ctrl+a", "BackSpace")
    os.remove(pdf)
    s.expect_alert("empty-output-name", "Invalid filename.")
    check(not os.path.exists(pdf), "a PDF written under an empty name")
    s.finish()


TESTS = {"WindowPref": test_window_pref, "AppendSheets": test_append_sheets}

if __name__ == "__main__":
    name, program, workdir = sys.argv[1:4]
    try:
        TESTS[name](program, workdir)
    except drv.DriveError as e:
        check(False, str(e))
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print(f"{name}: {len(failures)} failed checks; screenshots in {workdir}")
    sys.exit(1 if failures else 0)
