#!/usr/bin/python3
"""The web viewer in a real browser: headless Chromium driven by Selenium.

Usage: browser_test.py ORVEL_BINARY SOURCE_DIR [--screenshots DIR [--all]]
Makes a word list and an index of the bundled samples, serves them with `orvel serve`, then opens
the home page, a word list, sorts it, searches it, opens a concordance with its dispersion plot,
the plots, a relationships list sorted by a statistic, a cluster list's phrase frame, moving-window
plot data, and runs a small word list with its progress. Every screenshot is checked not to be
blank. With --screenshots, the word-list and concordance screenshots are kept there (README);
with --all too, every screenshot.
Exits 77 (skipped) when Chromium, chromedriver or Selenium is missing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import zlib
import struct

SKIP = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait, Select
    from selenium.common.exceptions import StaleElementReferenceException
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    skip("chromium or chromium-driver is not installed")


def png_is_not_blank(png):
    """Decodes the PNG's pixel bytes and counts the distinct values: a blank page has a handful,
    text and lines give many."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, data = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        if kind == b"IDAT":
            data += png[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(data)
    return len(set(raw)) >= 32


def main():
    orvel, source = sys.argv[1], sys.argv[2]
    shots = None
    if "--screenshots" in sys.argv:
        shots = sys.argv[sys.argv.index("--screenshots") + 1]
        os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvel-browser-")
    server = None
    driver = None
    try:
        folder = os.path.join(work, "served")
        shutil.copytree(os.path.join(source, "samples"), os.path.join(folder, "samples"))
        english = os.path.join(folder, "samples", "english.txt")
        subprocess.run([orvel, "wordlist", english, "-o", os.path.join(folder, "english.lst"),
                        "--index", os.path.join(folder, "english"), "--progress", "none"], check=True,
                       stdout=subprocess.DEVNULL)
        samples = os.path.join(folder, "samples")
        subprocess.run([orvel, "keywords", english, os.path.join(samples, "french.txt"), "-o",
                        os.path.join(folder, "keywords.lst"), "--max-p", "1", "--min-freq", "1", "--two-pass"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # An index of the English sample (twice) and a text whose clusters share a frame; from it a cluster
        # list, a relationships list and moving-window plot data.
        extra = os.path.join(folder, "extra")
        os.makedirs(extra)
        frames = os.path.join(extra, "frames.txt")
        with open(frames, "w") as f:
            f.write("Anna saw big dogs. Anna saw red dogs. Anna saw big dogs. Anna saw red dogs.\n")
        copy = os.path.join(extra, "english-again.txt")  # pairs and clusters that recur
        shutil.copyfile(english, copy)
        base = os.path.join(extra, "corpus")
        for args in (["index", "build", english, copy, frames, "-o", base, "--progress", "none"],
                     ["clusters", base, "-o", os.path.join(extra, "clusters.lst"), "--min-freq", "2",
                      "--max-percent", "100"],
                     ["relationships", base, "-o", os.path.join(extra, "pairs.lst")],
                     ["moving-window", base, "--window", "40", "--runs", "2", "-o", os.path.join(extra, "mw")]):
            subprocess.run([orvel] + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = subprocess.Popen([orvel, "serve", folder, "--port", "0", "--progress", "none"],
                                  stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline()
        assert " at http://127.0.0.1:" in line, line
        url = line.split(" at ", 1)[1].strip()

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                  "--window-size=1100,640", "--lang=en"):
            options.add_argument(a)
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        # Pages redraw their tables as answers come: an element may go stale while it is read.
        wait = WebDriverWait(driver, 30, ignored_exceptions=(StaleElementReferenceException,))

        def shot(name, keep=False):
            png = driver.get_screenshot_as_png()
            assert png_is_not_blank(png), f"the {name} screenshot is blank"
            if (keep or "--all" in sys.argv) and shots:
                with open(os.path.join(shots, name + ".png"), "wb") as f:
                    f.write(png)

        def rows(table="grid"):
            return driver.find_elements(By.CSS_SELECTOR, f"#{table} tbody tr")

        def column(table, k):
            # Read in one go in the page: the table may be redrawn between two calls.
            return driver.execute_script(
                f"return [...document.querySelectorAll('#{table} tbody tr')].map(r => r.cells[{k}] ? r.cells[{k}].textContent : '')")

        def words():
            return column("grid", 1)

        # Home: the list and the index.
        driver.get(url)
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#files tbody tr"))
        home = driver.find_element(By.ID, "files").text
        assert "english.lst" in home and "index" in home, home
        shot("home")

        # A word list: most frequent first.
        driver.find_element(By.LINK_TEXT, "english.lst").click()
        wait.until(lambda d: len(rows()) > 5)
        first = words()[0]
        assert first == "THE", first

        # Sort by a column heading (frequency: descending first, then ascending on a second click).
        freq = driver.find_element(By.CSS_SELECTOR, "#grid th[data-column='2']")
        freq.click()
        wait.until(lambda d: "sorted" in d.find_element(By.CSS_SELECTOR, "#grid th[data-column='2']").get_attribute("class"))
        driver.find_element(By.CSS_SELECTOR, "#grid th[data-column='2']").click()
        wait.until(lambda d: "desc" not in d.find_element(By.CSS_SELECTOR, "#grid th[data-column='2']").get_attribute("class"))
        def counts():
            return [int(c.replace(",", "")) for c in column("grid", 2)[:20]]
        wait.until(lambda d: words() and words()[0] != "THE" and counts() == sorted(counts()))

        # Sort by word, then search with a pattern.
        driver.find_element(By.CSS_SELECTOR, "#grid th[data-column='1']").click()
        search = driver.find_element(By.ID, "search")
        search.send_keys("th*")
        wait.until(lambda d: words() and all(w.startswith("TH") for w in words()))
        assert "match" in driver.find_element(By.ID, "count").text
        shot("wordlist", keep=True)

        # One click on a word opens its concordance, with the dispersion plot beside it.
        driver.find_element(By.CSS_SELECTOR, "#grid a.word").click()
        wait.until(lambda d: column("concordance", 2) and
                   all(n.upper().startswith("TH") for n in column("concordance", 2)))
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#dispersion line.tick")) == len(column("concordance", 2)))

        # A concordance of "the", sorted by the word to the right.
        query = driver.find_element(By.ID, "query")
        query.clear()
        query.send_keys("the")
        Select(driver.find_element(By.ID, "sort1")).select_by_value("R1")
        driver.find_element(By.ID, "concord-go").click()

        def right_words():
            out = []
            for text in column("concordance", 3):
                parts = text.split()
                if parts:
                    out.append(parts[0].upper().strip(".,;:!?\"'"))
            return out
        wait.until(lambda d: "hits" in d.find_element(By.ID, "count").text and
                   [n.upper() for n in column("concordance", 2)][:1] == ["THE"] and
                   len(right_words()) > 3 and right_words() == sorted(right_words()))
        assert driver.find_elements(By.CSS_SELECTOR, "#dispersion line.tick")
        shot("concordance", keep=True)

        # Plots of the list: word lengths.
        driver.get(url + "#list=english.lst&view=plot")
        driver.refresh()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#plots svg rect.bar"))
        shot("plots")

        # Key words as a bar chart of keyness, positive and negative.
        driver.get(url + "#list=keywords.lst&view=plot")
        driver.refresh()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#plots svg rect.bar.neg"))
        assert driver.find_elements(By.CSS_SELECTOR, "#plots svg rect.bar:not(.neg)")
        shot("keywords")

        def heading(name):
            return driver.execute_script(
                "return [...document.querySelectorAll('#grid thead th')].findIndex(h => h.textContent === arguments[0])", name)

        # A relationships list: its own columns, sorted by a statistic on the server.
        driver.get(url + "#list=extra/pairs.lst")
        driver.refresh()
        wait.until(lambda d: len(rows()) > 1)
        t = heading("T score")
        assert t >= 0 and heading("Word 2") >= 0 and heading("DeltaPB") >= 0
        driver.find_elements(By.CSS_SELECTOR, "#grid thead th")[t].click()
        def t_scores():
            return [float(v.replace(",", "")) for v in column("grid", t) if v]
        wait.until(lambda d: "sorted desc" in d.find_elements(By.CSS_SELECTOR, "#grid thead th")[t].get_attribute("class")
                   and len(t_scores()) > 1 and t_scores() == sorted(t_scores(), reverse=True))
        shot("relationships")

        # A cluster list: the phrase frame with its clusters joined under it.
        driver.get(url + "#list=extra/clusters.lst")
        driver.refresh()
        wait.until(lambda d: len(rows()) > 1)
        driver.find_element(By.ID, "search").send_keys("anna saw*")
        wait.until(lambda d: "match" in d.find_element(By.ID, "count").text and "ANNA SAW *" in words())
        lemmas = column("grid", heading("Lemmas"))[words().index("ANNA SAW *")]
        assert "ANNA SAW BIG" in lemmas and "ANNA SAW RED" in lemmas, lemmas
        shot("clusters")

        # Moving-window plot data: listed, drawn by the server, with its per-run summary.
        driver.get(url)
        driver.refresh()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#files tbody tr"))
        driver.find_element(By.LINK_TEXT, "extra/mw_moving_window.plotdata").click()
        wait.until(lambda d: len(rows("plot-summary")) == 2 and d.execute_script(
            "const i = document.querySelector('#plots img'); return i && i.complete && i.naturalWidth > 0"))
        shot("moving-window")

        # A new word list from the browser, with its progress, then opened.
        driver.get(url + "#run=1")
        driver.refresh()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".text-choice"))
        for box in driver.find_elements(By.CSS_SELECTOR, ".text-choice"):
            if box.get_attribute("value").endswith((".txt",)):
                box.click()
        out = driver.find_element(By.ID, "output")
        out.clear()
        out.send_keys("from-browser.lst")
        driver.find_element(By.ID, "start").click()
        wait.until(lambda d: d.find_elements(By.ID, "open-result") or d.find_elements(By.ID, "run-error"))
        assert not driver.find_elements(By.ID, "run-error"), driver.find_element(By.ID, "run-error").text
        assert driver.find_element(By.ID, "progress").get_attribute("value") == "100"
        assert driver.find_element(By.ID, "events").text, "no progress was shown"
        shot("run")
        driver.find_element(By.ID, "open-result").click()
        wait.until(lambda d: len(rows()) > 5)
        assert os.path.exists(os.path.join(folder, "from-browser.lst"))
        print("browser test passed")
    finally:
        if driver:
            driver.quit()
        if server:
            server.send_signal(signal.SIGINT)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
