#!/usr/bin/env bash
# End to end: every output form of a list read back by a real reader (Python's json, csv and
# xml.etree; openpyxl, or the spreadsheet's own XML, for .xlsx). The same list prints the same
# columns whatever command prints it; lemma totals, both percentage columns and per-million
# values come through; the progress bar asked for by name is drawn and ended before "saved".
# Usage: bash output_forms_e2e.sh ORVEL_BINARY PROJECT_DIR   (exit 77: skipped)
set -euo pipefail
orvel="$1"
project="$2"
py=/usr/bin/python3
[[ -x "$py" ]] || py=$(command -v python3 || true)
if [[ -z "$py" ]]; then echo "skipped: python3 is not installed"; exit 77; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'The cat was here and the dog was there. \xe7\x8c\xab and \xe7\x8a\xac and the caf\xc3\xa9.\n\nThe cats were out, the cat is in.\n' > t.txt
printf 'Another text with the dog and a cafe\xcc\x81 "quoted" & <marked>.\n' > u.txt
printf 'be -> is, was, were\ncat -> cats\n' > lemmas.txt
printf 'THE\t10\nCAT\t4\n' > imported.txt
q=(--progress none)

"$orvel" wordlist t.txt u.txt "${q[@]}" --format tsv > wl.tsv
"$orvel" wordlist t.txt u.txt "${q[@]}" --format json > wl.json
"$orvel" wordlist t.txt u.txt "${q[@]}" --view alpha --format tsv > wl-alpha.tsv
"$orvel" wordlist t.txt u.txt "${q[@]}" > wl-table.txt
"$orvel" wordlist t.txt u.txt "${q[@]}" --lemma-list lemmas.txt --format tsv > lem.tsv
"$orvel" wordlist t.txt u.txt "${q[@]}" --lemma-list lemmas.txt > lem-table.txt
"$orvel" wordlist t.txt u.txt "${q[@]}" --lemma-list lemmas.txt -o lem.lst 2>/dev/null
"$orvel" show lem.lst "${q[@]}" --format tsv > show-lem.tsv
"$orvel" show lem.lst "${q[@]}" --format json > show-lem.json
"$orvel" show lem.lst "${q[@]}" --view alpha --format tsv > show-lem-alpha.tsv
"$orvel" import imported.txt "${q[@]}" --format tsv > import.tsv 2>/dev/null
"$orvel" wordlist t.txt u.txt "${q[@]}" --set store.display_words_per_million=true --format tsv > ppm.tsv
"$orvel" show lem.lst "${q[@]}" --set store.display_words_per_million=true --format json > show-ppm.json
"$orvel" wordlist t.txt u.txt "${q[@]}" --view stats --format tsv > stats.tsv
"$orvel" wordlist t.txt u.txt "${q[@]}" --view stats --format json > stats.json
"$orvel" wordlist t.txt u.txt "${q[@]}" --view stats > stats-table.txt
"$orvel" wordlist t.txt u.txt "${q[@]}" --set store.display_words_per_million=true --view stats --format tsv > stats-ppm.tsv
"$orvel" show lem.lst "${q[@]}" --view stats --format tsv > show-stats.tsv
"$orvel" export lem.lst "${q[@]}" --format xml -o list.xml
"$orvel" export lem.lst "${q[@]}" --format xml --view stats -o stats.xml
"$orvel" export lem.lst "${q[@]}" --format xlsx -o list.xlsx
"$orvel" --version > version.txt
"$orvel" wordlist t.txt u.txt --progress bar -o bar.lst 2> bar.err

"$py" - "$project" <<'PY'
import csv, json, re, sys, unicodedata, zipfile
import xml.etree.ElementTree as ET

project = sys.argv[1]
failures = []
def check(ok, what):
    if not ok:
        failures.append(what)

def tsv(name):
    with open(name, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))

def header(name):
    with open(name, encoding="utf-8") as f:
        return f.readline().rstrip("\n").split("\t")

LAYOUT = ["N", "Word", "Freq.", "Freq. %", "Texts", "Texts %", "Dispersion", "Lemma freq.", "Lemmas", "Set"]

# The same columns, in the same order, whatever command prints the list.
for name in ["wl.tsv", "wl-alpha.tsv", "lem.tsv", "show-lem.tsv", "show-lem-alpha.tsv", "import.tsv"]:
    check(header(name) == LAYOUT, f"{name}: columns {header(name)}")
for name in ["wl.json", "show-lem.json"]:
    rows = json.load(open(name, encoding="utf-8"))
    check(rows and list(rows[0].keys()) == LAYOUT, f"{name}: keys {list(rows[0].keys()) if rows else None}")

# Both percentages, each under its own key, with the values they stand for.
rows = json.load(open("wl.json", encoding="utf-8"))
total = sum(r["Freq."] for r in rows)
the = next(r for r in rows if r["Word"] == "THE")
check(abs(the.get("Freq. %", -1) - 100.0 * the["Freq."] / total) < 1e-9, f"Freq. % of THE: {the}")
check(abs(the.get("Texts %", -1) - 100.0 * the["Texts"] / 2) < 1e-9, f"Texts % of THE: {the}")

# A lemma list shows each head's total with its forms, and the forms, in every command.
for name in ["lem.tsv", "show-lem.tsv"]:
    rows = tsv(name)
    be = next((r for r in rows if r["Word"] == "BE"), None)
    cat = next((r for r in rows if r["Word"] == "CAT"), None)
    check(be is not None and be["Lemma freq."] == "4" and "WAS[2]" in be["Lemmas"] and "IS[1]" in be["Lemmas"],
          f"{name}: BE row {be}")
    check(cat is not None and cat["Lemma freq."] == str(int(cat["Freq."]) + 1) and "CATS[1]" in cat["Lemmas"],
          f"{name}: CAT row {cat}")
    plain = next(r for r in rows if r["Word"] == "THE")
    check(plain["Lemma freq."] == "" and plain["Lemmas"] == "", f"{name}: THE has no forms: {plain}")
with open("lem-table.txt", encoding="utf-8") as f:
    check("Lemma freq." in f.readline(), "the table of a lemma list shows the lemma totals")
with open("wl-table.txt", encoding="utf-8") as f:
    check("Lemmas" not in f.readline(), "the table of a plain list leaves the empty lemma columns out")

# Per million when the display setting says so, in the word list and the statistics.
rows = tsv("ppm.tsv")
check(header("ppm.tsv")[3] == "Per million", f"per-million heading: {header('ppm.tsv')}")
total = sum(int(r["Freq."]) for r in rows)
for r in rows:
    check(abs(float(r["Per million"]) - int(r["Freq."]) * 1e6 / total) < 1e-6, f"per million: {r}")
check("Per million" in json.load(open("show-ppm.json", encoding="utf-8"))[0], "show per million")
plain, ppm = tsv("stats.tsv")[0], tsv("stats-ppm.tsv")[0]
check(abs(float(ppm["Type/token ratio"]) - float(plain["Type/token ratio"]) * 1e4) < 1e-3,
      f"type/token ratio per million: {ppm['Type/token ratio']} vs {plain['Type/token ratio']}")

# Statistics: TSV and JSON one text a row (the overall row first), every column; the table one
# statistic a row and one text a column.
stats = tsv("stats.tsv")
check([r["Text file"] for r in stats] == ["Overall", "t.txt", "u.txt"], f"stats rows: {[r['Text file'] for r in stats]}")
check(len(header("stats.tsv")) == 78, f"stats columns: {len(header('stats.tsv'))}")
check(header("show-stats.tsv") == header("stats.tsv"), "show prints the statistics' columns as wordlist does")
check(len(json.load(open("stats.json", encoding="utf-8"))) == 3, "stats JSON rows")
lines = open("stats-table.txt", encoding="utf-8").read().splitlines()
check(lines[0].split() == ["Statistic", "Overall", "t.txt", "u.txt"], f"stats table head: {lines[0]}")
check(any(l.startswith("Types ") for l in lines) and max(len(l) for l in lines) < 80,
      "stats table: one statistic a line, narrow")

# Columns line up by terminal width (CJK and combining marks).
def width(s):
    w = 0
    for ch in s:
        if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            continue
        w += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return w
table = open("wl-table.txt", encoding="utf-8").read().splitlines()
ends = {width(l) for l in table}  # the last column holds numbers, right-aligned
check(len(ends) == 1, f"table lines of widths {sorted(ends)}")
check(any("\u732b" in l for l in table) and any("CAFE\u0301" in l for l in table), "CJK and combining words listed")

# XML: parsed by xml.etree; cells clean; the statistics' element names valid.
for name in ["list.xml", "stats.xml"]:
    root = ET.parse(name).getroot()
    check(root.tag == "Orvel_Tools", f"{name}: root {root.tag}")
    cells = [c for row in root[0] for c in row]
    check(cells and not any((c.text or "").startswith('"') for c in cells), f"{name}: quoted cells")
stats_root = ET.parse("stats.xml").getroot()[0]
first = {c.tag: c.text for c in stats_root[0]}
check(first.get("Col_2_Text_file") == "Overall" and "Col_8_Type_token_ratio" in first, f"stats.xml row 0: {list(first)[:9]}")
words = {c.text for row in ET.parse("list.xml").getroot()[0] for c in row if c.tag == "Col_2_Word"}
check("CAF\u00c9" in words and "\u732b" in words, f"words: {sorted(words)[:5]}")

# Spreadsheet: the sheet is named after the list, the title carries the program's version; a
# second sheet names where the rows come from.
version = open("version.txt").read().strip()
project_version = re.search(r"project\(orvel VERSION ([0-9.]+)", open(f"{project}/CMakeLists.txt").read()).group(1)
check(version == f"orvel {project_version}", f"--version {version!r}, project {project_version}")
try:
    import openpyxl
    wb = openpyxl.load_workbook("list.xlsx")
    sheets, title = wb.sheetnames, wb.active["A1"].value
    heads = [c.value for c in wb.active[4]]
except ImportError:
    z = zipfile.ZipFile("list.xlsx")
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    sheets = [s.get("name") for s in ET.fromstring(z.read("xl/workbook.xml")).iter(f"{{{ns['m']}}}sheet")]
    strings = ["".join(t.text or "" for t in si.iter(f"{{{ns['m']}}}t"))
               for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns)]
    title = next(s for s in strings if s.startswith("orvel"))
    heads = [s for s in strings if s in LAYOUT]
check(sheets == ["word list", "provenance"], f"sheets {sheets}")
check(title.startswith(version + " word list"), f"title {title!r}")
check(heads[:len(LAYOUT)] == LAYOUT, f"spreadsheet headings {heads}")

# --progress bar off a terminal: drawn, and ended before "saved".
err = open("bar.err", encoding="utf-8", newline="").read()
check("\rorvel: " in err and "\x1b" not in err, f"bar: {err!r}")
check(re.search(r"(^|\n)orvel: saved bar\.lst \(\d+ words\)\n", err) is not None, f"saved on a line of its own: {err!r}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PY
echo "output forms: all read back"
