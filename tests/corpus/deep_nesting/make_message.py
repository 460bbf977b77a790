#!/usr/bin/env python3
"""Writes message.eml: multiparts nested 200 levels deep (the top-level
message is level 1, each multipart's parts one level deeper). The parts of
the level-200 multipart would be dispatched at level 201 and are discarded
whole, nested multipart included; every part around them is extracted."""
import os

DEEPEST = 200


def named(name, body):
    return "Content-Type: text/plain; name=%s\n\n%s" % (name, body)


def too_deep():
    inner = ("Content-Type: multipart/mixed; boundary=b201\n\n--b201\n"
             + named("deep202.txt", "far too deep") + "\n--b201--")
    return [named("deep201.txt", "too deep"), inner, named("deep201b.txt", "too deep as well")]


def multipart(level):
    boundary = "b%03d" % level
    parts = []
    if level == 1:
        parts.append(named("first.txt", "level 2, before the chain"))
    if level == DEEPEST - 1:
        parts.append(named("at200.txt", "level 200, the deepest saved"))
    parts += too_deep() if level == DEEPEST else [multipart(level + 1)]
    if level == DEEPEST - 1:
        parts.append(named("after200.txt", "level 200, after the discarded parts"))
    if level == 1:
        parts.append(named("last.txt", "level 2, after the chain"))
    text = "Content-Type: multipart/mixed; boundary=%s\n\n" % boundary
    for p in parts:
        text += "--%s\n%s\n" % (boundary, p)
    return text + "--%s--" % boundary


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "message.eml"), "w", newline="\n") as f:
        f.write(multipart(1) + "\n")
