#!/usr/bin/python3
"""The web viewer in a real browser: headless Chromium driven by Selenium, on a 1400-pixel screen.

Usage: browser_test.py ORVEL_BINARY SOURCE_DIR [--screenshots DIR [--all]]
Makes a word list and an index of the bundled samples, serves them with `orvel serve`, then opens
the home page, a word list, sorts it (by mouse and by keyboard), searches it, reloads it (the view
is kept in the address), checks its exports follow the view, opens a concordance with its
dispersion plot and the text around a hit, an index's collocation network drawn, the plots, a relationships list sorted by a statistic,
a cluster list's phrase frame, moving-window plot data, and runs a small word list into a new
sub-folder with its progress shown as text. The server must stop with status 130 on Ctrl-C. Every
screenshot is checked not to be blank. With --screenshots, the word-list and concordance screenshots are kept there (README);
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
        shutil.copyfile(os.path.join(folder, "keywords.lst"), os.path.join(folder, "old-keywords.lst"))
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
                     ["relationships", base, "-o", os.path.join(extra, "pairs.lst"), "--max-percent", "100"],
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
                  "--window-size=1400,800", "--lang=en"):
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
        kinds = driver.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#files tbody tr')].map(r => [r.cells[0].textContent, r.cells[1].textContent]))")
        assert kinds["extra/clusters.lst"] == "cluster list", kinds
        assert kinds["english.lst"] == "word list", kinds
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

        # Sort by word from the keyboard (Tab to the heading, Enter), then search with a pattern.
        driver.execute_script("document.querySelector('#grid th[data-column=\"0\"], #grid th').focus()")
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.common.action_chains import ActionChains
        for _ in range(10):
            if driver.execute_script("return document.activeElement.dataset.column") == "1":
                break
            ActionChains(driver).send_keys(Keys.TAB).perform()
        assert driver.execute_script("return document.activeElement.dataset.column") == "1", "the heading cannot be reached by Tab"
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait.until(lambda d: "sorted" in d.find_element(By.CSS_SELECTOR, "#grid th[data-column='1']").get_attribute("class"))
        search = driver.find_element(By.ID, "search")
        search.send_keys("th*")
        wait.until(lambda d: words() and all(w.startswith("TH") for w in words()) and words() == sorted(words()))
        assert "match" in driver.find_element(By.ID, "count").text
        shot("wordlist", keep=True)

        # The view is in the address: a reload shows the same order and search, and the exports
        # follow them.
        wait.until(lambda d: "q=th" in d.current_url and "sort=1" in d.current_url)
        shown = words()
        driver.refresh()
        wait.until(lambda d: words() == shown and d.find_element(By.ID, "search").get_attribute("value") == "th*")
        href = driver.find_element(By.ID, "export-tsv").get_attribute("href")
        assert "sort=1" in href and "q=th" in href, href
        # The words link to their concordances and are reached by Tab too.
        assert driver.find_element(By.CSS_SELECTOR, "#grid a.word").get_attribute("href"), "a word link has no address"

        # One click on a word opens its concordance, with the dispersion plot beside it: each text's
        # hits counted by the server, as many as the lines.
        driver.find_element(By.CSS_SELECTOR, "#grid a.word").click()
        wait.until(lambda d: column("concordance", 2) and
                   all(n.upper().startswith("TH") for n in column("concordance", 2)))
        wait.until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('#dispersion .strip-row')].reduce((n, r) => n + +r.dataset.hits, 0)")
                   == len(column("concordance", 2)))
        assert driver.find_elements(By.CSS_SELECTOR, "#dispersion rect.bin")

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
        assert driver.find_elements(By.CSS_SELECTOR, "#dispersion rect.bin")
        assert "sort=R1" in driver.current_url and "q=the" in driver.current_url, driver.current_url
        # Text names stand whole above their strips, and the position column stays on the screen.
        assert driver.execute_script(
            "return [...document.querySelectorAll('#dispersion .strip-name')].every(n => n.scrollWidth <= n.clientWidth + 1)")
        right = driver.execute_script(
            "return document.querySelector('#concordance thead th:last-child').getBoundingClientRect().right")
        box = driver.execute_script("return document.querySelector('#concordance').parentElement.getBoundingClientRect().right")
        assert right <= box + 1, f"the position column ends at {right}, its box at {box}"

        # A line opens the text around its hit: the hit marked, the text's other hits marked too.
        lines = driver.find_elements(By.CSS_SELECTOR, "#concordance tbody tr.line")
        lines[1].click()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#around-text mark.hit"))
        assert driver.find_element(By.CSS_SELECTOR, "#around-text mark.hit").text.upper() == "THE"
        assert driver.find_elements(By.CSS_SELECTOR, "#around-text mark.other")
        assert driver.execute_script(
            "return getComputedStyle(document.getElementById('around-text')).overflowY") == "auto"
        # ... and from the keyboard.
        driver.find_element(By.ID, "around-close").click()
        wait.until(lambda d: not d.find_element(By.ID, "around").is_displayed())
        assert driver.execute_script("return document.activeElement.classList.contains('line')")
        ActionChains(driver).send_keys(Keys.ENTER).perform()
        wait.until(lambda d: d.find_element(By.ID, "around").is_displayed())
        shot("concordance", keep=True)

        # The collocation network of "the", from the concordance page of an index: node words and
        # collocates drawn, the node word marked, every label inside the picture, edges listed too.
        driver.get(url + "#index=extra/corpus&q=the")
        driver.refresh()
        wait.until(lambda d: "hits" in d.find_element(By.ID, "count").text)
        driver.find_element(By.ID, "network-link").click()
        wait.until(lambda d: d.find_elements(By.ID, "net-words"))
        assert driver.find_element(By.ID, "net-words").get_attribute("value") == "the"
        Select(driver.find_element(By.ID, "net-depth")).select_by_value("2")
        Select(driver.find_element(By.ID, "net-stat")).select_by_value("Log likelihood")
        driver.find_element(By.ID, "net-min-joint").send_keys("2")
        driver.find_element(By.ID, "net-go").click()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#network-svg g.node-word"))
        drawn = driver.execute_script("""
            const s = document.getElementById('network-svg'), box = s.getBoundingClientRect();
            const words = [...s.querySelectorAll('g.node')].map(g => g.dataset.word);
            const labels = [...s.querySelectorAll('text.label')].map(t => t.getBoundingClientRect());
            const fill = sel => getComputedStyle(s.querySelector(sel + ' circle')).fill;
            return {
              roots: [...s.querySelectorAll('g.node-word text.label')].map(t => t.textContent),
              collocates: s.querySelectorAll('g.node.collocate').length,
              deeper: s.querySelectorAll('g.node.depth-2').length,
              edges: [...s.querySelectorAll('line.edge')].map(l => [l.dataset.source, l.dataset.target]),
              words,
              inside: labels.every(r => r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1),
              smallest: Math.min(...[...s.querySelectorAll('text.label')].map(t => parseFloat(getComputedStyle(t).fontSize))),
              marked: fill('g.node-word') !== fill('g.node.collocate'),
              // Pairs of labels that cover each other by more than 2 pixels both ways.
              covering: labels.flatMap((a, i) => labels.slice(i + 1).filter(b =>
                Math.min(a.right, b.right) - Math.max(a.left, b.left) > 2 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 2)).length,
              rows: document.querySelectorAll('#net-edges tbody tr').length,
              count: document.getElementById('net-count').textContent,
            };""")
        assert drawn["roots"] == ["THE"], drawn["roots"]
        assert drawn["collocates"] > 3 and drawn["deeper"] > 0, drawn
        assert drawn["edges"] and all(a in drawn["words"] and b in drawn["words"] for a, b in drawn["edges"]), drawn
        assert drawn["inside"] and drawn["smallest"] >= 11 and drawn["marked"] and drawn["covering"] == 0, drawn
        assert f"{drawn['rows']} edges by Log likelihood" in drawn["count"], drawn
        assert "network=extra%2Fcorpus" in driver.current_url and "depth=2" in driver.current_url, driver.current_url
        shot("network")
        # The downloads are the network's GraphML and JSON files.
        href = driver.find_element(By.ID, "net-graphml").get_attribute("href")
        assert "download=graphml" in href and "word=the" in href, href
        graphml = driver.execute_script("return fetch(arguments[0]).then(r => r.text())", href)
        assert graphml.startswith("<?xml") and ">THE</data>" in graphml, graphml[:200]
        nodes = driver.execute_script("return fetch(arguments[0]).then(r => r.json()).then(j => j.nodes.length)",
                                      driver.find_element(By.ID, "net-json").get_attribute("href"))
        assert nodes == len(drawn["words"]), nodes
        # A click on a collocate draws the network from it; a word the index lacks is said plainly.
        other = driver.find_element(By.CSS_SELECTOR, "#network-svg g.node.collocate")
        word = other.get_attribute("data-word")
        other.find_element(By.TAG_NAME, "circle").click()
        wait.until(lambda d: [t.text for t in d.find_elements(By.CSS_SELECTOR, "#network-svg g.node-word text.label")] == [word])
        box = driver.find_element(By.ID, "net-words")
        box.clear()
        box.send_keys("zebra")
        driver.find_element(By.ID, "net-go").click()
        wait.until(lambda d: d.find_elements(By.ID, "net-error"))
        assert "zebra" in driver.find_element(By.ID, "net-error").text
        assert not driver.find_element(By.ID, "net-graphml").is_displayed()

        # Plots of the list: word lengths.
        driver.get(url + "#list=english.lst&view=plot")
        driver.refresh()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#plots svg rect.bar"))
        # The tallest bar stays under the axis's highest tick.
        assert driver.execute_script("""
            const s = document.querySelector('#plots svg');
            const top = Math.min(...[...s.querySelectorAll('line.ytick')].map(l => +l.getAttribute('y1')));
            return Math.min(...[...s.querySelectorAll('rect.bar')].map(r => +r.getAttribute('y'))) >= top - 0.01""")
        shot("plots")

        # The statistics and the notes have no search box.
        for view in ("stats", "notes"):
            driver.get(url + "#list=english.lst&view=" + view)
            driver.refresh()
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".tabs button.on"))
            wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#stats, #grid tbody tr"))
            assert not driver.find_elements(By.ID, "search"), view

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
        # Decimals keep their significant digits: a small value never shows as 0.00.
        cells = driver.execute_script("return [...document.querySelectorAll('#grid td.num')].map(c => c.textContent)")
        assert not [c for c in cells if c in ("0.00", "-0.00")], "a decimal shows as 0.00"
        shot("relationships")
        # A pair's word opens its collocation network, drawn from the list's own index.
        link = driver.find_element(By.CSS_SELECTOR, "#grid a.word[href*='network=']")
        word = link.text
        link.click()
        wait.until(lambda d: [t.text for t in d.find_elements(By.CSS_SELECTOR, "#network-svg g.node-word text.label")] == [word])

        # A cluster list: the phrase frame with its clusters joined under it.
        driver.get(url + "#list=extra/clusters.lst")
        driver.refresh()
        wait.until(lambda d: len(rows()) > 1)
        driver.find_element(By.ID, "search").send_keys("anna saw*")
        wait.until(lambda d: "match" in d.find_element(By.ID, "count").text and "ANNA SAW *" in words())
        lemmas = column("grid", heading("Joined clusters"))[words().index("ANNA SAW *")]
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

        # A new word list from the browser, into a sub-folder that does not exist yet, with its
        # progress as text; the program's own results are not offered as texts.
        driver.get(url + "#run=1")
        driver.refresh()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".text-choice"))
        offered = [b.get_attribute("value") for b in driver.find_elements(By.CSS_SELECTOR, ".text-choice")]
        assert not [o for o in offered if o.endswith((".svg", ".lst", ".plotdata", ".tokens")) or "moving_window" in o], offered
        for box in driver.find_elements(By.CSS_SELECTOR, ".text-choice"):
            if box.get_attribute("value").endswith((".txt",)):
                box.click()
        out = driver.find_element(By.ID, "output")

        # A list of another kind at that name: the page asks, and a "no" makes nothing.
        out.clear()
        out.send_keys("old-keywords.lst")
        before = os.path.getsize(os.path.join(folder, "old-keywords.lst"))
        driver.find_element(By.ID, "start").click()
        from selenium.webdriver.support import expected_conditions
        wait.until(expected_conditions.alert_is_present())
        driver.switch_to.alert.dismiss()
        wait.until(lambda d: d.find_elements(By.ID, "run-error"))
        assert os.path.getsize(os.path.join(folder, "old-keywords.lst")) == before

        out.clear()
        out.send_keys("made/from-browser.lst")
        driver.find_element(By.ID, "start").click()
        wait.until(lambda d: d.find_elements(By.ID, "open-result") or d.find_elements(By.ID, "run-error"))
        assert not driver.find_elements(By.ID, "run-error"), driver.find_element(By.ID, "run-error").text
        assert driver.find_element(By.ID, "progress").get_attribute("value") == "100"
        progress = driver.find_element(By.ID, "now").text + driver.find_element(By.ID, "events").text
        assert progress and "{" not in progress, f"the progress is not text: {progress!r}"
        shot("run")
        driver.find_element(By.ID, "open-result").click()
        wait.until(lambda d: len(rows()) > 5)
        assert os.path.exists(os.path.join(folder, "made", "from-browser.lst"))

        # Editing a word list: two rows chosen by a click and deleted, saved under another name.
        driver.get(url + "#list=english.lst&view=freq")
        driver.refresh()
        wait.until(lambda d: len(rows()) > 5 and d.find_elements(By.ID, "edit-bar"))
        gone = words()[:2]
        for r in rows()[:2]:
            r.find_elements(By.TAG_NAME, "td")[0].click()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#grid tr.chosen")) == 2)
        driver.find_element(By.ID, "edit-delete").click()
        assert "delete 2 words" in driver.find_element(By.ID, "edit-pending").text
        name = driver.find_element(By.ID, "edit-output")
        name.clear()
        name.send_keys("edited.lst")
        driver.find_element(By.ID, "edit-save").click()
        wait.until(lambda d: "Saved edited.lst" in d.find_element(By.ID, "status").text)
        wait.until(lambda d: "edited.lst" in d.find_element(By.ID, "where").text and len(rows()) > 5)
        left = words()
        assert not set(gone) & set(left), (gone, left[:5])
        shot("edit")
        print("browser test passed")
    except Exception:
        # What the page showed when the test failed, for the one reading the failure.
        if driver and shots:
            driver.save_screenshot(os.path.join(shots, "failure.png"))
        raise
    finally:
        if driver:
            driver.quit()
        if server:
            server.send_signal(signal.SIGINT)
            try:
                status = server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                status = None
            if sys.exc_info()[0] is None:
                assert status == 130, f"orvel serve ended with {status} on Ctrl-C"
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
