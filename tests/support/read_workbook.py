#!/usr/bin/env python3
"""Prints a workbook's sheets as text, read with openpyxl (a reader this project did not write).

    sheet NAME frozen=CELL
    cell TAB cell ...        one line per row

Cells: numbers as Python prints them (n:...), date-times as t:YYYY-MM-DDTHH:MM:SS.mmm
(rounded to the millisecond), booleans b:TRUE / b:FALSE, texts s:..., empty cells nothing.
"""
import datetime
import sys

import openpyxl


def cell_text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "b:TRUE" if value else "b:FALSE"
    if isinstance(value, datetime.datetime):
        ms = round(value.microsecond / 1000)
        value = value.replace(microsecond=0) + datetime.timedelta(milliseconds=ms)
        return "t:" + value.strftime("%Y-%m-%dT%H:%M:%S") + ".%03d" % (value.microsecond // 1000)
    if isinstance(value, (int, float)):
        return "n:" + repr(value)
    return "s:" + str(value)


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    for sheet in book.worksheets:
        print("sheet %s frozen=%s" % (sheet.title, sheet.freeze_panes))
        for row in sheet.iter_rows(values_only=True):
            print("\t".join(cell_text(v) for v in row))


main()
