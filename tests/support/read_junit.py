#!/usr/bin/env python3
"""Prints a JUnit XML report as junitparser reads it (a reader this project did not write).

    root testsuite                  (or: suites tests=N failures=N errors=N, for <testsuites>)
    suite NAME tests=N failures=N errors=N skipped=N time=T timestamp=TEXT hostname=TEXT
    property NAME VALUE
    case CLASSNAME NAME time=T
    failure TYPE MESSAGE TEXT       (or error ...), after its case
    out TEXT                        the case's system-out, after its case
    counted tests=N failures=N errors=N   what the cases add up to

Every text is a JSON string, so that blanks and control characters show. The file must be
UTF-8: any other byte fails the script, as a broken XML file does.
"""
import json
import sys

from junitparser import Error, Failure, JUnitXml, TestSuite


def text(value):
    return json.dumps(value, ensure_ascii=False)


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        f.read().decode("utf-8")
    report = JUnitXml.fromfile(path)
    if isinstance(report, TestSuite):
        print("root testsuite")
        suites = [report]
    else:
        print("suites tests=%s failures=%s errors=%s" % (report.tests, report.failures, report.errors))
        suites = list(report)
    counted = {"tests": 0, "failures": 0, "errors": 0}
    for suite in suites:
        print("suite %s tests=%s failures=%s errors=%s skipped=%s time=%s timestamp=%s hostname=%s" % (
            text(suite.name), suite.tests, suite.failures, suite.errors, suite.skipped, suite.time,
            text(suite.timestamp), text(suite.hostname)))
        for prop in suite.properties():
            print("property %s %s" % (text(prop.name), text(prop.value)))
        for case in suite:
            counted["tests"] += 1
            print("case %s %s time=%s" % (text(case.classname), text(case.name), case.time))
            for result in case.result:
                kind = "failure" if isinstance(result, Failure) else "error" if isinstance(result, Error) else "other"
                counted[kind + "s"] = counted.get(kind + "s", 0) + 1
                print("%s %s %s %s" % (kind, text(result.type), text(result.message), text(result.text)))
            if case.system_out is not None:
                print("out %s" % text(case.system_out))
    print("counted tests=%(tests)s failures=%(failures)s errors=%(errors)s" % counted)


main()
