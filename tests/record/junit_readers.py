#!/usr/bin/env python3
"""The JUnit reports of kantrel731-record as three readers that line engineers use show them.

Four runs on the simulated instrument (a passing part, a failing part, a test cut short by
the end of the run, a run that failed before it could measure) each leave a report; Ant's
junitreport (Debian's ant and ant-optional), junit2json and xunit-viewer (npm) read each
one, and every reader must show the suite, the tests, the failures and the errors the run
had, case by case.

The npm readers are installed once into --readers (the build folder), with npm's cache
there too, so that a repeated run does not fetch them again. When npm cannot install them
the test fails and says so: it never passes without having read the reports.

    junit_readers.py --program PATH --work DIR --readers DIR
"""
import argparse
import fcntl
import html
import json
import os
import re
import shutil
import subprocess
import sys

NPM_READERS = ["junit2json@4", "xunit-viewer@10"]

PULL = "shape = pull\nlevel = 0\namplitude = 800\nperiodMs = 2000\n"
RAMP = "shape = ramp\nlevel = 0\namplitude = 500\nperiodMs = 100000\n"

# name, scenario (None: one that cannot be read), arguments, exit code, suite, cases
# {case name: "pass" | "failure" | "error"}
RUNS = [
    ("passing", PULL, ["--start-above", "50", "--tests", "2", "--limits", "700:900"], 0, "bench-3 (P-0815)",
     {"test 1 (P-0815)": "pass", "test 2 (P-0815)": "pass"}),
    ("failing", PULL, ["--start-above", "50", "--tests", "2", "--limits", "900:"], 1, "bench-3 (P-0815)",
     {"test 1 (P-0815)": "failure", "test 2 (P-0815)": "failure"}),
    ("cut", RAMP, ["--start-above", "100", "--duration", "30", "--limits", "100:400"], 6, "bench-3 (P-0815)",
     {"test 1 (P-0815)": "error", "run": "error"}),
    ("failed", None, ["--start-above", "50"], 2, "bench-3 (P-0815)", {"run": "error"}),
]


class Mismatch(Exception):
    pass


def fail(text):
    print("junit_readers: " + text, file=sys.stderr)
    sys.exit(1)


def install_npm_readers(folder):
    """junit2json and xunit-viewer in folder/node_modules/.bin, installed once."""
    os.makedirs(folder, exist_ok=True)
    bin_dir = os.path.join(folder, "node_modules", ".bin")
    wanted = [os.path.join(bin_dir, name) for name in ("junit2json", "xunit-viewer")]
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.access(path, os.X_OK) for path in wanted):
            return bin_dir
        npm = shutil.which("npm")
        if npm is None:
            fail("npm is missing: script/setup installs it (Debian's npm)")
        command = [npm, "install", "--no-audit", "--no-fund", "--no-save", "--prefix", folder,
                   "--cache", os.path.join(folder, "npm-cache")] + NPM_READERS
        done = subprocess.run(command, capture_output=True, text=True, timeout=600)
        if done.returncode != 0 or not all(os.access(path, os.X_OK) for path in wanted):
            fail("npm could not install %s (is the npm registry reachable?):\n%s%s" %
                 (" and ".join(NPM_READERS), done.stdout, done.stderr))
    return bin_dir


def make_reports(program, work):
    env = dict(os.environ)
    for key in list(env):
        if key.startswith("LC_") or key.startswith("LANG"):
            del env[key]
    env.update({"LC_ALL": "C", "TZ": "UTC", "HOME": work, "XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_DATA_HOME": os.path.join(work, "data")})
    reports = {}
    for name, signal, args, exit_code, _, _ in RUNS:
        scenario = os.path.join(work, name + ".ini")
        if signal is not None:
            with open(scenario, "w") as f:
                f.write("[Instrument]\ncalibration = 0:0, 500:510, 1000:1000\n[Signal]\nnoise = 0\n" + signal +
                        "[Events]\nkeyPressEveryMs = 0\n")
        report = os.path.join(work, "reports", name, "TEST-" + name + ".xml")
        os.makedirs(os.path.dirname(report), exist_ok=True)
        command = [program, "--simulate=" + scenario, "--fast-clock", "--test", "--dut-serial", "P-0815", "--station", "bench-3", "--format", "jsonl", "--out",
                   os.path.join(work, name + ".jsonl"), "--junit", report, "--quiet"] + args
        done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=120)
        if done.returncode != exit_code:
            fail("the %s run exited %d, not %d:\n%s" % (name, done.returncode, exit_code, done.stderr))
        reports[name] = report
    return reports


def counted(cases):
    return (len(cases), sum(1 for v in cases.values() if v == "failure"),
            sum(1 for v in cases.values() if v == "error"))


def read_with_junit2json(bin_dir, report):
    done = subprocess.run([os.path.join(bin_dir, "junit2json"), report], capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        raise Mismatch("junit2json failed: " + done.stderr)
    suite = json.loads(done.stdout)
    if "testsuite" in suite:
        raise Mismatch("junit2json sees a <testsuites> root, not one suite")
    cases = {}
    for case in suite.get("testcase", []):
        cases[case["name"]] = "failure" if "failure" in case else "error" if "error" in case else "pass"
    return suite["name"], (suite["tests"], suite["failures"], suite["errors"]), cases


def read_with_xunit_viewer(bin_dir, report, work):
    done = subprocess.run([os.path.join(bin_dir, "xunit-viewer"), "-r", report, "-c", "-n", "-C", "false",
                           "-o", os.path.join(work, "xunit-viewer.html")], capture_output=True, text=True,
                          timeout=120, cwd=work)
    if done.returncode != 0:
        raise Mismatch("xunit-viewer failed: " + done.stdout + done.stderr)
    lines = [line for line in done.stdout.splitlines() if line.strip()]
    suites = [line.strip() for line in lines if re.match(r"^ \S", line)]
    marks = {"\u2713": "pass", "\u2717": "failure", "!": "error"}
    cases = {}
    for line in lines:
        found = re.match(r"^\s+(\u2713|\u2717|!) (.*) time=", line)
        if found:
            cases[found.group(2)] = marks[found.group(1)]
    if len(suites) != 1:
        raise Mismatch("xunit-viewer shows the suites %s:\n%s" % (suites, done.stdout))
    return suites[0], counted(cases), cases


def read_with_ant(report, work):
    folder = os.path.join(work, "ant")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "merged"))
    os.makedirs(os.path.join(folder, "html"))
    build = os.path.join(folder, "build.xml")
    with open(build, "w") as f:
        f.write('<project name="readers" default="report"><target name="report">'
                '<junitreport todir="%s"><fileset dir="%s" includes="%s"/>'
                '<report format="noframes" todir="%s"/></junitreport></target></project>' %
                (os.path.join(folder, "merged"), os.path.dirname(report), os.path.basename(report),
                 os.path.join(folder, "html")))
    done = subprocess.run(["ant", "-f", build], capture_output=True, text=True, timeout=300, cwd=folder)
    output = done.stdout + done.stderr
    if done.returncode != 0 or "not a valid testsuite" in output:
        raise Mismatch("ant's junitreport refused the report:\n" + output)
    with open(os.path.join(folder, "html", "junit-noframes.html"), encoding="utf-8") as f:
        page = f.read()
    # The package table: Name, Tests, Errors, Failures; then a row per test case.
    rows = re.findall(r'<td><a href="#[^"]*">([^<]*)</a></td><td>(\d+)</td><td>(\d+)</td><td>(\d+)</td>', page)
    suites = [row for row in rows if row[0]]  # the first row is the package, without a name
    if len(suites) != 1:
        raise Mismatch("ant's report shows the suites %s" % (suites,))
    name, tests, errors, failures = suites[0]
    outcome = {"Success": "pass", "Failure": "failure", "Error": "error"}
    cases = {html.unescape(case): outcome[kind]
             for case, kind in re.findall(r"<td>([^<]*)</td><td>(Success|Failure|Error)</td>", page)}
    return html.unescape(name), (int(tests), int(failures), int(errors)), cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--readers", required=True)
    options = parser.parse_args()
    if shutil.which("ant") is None:
        fail("ant is missing: script/setup installs ant and ant-optional")
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    bin_dir = install_npm_readers(options.readers)
    reports = make_reports(options.program, options.work)
    readers = [
        ("ant junitreport", lambda report: read_with_ant(report, options.work)),
        ("junit2json", lambda report: read_with_junit2json(bin_dir, report)),
        ("xunit-viewer", lambda report: read_with_xunit_viewer(bin_dir, report, options.work)),
    ]
    problems = []
    for name, _, _, _, suite, cases in RUNS:
        for reader, read in readers:
            try:
                shown = read(reports[name])
            except Mismatch as e:
                problems.append("%s, %s: %s" % (name, reader, e))
                continue
            wanted = (suite, counted(cases), cases)
            if shown != wanted:
                problems.append("%s, %s shows %s, not %s" % (name, reader, shown, wanted))
            else:
                print("%s, %s: %s tests=%d failures=%d errors=%d" % ((name, reader, suite) + counted(cases)))
    if problems:
        fail("\n".join(problems))


main()
