#!/usr/bin/env python3
"""Turns the COLLADA binding tables (lib/formats/dae/schema/*.tbl) into C++ binding classes.

Every *.tbl file of the schema folder is read, in file-name order; a new table file needs no
other registration. The output is one header (dae_interfaces.h, every class declared), a few
source files of about equal compile cost (dae_binding_N.cpp) and the test walker
(tests/formats_dae/generated_walker.inc). A CTest check (--check) fails when the checked-in
output differs from what the tables give, so edit a table, run this program, commit both.

Table syntax, one entry per class:

    style exact|cap|item                         accessor spelling of the classes that follow in
                                                 this file (default exact): exact keeps the XML
                                                 name (Get_sid, list Get_Item); cap upper-cases its
                                                 first letter (Get_Sid, Get_IDREF_array) and names
                                                 the item getter of the class's node lists Items;
                                                 item spells as exact and reads the items of a
                                                 repeated container by Get_Item, as a node list
    unit <Name>                                  units group classes into source files
    getters create|find                          how the getters of the classes that follow in
                                                 this file read (default create): create adds an
                                                 absent child or attribute (COLLADA); find never
                                                 writes: an absent child gives null, an absent
                                                 string attribute "", an absent typed attribute
                                                 the conversion error, and an attribute is found
                                                 by its qualified name, then by its local name
    class <Type> "<element>" [words] [: <BaseType>] [flags]
                                                 element class (base TXMLNode unless given); the
                                                 quoted tag and the free words after it are only
                                                 the comment that names the element
    class <Type> "<element>" [words] container <tag> <ItemType> [flags]
                                                 repeated container: its own children with <tag>
                                                 are the items (Get_<tag>(Index), Add, Insert;
                                                 Get_Item(Index) in the item style)
      flags: inherited-first                     the class binds a tag that its base binds too, to
                                                 a class of its own (its registration is made after
                                                 the inherited one and so replaces it); without the
                                                 flag a tag bound twice is a table error
             no-interface                        no IXML name of its own: the class is reached only
                                                 through its base's interface
      attr <name> <type> [absent0]               attribute (absent0: 0 when absent, nothing created)
      text <tag> <type>                          text child (getter and setter of that type)
      family <name> <type> [vectors A-B] [matrices RA-RBxCA-CB] [squares A-B]
                                                 the text children of one value family, in this
                                                 order: the scalar <name> of <type>, the vectors
                                                 <name>2.. (string), the matrices <name>RxC
                                                 (string; rows outer, columns inner) and the
                                                 square matrices <name>NxN
      child <tag> <Type> [ns=<URI>]              single child element (registered, getter only);
                                                 with ns= a child in that namespace binds as well
                                                 as one in the parent's namespace
      list <tag> <ItemType> [field=<Name>] [bind=<Type>]
                                                 node list of repeated children (list class
                                                 ItemTypeList, field F<Tag> or F<Name>); bind
                                                 wraps the items in a class derived from ItemType
      textlist <tag> <ListName>                  node list of text items (list class TXML<ListName>)
      reg <tag> <Type>                           registration only
      use <Group> [from <tag>]                   the members of a group, in its order; with from,
                                                 rotated to start at the member of that tag
    group <Group>                                members shared by several classes (any table);
                                                 its member lines follow as in a class
    nodelist <ItemType>                          declares the node-list class of an item class
                                                 that only tables still to come list

Rules the tables rely on:
- Member order is the order of the operations: getters in member order, then the setters of
  attributes and text children; registrations and node lists follow the same order.
- A class is defined once, in one table; a tag names its class per parent, so one tag binds to
  different classes under different parents. A tag that no class of its parent registers stays
  a plain TXMLNode.
- A derived class ([: Base]) inherits its base's members, registrations and node lists (a base
  may be a repeated container) and adds its own members after them.
- A node-list class belongs to its item class: it is declared once, and its item getter is
  spelled by the item class's style (Get_Item or Items) whichever table lists it.
- A tag is bound once per class, its base classes included (see inherited-first).
- Accessor and field names carry a prefix (Get_, Set_, F), so an XML name that is a C++
  keyword ("bool", "float", "enum") needs no change; class names are the table's.

Types: string bool int64 uint32 int32 int16 uint8 double float.
Type names are written without the TXML prefix. '#' starts a comment.

The tables of the mathml/ subfolder hold the MathML classes: they are written to mathml/
(mathml_interfaces.h, mathml_binding_N.cpp, split class by class) and their walker to
tests/formats_dae_mathml/generated_walker.inc; the COLLADA header only declares the MathML
classes that COLLADA classes name.

Usage: gen_binding.py [--check] [--tables DIR] [--out DIR] [--walker FILE] [--mathml-walker FILE]
  --check compares the generated text with the files on disk and fails on any difference.
  --tables reads the tables of another folder (the schema folder by default).
"""

import argparse
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCHEMA = os.path.join(ROOT, "lib", "formats", "dae", "schema")
WALKER = os.path.join(ROOT, "tests", "formats_dae", "generated_walker.inc")
SOURCE_FILES = 4
MATHML_SOURCE_FILES = 6
MATHML_WALKER = os.path.join(ROOT, "tests", "formats_dae_mathml", "generated_walker.inc")

CPP_TYPES = {
    "string": "std::string", "bool": "bool", "int64": "int64_t", "uint32": "uint32_t",
    "int32": "int32_t", "int16": "int16_t", "uint8": "uint8_t", "double": "double", "float": "float",
}
CONVERT = {
    "bool": "Boolean", "int64": "Int64", "uint32": "UInt32", "int32": "Int32", "int16": "Int16",
    "uint8": "UInt8", "double": "Double", "float": "Single",
}


class Member:
    def __init__(self, kind, name, type_, field=None, flags=(), style="exact", where="", bind=None, ns=None):
        self.kind, self.name, self.type, self.field, self.flags = kind, name, type_, field, set(flags)
        self.style, self.where, self.bind, self.ns = style, where, bind, ns


class Cls:
    def __init__(self, name, element, unit, base=None, container=None, where="", style="exact"):
        self.name, self.element, self.unit, self.base = name, element, unit, base
        self.style = style
        self.container = container  # (item tag, item type) or None
        self.members = []
        self.where = where
        self.flags = set()
        self.find = False      # getters find, never create
        self.mathml = False    # defined by a table of the mathml/ subfolder


def ident(name):
    return re.sub(r"[:\-.]", "_", name)


def cap(s):
    return s[:1].upper() + s[1:]


def fail(msg):
    sys.stderr.write("gen_binding: " + msg + "\n")
    sys.exit(1)


def parse(paths):
    classes, order, groups = {}, [], {}
    for path in paths:
        unit, cur, style, getters = None, None, "exact", "create"
        in_mathml = os.path.basename(os.path.dirname(path)) == "mathml"
        for lineno, raw in enumerate(open(path, encoding="utf-8"), 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            where = "%s:%d" % (os.path.basename(path), lineno)
            words = re.findall(r'"[^"]*"|\S+', line)
            head = words[0]
            if head == "unit":
                unit = words[1]
                continue
            if head == "style":
                if len(words) != 2 or words[1] not in ("exact", "cap", "item"):
                    fail(where + ": style is exact, cap or item")
                style = words[1]
                continue
            if head == "getters":
                if len(words) != 2 or words[1] not in ("create", "find"):
                    fail(where + ": getters is create or find")
                getters = words[1]
                continue
            if head == "nodelist":
                if len(words) != 2:
                    fail(where + ": nodelist names one item class")
                DECLARED_LISTS.append((words[1], where))
                cur = None
                continue
            if head == "group":
                if len(words) != 2 or words[1] in groups:
                    fail(where + ": bad or repeated group")
                cur = Cls(words[1], "", unit, where=where, style=style)
                groups[words[1]] = cur
                continue
            if head == "class":
                if unit is None:
                    fail(where + ": class before unit")
                name = words[1]
                base, container = None, None
                rest = words[2:]
                cut = next((i for i, w in enumerate(rest) if w in (":", "container")), len(rest))
                element, rest = " ".join(rest[:cut]), rest[cut:]
                if not element.startswith('"'):
                    fail(where + ": class %s names no element" % name)
                flags = []
                if rest and rest[0] == ":" and len(rest) >= 2:
                    base, flags = rest[1], rest[2:]
                elif rest and rest[0] == "container" and len(rest) >= 3:
                    container, flags = (rest[1], rest[2]), rest[3:]
                elif rest:
                    fail(where + ": bad class line")
                for f in flags:
                    if f not in CLASS_FLAGS:
                        fail(where + ": unknown class flag " + f)
                if "inherited-first" in flags and not base:
                    fail(where + ": inherited-first needs a base class")
                if name in classes:
                    fail(where + ": class %s defined twice" % name)
                cur = Cls(name, element, unit, base, container, where, style)
                cur.flags = set(flags)
                cur.find, cur.mathml = getters == "find", in_mathml
                classes[name] = cur
                order.append(cur)
                continue
            if cur is None:
                fail(where + ": member outside class")
            kind = head
            if kind in ("attr", "text"):
                if len(words) < 3 or words[2] not in CPP_TYPES:
                    fail(where + ": unknown type " + (words[2] if len(words) > 2 else "(none)"))
                cur.members.append(Member(kind, words[1].strip('"'), words[2], flags=words[3:], style=cur.style, where=where))
            elif kind == "family":
                for name, type_ in family(words, where):
                    cur.members.append(Member("text", name, type_, style=cur.style, where=where))
            elif kind == "use":
                if len(words) not in (2, 4) or (len(words) == 4 and words[2] != "from"):
                    fail(where + ": use <Group> [from <tag>]")
                cur.members.append(Member("use", words[1], words[3] if len(words) == 4 else None, where=where))
            elif kind in ("child", "list", "textlist", "reg"):
                field, bind, ns = None, None, None
                for w in words[3:]:
                    if w.startswith("field="):
                        field = w[6:]
                    elif w.startswith("bind=") and kind == "list":
                        bind = w[5:]
                    elif w.startswith("ns=") and kind == "child":
                        ns = w[3:]
                    else:
                        fail(where + ": unknown option " + w)
                cur.members.append(Member(kind, words[1].strip('"'), words[2], field, style=cur.style, where=where, bind=bind, ns=ns))
            else:
                fail(where + ": unknown member kind " + kind)
    def expand(c, seen):
        out = []
        for m in c.members:
            if m.kind != "use":
                out.append(m)
                continue
            if m.name not in groups:
                fail(m.where + ": unknown group " + m.name)
            if m.name in seen:
                fail(m.where + ": group %s uses itself" % m.name)
            members = expand(groups[m.name], seen | {m.name})
            if m.type:
                start = next((i for i, g in enumerate(members) if g.name == m.type), None)
                if start is None:
                    fail(m.where + ": group %s has no member %s" % (m.name, m.type))
                members = members[start:] + members[:start]
            for g in members:
                out.append(Member(g.kind, g.name, g.type, g.field, g.flags, c.style, g.where, g.bind, g.ns))
        return out

    for c in order:
        c.members = expand(c, set())
    for item, where in DECLARED_LISTS:
        if item not in classes:
            fail(where + ": nodelist of unknown class " + item)
    for c in order:
        for ref in [c.base] + [m.type for m in c.members if m.kind in ("child", "list", "reg")] + \
                   [m.bind for m in c.members if m.bind] + ([c.container[1]] if c.container else []):
            if ref and ref not in classes:
                fail(c.where + ": %s refers to unknown class %s" % (c.name, ref))
    check_bindings(classes, order)
    return classes, order


def family(words, where):
    """The text children of one value family line (see the table syntax)."""
    if len(words) < 3 or words[2] not in CPP_TYPES:
        fail(where + ": family <name> <scalar type> [vectors A-B] [matrices RA-RBxCA-CB] [squares A-B]")
    name, out = words[1], [(words[1], words[2])]

    def span(text, pattern):
        m = re.fullmatch(pattern, text)
        if not m:
            fail(where + ": bad range " + text)
        return [int(g) for g in m.groups()]

    rest = words[3:]
    if len(rest) % 2:
        fail(where + ": family options come in pairs")
    vectors, matrices, squares = [], [], []
    for key, value in zip(rest[::2], rest[1::2]):
        if key == "vectors":
            a, b = span(value, r"(\d)-(\d)")
            vectors = ["%s%d" % (name, n) for n in range(a, b + 1)]
        elif key == "matrices":
            r1, r2, c1, c2 = span(value, r"(\d)-(\d)x(\d)-(\d)")
            matrices = ["%s%dx%d" % (name, r, c) for r in range(r1, r2 + 1) for c in range(c1, c2 + 1)]
        elif key == "squares":
            a, b = span(value, r"(\d)-(\d)")
            squares = ["%s%dx%d" % (name, n, n) for n in range(a, b + 1)]
        else:
            fail(where + ": unknown family option " + key)
    return out + [(t, "string") for t in vectors + matrices + squares]


def chain(c, classes):
    """The class and its bases, the class first."""
    out = []
    while c:
        out.append(c)
        c = classes[c.base] if c.base else None
    return out


def check_bindings(classes, order):
    """One class per tag and class (the bases included, unless the class is inherited-first),
    list bindings derived from their item class, and no getter typed by a class without an
    interface."""
    for c in order:
        own = {}
        for tag, _ in registrations(c):
            if tag in own:
                fail(c.where + ": %s binds the tag %s twice" % (c.name, tag))
            own[tag] = True
        inherited = {t for b in chain(c, classes)[1:] for t, _ in registrations(b)}
        replaced = [t for t in own if t in inherited]
        if replaced and "inherited-first" not in c.flags:
            fail(c.where + ": %s binds %s, which its base binds; mark it inherited-first" % (c.name, replaced[0]))
        if "inherited-first" in c.flags and not replaced:
            fail(c.where + ": %s is inherited-first but replaces no registration of its base" % c.name)
        for m in c.members:
            if m.bind and classes[m.type] not in chain(classes[m.bind], classes):
                fail(m.where + ": %s is not derived from %s" % (m.bind, m.type))
            if m.kind in ("child", "list") and "no-interface" in classes[m.type].flags:
                fail(m.where + ": %s has no interface to return" % m.type)
        if c.container and "no-interface" in classes[c.container[1]].flags:
            fail(c.where + ": %s has no interface to return" % c.container[1])


def field_name(m):
    return "F" + (m.field if m.field else cap(ident(m.name)))


def acc(name, style):
    """The accessor name after Get_/Set_: the XML name, or with its first letter upper-cased."""
    if style == "cap":
        return cap(re.sub(r"[:\-.]", "_", name))
    return ident(name)


def getter_name(m):
    if m.field:
        return "Get_" + (m.field if m.style == "cap" else m.field[:1].lower() + m.field[1:])
    return "Get_" + acc(m.name, m.style)


def container_getter(c):
    """Item getter of a repeated container: Get_<item tag>, or Get_Item in the item style."""
    return "Get_Item" if c.style == "item" else "Get_" + acc(c.container[0], c.style)


def item_getter(item):
    """Item getter of the node list of an item class (Items for cap-style classes)."""
    return "Items" if item and CLASSES[item].style == "cap" else "Get_Item"


def list_classes(order, declared=True):
    """Node-list classes in first-use order: (list name, item type or None for text lists)."""
    seen, out = set(), []
    for c in order:
        for m in c.members:
            if m.kind == "list":
                key = m.type + "List"
            elif m.kind == "textlist":
                key = m.type
            else:
                continue
            if key not in seen:
                seen.add(key)
                out.append((key, m.type if m.kind == "list" else None))
    for item, _ in DECLARED_LISTS if declared else []:
        if item + "List" not in seen:
            seen.add(item + "List")
            out.append((item + "List", item))
    return out


def sorted_for_header(order, classes):
    done, out = set(), []

    def visit(c):
        if c.name in done:
            return
        if c.base:
            visit(classes[c.base])
        done.add(c.name)
        out.append(c)

    for c in order:
        visit(c)
    return out


def registrations(c):
    regs = [(m.name, m.bind or m.type) for m in c.members if m.kind in ("child", "list", "reg")]
    if c.container:
        regs.insert(0, c.container)
    return regs


def foreign(order):
    """MathML classes that the given COLLADA classes name, in first-use order."""
    out = []
    for c in order:
        for m in c.members:
            for t in (m.type, m.bind):
                if t in CLASSES and CLASSES[t].mathml and t not in out and m.kind in ("child", "list", "reg"):
                    out.append(t)
    return out


def header(order, classes, mathml=False):
    lists = list_classes(order, not mathml)
    o = []
    o.append("#pragma once")
    if mathml:
        o.append("// Generated by tools/dae/gen_binding.py from lib/formats/dae/schema/mathml/*.tbl: do not edit.")
        o.append("// The MathML binding classes; each interface IXML<type> is the class TXML<type> itself.")
    else:
        o.append("// Generated by tools/dae/gen_binding.py from lib/formats/dae/schema/*.tbl: do not edit.")
        o.append("// The COLLADA binding classes; each interface IXML<type> is the class TXML<type> itself.")
    o.append("")
    o.append('#include "framework/xml/xmldoc.h"')
    o.append("")
    o.append("#include <cstdint>")
    o.append("#include <memory>")
    o.append("#include <string>")
    o.append("")
    o.append("namespace vantrel {")
    o.append("")
    outside = [] if mathml else foreign(order)
    for c in order:
        o.append("class TXML%s;" % c.name)
    for name, _ in lists:
        o.append("class TXML%s;" % name)
    for name in outside:
        o.append("class TXML%s; // MathML (mathml/mathml_interfaces.h)" % name)
    o.append("")
    for c in order:
        if "no-interface" not in c.flags:
            o.append("using IXML%s = TXML%s;" % (c.name, c.name))
    for name, _ in lists:
        o.append("using IXML%s = TXML%s;" % (name, name))
    for name in outside:
        o.append("using IXML%s = TXML%s;" % (name, name))
    o.append("")
    for c in sorted_for_header(order, classes):
        o.extend(class_decl(c))
    for name, item in lists:
        o.extend(list_decl(name, item))
    o.append("} // namespace vantrel")
    o.append("")
    return "\n".join(o)


def ptr(t):
    return "std::shared_ptr<IXML%s>" % t


def class_decl(c):
    base = "TXML" + c.base if c.base else ("fmx::TXMLNodeCollection" if c.container else "fmx::TXMLNode")
    o = ['// %s' % c.element, "class TXML%s : public %s {" % (c.name, base), "public:",
         "    static constinit const fmx::TXMLNodeClassInfo ClassInfo;"]
    getters, setters = [], []
    for m in c.members:
        if m.kind in ("attr", "text"):
            getters.append("    %s %s();" % (CPP_TYPES[m.type], getter_name(m)))
            arg = "const std::string&" if m.type == "string" else CPP_TYPES[m.type]
            setters.append("    void Set_%s(%s Value);" % (acc(m.name, m.style), arg))
        elif m.kind == "child":
            getters.append("    %s %s();" % (ptr(m.type), getter_name(m)))
        elif m.kind == "list":
            getters.append("    %s %s();" % (ptr(m.type + "List"), getter_name(m)))
        elif m.kind == "textlist":
            getters.append("    %s %s();" % (ptr(m.type), getter_name(m)))
    if c.container:
        tag, item = c.container
        attr_getters = getters
        getters = attr_getters + ["    %s %s(int32_t Index);" % (ptr(item), container_getter(c))]
        setters = setters + ["    %s Add();" % ptr(item), "    %s Insert(int32_t Index);" % ptr(item)]
    o += getters + setters
    fields = [m for m in c.members if m.kind in ("list", "textlist")]
    if c.container:
        o.append("protected:")
        o.append("    void AfterConstruction() override;")
    if fields:
        o.append("private:")
        for m in fields:
            o.append("    fmx::TXMLNodeCollection* %s = nullptr;" % field_name(m))
    o.append("};")
    o.append("")
    return o


def list_decl(name, item):
    o = ["class TXML%s : public fmx::TXMLNodeCollection {" % name, "public:",
         "    static constinit const fmx::TXMLNodeClassInfo ClassInfo;"]
    if item:
        o += ["    %s Add();" % ptr(item), "    %s Insert(int32_t Index);" % ptr(item),
              "    %s %s(int32_t Index);" % (ptr(item), item_getter(item))]
    else:
        o += ["    std::shared_ptr<fmx::IXMLNode> Add(const std::string& Value);",
              "    std::shared_ptr<fmx::IXMLNode> Insert(int32_t Index, const std::string& Value);",
              "    std::string Get_Item(int32_t Index);"]
    o += ["};", ""]
    return o


def class_defs(c):
    n = "TXML" + c.name
    o = ['// %s' % c.element]
    regs = registrations(c)
    if regs:
        o.append("static constexpr fmx::TXMLChildRegistration k%s_Children[] = {" % c.name)
        spaces = {m.name: m.ns for m in c.members if m.kind == "child" and m.ns}
        for tag, t in regs:
            if tag in spaces:
                o.append('    {"%s", &TXML%s::ClassInfo, "%s"},' % (tag, t, spaces[tag]))
            else:
                o.append('    {"%s", &TXML%s::ClassInfo},' % (tag, t))
        o.append("};")
    parent = "&TXML%s::ClassInfo" % c.base if c.base else (
        "&fmx::TXMLNodeCollection::ClassInfo" if c.container else "&fmx::TXMLNode::ClassInfo")
    o.append('constinit const fmx::TXMLNodeClassInfo %s::ClassInfo = {"%s", %s, &fmx::CreateXMLNodeObject<%s>, %s, %d};'
             % (n, n, parent, n, ("k%s_Children" % c.name) if regs else "nullptr", len(regs)))
    # Node lists are made on first use (HostedList): most wrappers never ask for most lists.
    if c.container:
        o.append("void %s::AfterConstruction()" % n)
        o.append("{")
        o.append('    SetItemTag("%s");' % c.container[0])
        base = "TXML" + c.base if c.base else ("fmx::TXMLNodeCollection" if c.container else "fmx::TXMLNode")
        o.append("    %s::AfterConstruction();" % base)
        o.append("}")
    for m in c.members:
        g = getter_name(m)
        if m.kind == "attr" and c.find:
            if m.type == "string":
                body = 'return FindAttrText("%s");' % m.name
            else:
                body = 'return fmx::TXMLValue::To%s(FindAttrValue("%s"));' % (CONVERT[m.type], m.name)
            o.append("%s %s::%s()\n{\n    %s\n}" % (CPP_TYPES[m.type], n, g, body))
        elif m.kind == "attr":
            if m.type == "string":
                body = 'return AttrString("%s");' % m.name
            elif "absent0" in m.flags:
                body = ('if (!HasAttribute("%s")) return 0;\n    return fmx::TXMLValue::To%s(AttrValue("%s"));'
                        % (m.name, CONVERT[m.type], m.name))
            else:
                body = 'return fmx::TXMLValue::To%s(AttrValue("%s"));' % (CONVERT[m.type], m.name)
            o.append("%s %s::%s()\n{\n    %s\n}" % (CPP_TYPES[m.type], n, g, body))
        elif m.kind == "text":
            if m.type == "string":
                body = 'return ChildText("%s");' % m.name
            else:
                body = 'return fmx::TXMLValue::To%s(ChildValue("%s"));' % (CONVERT[m.type], m.name)
            o.append("%s %s::%s()\n{\n    %s\n}" % (CPP_TYPES[m.type], n, g, body))
        elif m.kind == "child":
            how = "FindChildAs" if c.find else "ChildAs"
            o.append('%s %s::%s() { return %s<TXML%s>("%s"); }' % (ptr(m.type), n, g, how, m.type, m.name))
        elif m.kind == "list":
            lst = m.type + "List"
            o.append('%s %s::%s() { return HostedList<TXML%s>(%s, "%s"); }'
                     % (ptr(lst), n, g, lst, field_name(m), m.name))
        elif m.kind == "textlist":
            o.append('%s %s::%s() { return HostedList<TXML%s>(%s, "%s"); }'
                     % (ptr(m.type), n, g, m.type, field_name(m), m.name))
    for m in c.members:
        if m.kind not in ("attr", "text"):
            continue
        arg = "const std::string&" if m.type == "string" else CPP_TYPES[m.type]
        val = "Value" if m.type == "string" else "fmx::TXMLValue::From%s(Value)" % CONVERT[m.type]
        call = 'SetAttribute("%s", %s);' % (m.name, val) if m.kind == "attr" else 'SetChildValue("%s", %s);' % (m.name, val)
        o.append("void %s::Set_%s(%s Value) { %s }" % (n, acc(m.name, m.style), arg, call))
    if c.container:
        tag, item = c.container
        o.append("%s %s::%s(int32_t Index) { return CastNode<TXML%s>(GetItem(Index)); }" % (ptr(item), n, container_getter(c), item))
        o.append("%s %s::Add() { return CastNode<TXML%s>(AddItem(-1)); }" % (ptr(item), n, item))
        o.append("%s %s::Insert(int32_t Index) { return CastNode<TXML%s>(AddItem(Index)); }" % (ptr(item), n, item))
    o.append("")
    return o


def list_defs(name, item):
    n = "TXML" + name
    o = ['constinit const fmx::TXMLNodeClassInfo %s::ClassInfo = {"%s", &fmx::TXMLNodeCollection::ClassInfo, '
         '&fmx::CreateXMLNodeObject<%s>, nullptr, 0};' % (n, n, n)]
    if item:
        o += ["%s %s::Add() { return CastNode<TXML%s>(AddItem(-1)); }" % (ptr(item), n, item),
              "%s %s::Insert(int32_t Index) { return CastNode<TXML%s>(AddItem(Index)); }" % (ptr(item), n, item),
              "%s %s::%s(int32_t Index) { return CastNode<TXML%s>(GetItem(Index)); }" % (ptr(item), n, item_getter(item), item)]
    else:
        o += ["std::shared_ptr<fmx::IXMLNode> %s::Add(const std::string& Value) { return AddTextItem(-1, Value); }" % n,
              "std::shared_ptr<fmx::IXMLNode> %s::Insert(int32_t Index, const std::string& Value) { return AddTextItem(Index, Value); }" % n,
              "std::string %s::Get_Item(int32_t Index) { return ItemText(Index); }" % n]
    o.append("")
    return o


def weight(c):
    """Rough compile cost of a class: its class info, and per member the functions it makes
    (getters of elements and lists instantiate templates and weigh more than value accessors)."""
    return 3 + sum(3 if m.kind in ("child", "list", "textlist") else 2 for m in c.members) + (6 if c.container else 0)


def sources(order, mathml=False):
    """Splits the definitions into SOURCE_FILES units of about equal compile cost: whole table
    units in table order, then the node-list classes. The MathML classes are split class by
    class into MATHML_SOURCE_FILES units: one carrier of the child group alone weighs more than
    most COLLADA table units."""
    count = MATHML_SOURCE_FILES if mathml else SOURCE_FILES
    atoms = []
    for c in order:
        if atoms and atoms[-1][0] == c.unit and not mathml:
            atoms[-1][1].append(c)
            atoms[-1][2] += weight(c)
        else:
            atoms.append([c.unit, [c], weight(c)])
    lists = list_classes(order, not mathml)
    for name, item in lists:
        atoms.append([None, (name, item), 5])
    total = sum(a[2] for a in atoms)
    files, cur, acc = [], [], 0
    for a in atoms:
        cur.append(a)
        acc += a[2]
        if acc >= total * (len(files) + 1) / count and len(files) < count - 1:
            files.append(cur)
            cur = []
    files.append(cur)
    out = {}
    for i, group in enumerate(files):
        units = []
        for a in group:
            name = a[0] if a[0] else "node lists"
            if name not in units:
                units.append(name)
        if mathml:
            o = ["// Generated by tools/dae/gen_binding.py from lib/formats/dae/schema/mathml/*.tbl: do not edit.",
                 "// Units: " + ", ".join(units) + ".", "",
                 '#include "lib/formats/dae/schema/mathml/mathml_interfaces.h"', "", "namespace vantrel {", ""]
        else:
            o = ["// Generated by tools/dae/gen_binding.py from lib/formats/dae/schema/*.tbl: do not edit.",
                 "// Units: " + ", ".join(units) + ".", "",
                 '#include "lib/formats/dae/schema/dae_interfaces.h"']
            if foreign([c for a in group if a[0] is not None for c in a[1]]):
                o.append('#include "lib/formats/dae/schema/mathml/mathml_interfaces.h"')
            o += ["", "namespace vantrel {", ""]
        for a in group:
            if a[0] is None:
                o.extend(list_defs(*a[1]))
            else:
                for c in a[1]:
                    o.extend(class_defs(c))
        o += ["} // namespace vantrel", ""]
        out[("mathml_binding_%d.cpp" if mathml else "dae_binding_%d.cpp") % (i + 1)] = "\n".join(o)
    return out


def walker(order, mathml=False):
    """A test walker: visits every present child through its getter and every list item."""
    o = ["// Generated by tools/dae/gen_binding.py: do not edit.",
         "// Included by the binding tests; needs a TWalker with Visit(node, tag) and ListCount(node, tag, n).", ""]
    if mathml:
        o[-1:-1] = ['#include "lib/formats/dae/schema/mathml/mathml_interfaces.h"']
    for c in order:
        o.append("inline void Walk_%s(TWalker& w, vantrel::TXML%s& e)" % (c.name, c.name))
        o.append("{")
        o.append("    (void)w; (void)e;")
        chain, cur = [], c
        while cur:
            chain.insert(0, cur)
            cur = CLASSES.get(cur.base) if cur.base else None
        for k in chain:
            for m in k.members:
                if m.kind == "child" and k.find:
                    o.append('    if (auto c = e.%s()) w.Visit(c, "%s");' % (getter_name(m), m.name))
                elif m.kind == "child" and CLASSES[m.type].mathml and not mathml:
                    # MathML classes are complete in their own header only: the walk goes on
                    # through the node, as the MathML walker's.
                    o.append('    if (auto c = e.ChildNodes().FindNode("%s")) w.Visit(c, "%s");' % (m.name, m.name))
                elif m.kind == "child":
                    o.append('    if (e.ChildNodes().FindNode("%s")) w.Visit(e.%s(), "%s");' % (m.name, getter_name(m), m.name))
                elif m.kind == "list":
                    o.append("    { auto l = e.%s(); w.ListCount(e, \"%s\", l->Count());" % (getter_name(m), m.name))
                    o.append('      for (int i = 0; i < l->Count(); ++i) w.Visit(l->%s(i), "%s"); }' % (item_getter(m.type), m.name))
                elif m.kind == "textlist":
                    o.append("    { auto l = e.%s(); w.ListCount(e, \"%s\", l->Count());" % (getter_name(m), m.name))
                    o.append("      for (int i = 0; i < l->Count(); ++i) w.VisitText(l->GetItem(i)); }")
            if k.container:
                tag = k.container[0]
                o.append('    w.ListCount(e, "%s", e.Count());' % tag)
                o.append('    for (int i = 0; i < e.Count(); ++i) w.Visit(e.%s(i), "%s");' % (container_getter(k), tag))
        o.append("}")
    o.append("")
    o.append("inline bool %s(TWalker& w, fmx::TXMLNode& n)" % ("WalkMathBound" if mathml else "WalkBound"))
    o.append("{")
    o.append("    auto* info = n.NodeClass();")
    for c in order:
        o.append("    if (info == &vantrel::TXML%s::ClassInfo) { Walk_%s(w, static_cast<vantrel::TXML%s&>(n)); return true; }"
                 % (c.name, c.name, c.name))
    o.append("    return false;")
    o.append("}")
    o.append("")
    return "\n".join(o)


CLASS_FLAGS = ("inherited-first", "no-interface")
CLASSES = {}
DECLARED_LISTS = []  # (item class, where) of the nodelist lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--tables", default=SCHEMA)
    ap.add_argument("--out", default=SCHEMA)
    ap.add_argument("--walker", default=WALKER)
    ap.add_argument("--mathml-walker", default=MATHML_WALKER)
    args = ap.parse_args()
    tables = sorted(glob.glob(os.path.join(args.tables, "*.tbl")))
    if not tables:
        fail("no tables in " + args.tables)
    tables += sorted(glob.glob(os.path.join(args.tables, "mathml", "*.tbl")))
    classes, all_order = parse(tables)
    CLASSES.update(classes)
    order = [c for c in all_order if not c.mathml]
    math = [c for c in all_order if c.mathml]
    files = {os.path.join(args.out, "dae_interfaces.h"): header(order, classes)}
    for name, text in sources(order).items():
        files[os.path.join(args.out, name)] = text
    files[args.walker] = walker(order)
    if math:
        out = os.path.join(args.out, "mathml")
        files[os.path.join(out, "mathml_interfaces.h")] = header(math, classes, True)
        for name, text in sources(math, True).items():
            files[os.path.join(out, name)] = text
        files[args.mathml_walker] = walker(math, True)
    order = all_order
    stale = []
    for path, text in files.items():
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old != text:
            stale.append(path)
            if not args.check:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
    if args.check and stale:
        fail("generated files out of date (run tools/dae/gen_binding.py): " + ", ".join(stale))
    n_lists = len(list_classes(order))
    print("gen_binding: %d classes, %d node lists%s" % (len(order), n_lists, ", up to date" if args.check else ""))


if __name__ == "__main__":
    main()
