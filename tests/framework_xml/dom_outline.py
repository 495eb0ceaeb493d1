#!/usr/bin/env python3
"""Prints the outline of an XML file as Python's own parser (xml.dom.minidom over expat) reads it:

    dom_outline.py FILE

One line a node, depth first:
    E <depth> <qualified name> {<namespace URI>} <attribute>=<hash> ...   (xmlns attributes left out)
    T <depth> <length in UTF-8 bytes> <hash>    a run of text and CDATA that is not all blanks
    C <depth> <hash>                            a comment
    P <depth> <target> <hash>                   a processing instruction
A hash is the CRC-32 (zlib's) of the UTF-8 bytes, in hexadecimal.
"""

import sys
import zlib
import xml.dom.minidom as minidom
from xml.dom import Node


def crc(text):
    return "%08x" % zlib.crc32(text.encode("utf-8"))


def blank(text):
    return all(c in " \t\r\n" for c in text)


def element(e, depth, out):
    attrs = []
    for i in range(e.attributes.length):
        a = e.attributes.item(i)
        if a.name == "xmlns" or a.name.startswith("xmlns:"):
            continue
        attrs.append("%s=%s" % (a.name, crc(a.value)))
    out.append(("E %d %s {%s} " % (depth, e.tagName, e.namespaceURI or "")) + " ".join(attrs))
    outline(e, depth + 1, out)


def outline(node, depth, out):
    run = None
    for c in list(node.childNodes) + [None]:
        if c is not None and c.nodeType in (Node.TEXT_NODE, Node.CDATA_SECTION_NODE):
            run = (run or "") + c.data
            continue
        if run is not None and not blank(run):
            out.append("T %d %d %s" % (depth, len(run.encode("utf-8")), crc(run)))
        run = None
        if c is None:
            break
        if c.nodeType == Node.ELEMENT_NODE:
            element(c, depth, out)
        elif c.nodeType == Node.COMMENT_NODE:
            out.append("C %d %s" % (depth, crc(c.data)))
        elif c.nodeType == Node.PROCESSING_INSTRUCTION_NODE:
            out.append("P %d %s %s" % (depth, c.target, crc(c.data)))


def main():
    doc = minidom.parse(sys.argv[1])
    out = []
    element(doc.documentElement, 0, out)
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
