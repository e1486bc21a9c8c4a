#!/usr/bin/env python3
"""Drives one window sample on an X display (its own Xvfb when PAGORA_XVFB names one, as ctest does) and checks its form
and the PDF files it writes with tools nobody here wrote.

    test_window_samples.py NAME PROGRAM WORKDIR

WORKDIR is emptied and receives the sample's files and screenshots of its windows (form.png,
alert-*.png) for a person to look at. A stub xdg-open, first on PATH, records each call.
Exits with status 1 when a check fails."""

import ctypes
import importlib.machinery
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_driver():
    path = os.path.join(SOURCE, "tools", "drive-window-sample")
    loader = importlib.machinery.SourceFileLoader("drive_window_sample", path)
    module_spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(module_spec)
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

    def click_button(self, keys=()):
        """Clicks the form's button (or types keys that press it) and waits for the viewer call that follows a written file
        or for an alert; returns the alert's window, or None."""
        before = len(self.calls())

        def outcome():
            alerts = drv.find_windows(self.name)
            if alerts:
                return ("alert", alerts[0])
            return len(self.calls()) > before and ("pdf", None)

        if keys:
            drv.press(self.window, *keys)
        else:
            drv.click(self.window, *self.button)
        return drv.wait_for("a viewer call or an alert", outcome, proc=self.proc)[1]

    def expect_written(self, note, keys=()):
        """Clicks and checks that the output was written once and handed, complete, to the viewer."""
        if os.path.exists(self.path(self.output)):
            os.remove(self.path(self.output))
        before = len(self.calls())
        alert = self.click_button(keys)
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
    # The keyboard goes round the tab order from the clicked button: the two boxes, the button.
    pdf = s.expect_written("none ticked", ["Tab", "space", "Tab", "space", "Tab", "space"])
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

    # An empty output name: EndDoc refuses it. From the clicked button the tab order leads
    # through the input name to the output name.
    drv.press(s.window, "Tab", "Tab", "ctrl+a", "BackSpace")
    os.remove(pdf)
    s.expect_alert("empty-output-name", "Invalid filename.")
    check(not os.path.exists(pdf), "a PDF written under an empty name")
    s.finish()

ADDRESSES = ["https://www.example.com/", "https://www.example.com/pdf-software/pagora-component",
             "https://www.example.com/purchase/pagora-component", "https://www.example.com/contact"]
PREFIXES = ["Company site: ", "Product page: ", "Purchase link: ", "Contact form: "]


def links(pdf):
    """(Rect, URI) of each link annotation of page 1, in the order of its /Annots."""
    doc = json.loads(run("qpdf", "--json", pdf))
    objects = doc["qpdf"][1]
    value = lambda ref: objects["obj:" + ref]["value"] if isinstance(ref, str) else ref
    page = value(doc["pages"][0]["object"])
    result = []
    for ref in value(page.get("/Annots", [])):
        annot = value(ref)
        if annot.get("/Subtype") == "/Link":
            uri = value(annot["/A"])["/URI"]
            result.append(([float(v) for v in annot["/Rect"]], uri[2:] if uri.startswith("u:") else uri))
    return result


def text_lines(pdf):
    """Per line of page 1: (words, xMin of the first word, xMax of the last) from pdftotext
    -bbox, and the baseline of each line from mutool trace, all in PDF units."""
    import re
    words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>',
                       run("pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"))
    lines = {}
    for x0, y0, x1, word in words:
        lines.setdefault(round(float(y0)), []).append((float(x0), float(x1), word))
    baselines = sorted({float(y) for y in re.findall(r'<g [^>]*y="([\d.]+)"', run("mutool", "trace", pdf))},
                       reverse=True)
    return [(" ".join(w for _, _, w in ws), ws[0][0], ws[-1][1]) for _, ws in sorted(lines.items())], baselines


def ink_colours(png, rects, page_height):
    """For each rectangle (PDF units, 150 dpi rendering), how many of its inked pixels are
    blue, red and other."""
    scale = 150 / 72
    result = []
    for x1, y1, x2, y2 in rects:
        left, top = int(x1 * scale), int((page_height - max(y1, y2)) * scale)
        width, height = int((x2 - x1) * scale), int(abs(y1 - y2) * scale)
        counts = {"blue": 0, "red": 0, "other": 0}
        for line in run("convert", png, "-crop", f"{width}x{height}+{left}+{top}", "-depth", "8", "txt:-").splitlines()[1:]:
            r, g, b = (int(v) for v in line.split("(", 1)[1].split(")", 1)[0].split(",")[:3])
            if min(r, g, b) > 160:
                continue  # paper
            counts["blue" if b > r + 80 and b > g + 80 else "red" if r > b + 80 and r > g + 80 else "other"] += 1
        result.append(counts)
    return result


def test_hyperlinks(program, workdir):
    s = Session("Hyperlinks", program, workdir)
    test_geometry(s, (374, 263, 456, 243))
    pdf = s.expect_written("as shipped")
    if pdf:
        found = links(pdf)
        check([uri for _, uri in found] == ADDRESSES, f"link addresses {found}")
        check([line.split(None, 2)[2] for line in run("pdfinfo", "-url", pdf).splitlines()[1:]] == ADDRESSES, "pdfinfo -url lists the four addresses")
        lines, baselines = text_lines(pdf)
        check([text for text, _, _ in lines] == ["Clickable links:"] + [p + a for p, a in zip(PREFIXES, ADDRESSES)],
              f"printed lines {lines}")
        # Each link covers its line: from its left end to its right end, from the top of the
        # text (the y the line was placed at) down to its baseline.
        for i, ((rect, _), (text, x0, x1)) in enumerate(zip(found, lines[1:])):
            top = 842 - (60 + 20 * i)
            check(abs(rect[0] - x0) <= 1 and abs(rect[2] - x1) <= 1, f"link {i + 1} spans x {rect}, text {x0}..{x1}")
            check(abs(rect[1] - top) <= 0.01 and abs(rect[3] - baselines[i + 1]) <= 0.01,
                  f"link {i + 1} spans y {rect}, text from {top} to its baseline {baselines[i + 1]}")
        run("pdftoppm", "-png", "-r", "150", "-f", "1", "-l", "1", "-singlefile", pdf, s.path("page"))
        inks = ink_colours(s.path("page.png"), [rect for rect, _ in found], 842)
        for i, (ink, colour) in enumerate(zip(inks, ["blue", "blue", "red", "blue"])):
            check(ink[colour] > 100 and ink[colour] > 10 * (sum(ink.values()) - ink[colour]),
                  f"line {i + 1} should be {colour}: {ink}")

    # An edited product address, with a character outside ASCII, reaches the second link and
    # its line as the same 8-bit text. Typing into the read-only home address changes nothing.
    edited = "https://www.example.com/caf\u00e9"
    # From the clicked button the tab order leads through the home and order addresses to
    # the product address.
    drv.press(s.window, "Tab", "Tab", "Tab", "ctrl+a", "BackSpace")
    drv.xdotool("type", "--clearmodifiers", edited)
    drv.click(s.window, 104 + 100, 42 + 10)
    drv.press(s.window, "ctrl+a", "BackSpace", "x")
    pdf = s.expect_written("edited")
    if pdf:
        check([uri for _, uri in links(pdf)] == [ADDRESSES[0], edited] + ADDRESSES[2:], f"links {links(pdf)}")
        check(text_lines(pdf)[0][2][0] == "Product page: " + edited, f"line 2 {text_lines(pdf)[0][2]}")
        with open(pdf, "rb") as f:
            data = f.read()
        check(data.count(b"caf\xe9)") == 2 and b"\xc3" not in data, "the edited text written in code page 1252")

    # An emptied one still prints the prefix and still makes a link, with an empty address.
    drv.click(s.window, 104 + 100, 74 + 10)
    drv.press(s.window, "ctrl+a", "BackSpace")
    pdf = s.expect_written("emptied")
    if pdf:
        found = links(pdf)
        check([uri for _, uri in found] == [ADDRESSES[0], ""] + ADDRESSES[2:], f"links {found}")
        check(text_lines(pdf)[0][2][0] == "Product page:", f"line 2 {text_lines(pdf)[0][2]}")
        with open(pdf, "rb") as f:
            check(b"(Product page: ) Tj" in f.read(), "the prefix with its blank")
    s.finish()


TESTS = {"WindowPref": test_window_pref, "Hyperlinks": test_hyperlinks, "AppendSheets": test_append_sheets}

# The outside tools each test runs, beside the screen server, xdotool, ImageMagick's import (the
# screenshots) and qpdf, which all of them run.
TOOLS = {"WindowPref": ["pdftotext"], "Hyperlinks": ["pdfinfo", "pdftotext", "mutool", "pdftoppm", "convert"],
         "AppendSheets": ["pdfinfo", "pdftotext"]}
SKIPPED = 77  # the status ctest reports as a skipped test (SKIP_RETURN_CODE)


def require_tools(tools):
    """A missing tool fails the test when CI is set (the CI run must judge everything) and skips it
    elsewhere, naming the tool."""
    for tool in tools:
        if shutil.which(tool) is None:
            message = f"{tool} is not installed (scripts/install-deps installs it)"
            if os.environ.get("CI"):
                sys.exit(f"FAIL: {message}; under CI every tool must be there")
            print(f"SKIPPED: {message}")
            sys.exit(SKIPPED)


def start_screen():
    """Starts the virtual screen named by PAGORA_XVFB, if any, and points DISPLAY at it. The
    server chooses a free display number itself and reports it once it accepts connections, so
    tests started side by side never race for one."""
    xvfb = os.environ.get("PAGORA_XVFB")
    if not xvfb:
        return None
    r, w = os.pipe()
    # -noreset: by default the server starts over when its last client leaves, and one of the
    # driver's short xdotool calls can be that client just as the sample connects, which is
    # then refused ("Can't open display").
    server = subprocess.Popen([xvfb, "-displayfd", str(w), "-noreset", "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        server.kill()
        sys.exit(f"{xvfb} did not start")
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    started.append(server)
    bind_spare_keycode(0xE9)  # eacute, typed into the Hyperlinks form
    return server


def bind_spare_keycode(keysym):
    """Binds keysym to a keycode of the screen's keyboard that has none, before any sample connects.

    xdotool types a character missing from the keymap by binding it to a spare keycode for the
    moment of the key press and restoring the map straight after; a program that reads the
    event later, as a busy machine makes it, looks the keycode up in the restored map and gets
    nothing. With the character in the map from the start, xdotool uses its keycode and every
    reader sees the same map."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the screen to bind a key")
    low, high = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(ctypes.c_void_p(display), ctypes.byref(low), ctypes.byref(high))
    per = ctypes.c_int()
    count = high.value - low.value + 1
    table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    rows = [[table[k * per.value + i] for i in range(per.value)] for k in range(count)]
    x11.XFree(table)
    if not any(keysym in row for row in rows):
        spare = next(low.value + k for k, row in enumerate(rows) if not any(row))
        sym = ctypes.c_ulong(keysym)
        x11.XChangeKeyboardMapping(ctypes.c_void_p(display), spare, 1, ctypes.byref(sym), 1)
    x11.XSync(ctypes.c_void_p(display), 0)
    x11.XCloseDisplay(ctypes.c_void_p(display))


if __name__ == "__main__":
    name, program, workdir = sys.argv[1:4]
    require_tools(([os.environ["PAGORA_XVFB"]] if os.environ.get("PAGORA_XVFB") else []) +
                  ["xdotool", "import", "qpdf"] + TOOLS[name])
    start_screen()
    try:
        TESTS[name](program, workdir)
    except drv.DriveError as e:
        check(False, str(e))
        # What the sample said before it failed, for a run nobody watches (CI).
        try:
            with open(os.path.join(workdir, "stderr.txt")) as f:
                print("".join(f.readlines()[-10:]), end="", file=sys.stderr)
        except FileNotFoundError:
            pass
    finally:
        # Ended politely first, so the screen server removes its socket and lock.
        for proc in started:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
    print(f"{name}: {len(failures)} failed checks; screenshots in {workdir}")
    sys.exit(1 if failures else 0)
