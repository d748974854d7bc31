#!/usr/bin/env python3
"""Prints what a Windows PE file declares, as JSON: machine, exports,
imported DLLs, resources (a manifest's text too), the version information,
and whether it still carries a symbol table or debugging sections.

  python3 tests/pe_info.py FILE
"""
import json
import struct
import sys

MACHINES = {0x14C: "i386", 0x8664: "x86-64", 0xAA64: "arm64"}
RESOURCE_TYPES = {16: "VERSIONINFO", 24: "MANIFEST", 3: "ICON", 14: "GROUP_ICON",
                  5: "DIALOG", 6: "STRING", 2: "BITMAP", 4: "MENU", 10: "RCDATA"}


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsect, _, self.symtab, self.nsyms, optsize, self.characteristics = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        if self.magic not in (0x10B, 0x20B):
            raise ValueError("unknown optional header")
        if self.magic == 0x10B:
            self.image_base = struct.unpack_from("<I", data, opt + 28)[0]
        else:
            self.image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        self.image_size = struct.unpack_from("<I", data, opt + 56)[0]
        ddir = opt + (96 if self.magic == 0x10B else 112)
        ndirs = struct.unpack_from("<I", data, ddir - 4)[0]
        self.dirs = [struct.unpack_from("<II", data, ddir + 8 * i) for i in range(min(ndirs, 16))]
        self.sections, self.section_names, self.executable = [], [], []
        for i in range(nsect):
            s = opt + optsize + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr))
            self.section_names.append(self.section_name(data[s:s + 8]))
            flags = struct.unpack_from("<I", data, s + 36)[0]
            self.executable.append(bool(flags & 0x20000000))

    def section_name(self, raw):
        name = raw.rstrip(b"\0").decode("latin-1")
        # "/N": a long name (.debug_info, ...) at offset N of the string table
        # that follows the symbol table.
        if name.startswith("/") and name[1:].isdigit() and self.symtab:
            o = self.symtab + 18 * self.nsyms + int(name[1:])
            name = self.data[o:self.data.index(b"\0", o)].decode("latin-1")
        return name

    def off(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("RVA %#x outside every section" % rva)

    def cstr(self, rva):
        o = self.off(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("latin-1")

    def directory(self, i):
        return self.dirs[i] if i < len(self.dirs) and self.dirs[i][0] else None

    def exports(self):
        d = self.directory(0)
        if not d:
            return []
        o = self.off(d[0])
        nnames, _, names_rva = struct.unpack_from("<III", self.data, o + 24)
        return sorted(self.cstr(struct.unpack_from("<I", self.data, self.off(names_rva) + 4 * i)[0])
                      for i in range(nnames))

    def imports(self):
        d = self.directory(1)
        if not d:
            return []
        dlls, o = [], self.off(d[0])
        while True:
            name_rva = struct.unpack_from("<I", self.data, o + 12)[0]
            if not name_rva:
                return dlls
            dlls.append(self.cstr(name_rva))
            o += 20

    def import_slots(self):
        """RVAs of the import address slots the loader fills, every DLL's."""
        d = self.directory(1)
        slots = set()
        if not d:
            return slots
        ptr = 4 if self.magic == 0x10B else 8
        fmt = "<I" if ptr == 4 else "<Q"
        o = self.off(d[0])
        while True:
            lookup, _, _, name_rva, iat = struct.unpack_from("<IIIII", self.data, o)
            if not name_rva:
                return slots
            lo = self.off(lookup or iat)
            i = 0
            while struct.unpack_from(fmt, self.data, lo + i * ptr)[0]:
                slots.add(iat + i * ptr)
                i += 1
            o += 20

    def relocated_code_addresses(self):
        """[(site RVA, RVA it holds)] for every absolute address in code that
        the base relocations name."""
        d = self.directory(5)
        out = []
        if not d:
            return out
        o, end = self.off(d[0]), self.off(d[0]) + d[1]
        while o + 8 <= end:
            page, size = struct.unpack_from("<II", self.data, o)
            if size < 8:
                break
            for i in range((size - 8) // 2):
                entry = struct.unpack_from("<H", self.data, o + 8 + 2 * i)[0]
                kind, rva = entry >> 12, page + (entry & 0xFFF)
                if kind not in (3, 10):  # HIGHLOW, DIR64
                    continue
                sec = next((k for k, (va, sz, _) in enumerate(self.sections)
                            if va <= rva < va + sz), None)
                if sec is None or not self.executable[sec]:
                    continue
                value = struct.unpack_from("<I" if kind == 3 else "<Q", self.data, self.off(rva))[0]
                out.append((rva, value - self.image_base))
            o += size
        return out

    def stray_import_references(self):
        """Code that reads an address from the import section where no import
        slot is: the list ends (0) the loader leaves there make such a call a
        jump to address 0. Returns (references checked, [(site, target)])."""
        d = self.directory(1)
        if not d:
            return 0, []
        sec = next(((va, va + sz) for va, sz, _ in self.sections if va <= d[0] < va + sz), None)
        slots = self.import_slots()
        checked, stray = 0, []
        for site, target in self.relocated_code_addresses():
            if sec and sec[0] <= target < sec[1]:
                checked += 1
                if target not in slots:
                    stray.append((site, target))
        return checked, stray

    def delay_imports(self):
        """{dll: [import address slot values]} of the delay-import table. A
        working slot holds the address of its loader stub inside the image
        until the first call; 0 is a jump to nowhere."""
        d = self.directory(13)
        if not d:
            return {}
        out, o = {}, self.off(d[0])
        ptr = 4 if self.magic == 0x10B else 8
        while True:
            attrs, name_rva, _, iat_rva, int_rva = struct.unpack_from("<IIIII", self.data, o)
            if not name_rva:
                return out
            slots, io, no = [], self.off(iat_rva), self.off(int_rva)
            while struct.unpack_from("<Q" if ptr == 8 else "<I", self.data, no)[0]:
                slots.append(struct.unpack_from("<Q" if ptr == 8 else "<I", self.data, io)[0])
                io += ptr
                no += ptr
            out[self.cstr(name_rva)] = slots
            o += 32

    def resources(self):
        """[(type, name, data bytes)] with type/name an int id or a string."""
        d = self.directory(2)
        if not d:
            return []
        base = self.off(d[0])

        def label(entry):
            if entry & 0x80000000:
                o = base + (entry & 0x7FFFFFFF)
                n = struct.unpack_from("<H", self.data, o)[0]
                return self.data[o + 2:o + 2 + 2 * n].decode("utf-16-le")
            return entry

        def entries(o):
            named, ids = struct.unpack_from("<HH", self.data, o + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, o + 16 + 8 * i)

        out = []
        for tname, tsub in entries(base):
            for nname, nsub in entries(base + (tsub & 0x7FFFFFFF)):
                for _, leaf in entries(base + (nsub & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    o = self.off(rva)
                    out.append((label(tname), label(nname), self.data[o:o + size]))
        return out


def version_info(blob):
    """Fixed file version and the StringFileInfo strings of a VS_VERSIONINFO."""
    result = {"fixed": None, "strings": {}}

    def block(o, depth, path):
        length, vlen, vtype = struct.unpack_from("<HHH", blob, o)
        end = o + length
        k = o + 6
        kend = k
        while blob[kend:kend + 2] != b"\0\0":
            kend += 2
        key = blob[k:kend].decode("utf-16-le")
        v = (kend + 2 + 3) & ~3
        vbytes = vlen * 2 if vtype == 1 else vlen
        if depth == 0 and vlen >= 52:
            ms, ls = struct.unpack_from("<II", blob, v + 8)
            result["fixed"] = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if len(path) == 2 and path[0] == "StringFileInfo":
            result["strings"][key] = blob[v:v + vbytes].decode("utf-16-le").rstrip("\0")
        c = (v + vbytes + 3) & ~3
        while c < end:
            clen = struct.unpack_from("<H", blob, c)[0]
            if clen == 0:
                break
            block(c, depth + 1, path + [key] if depth else [])
            c = (c + clen + 3) & ~3

    block(0, 0, [])
    return result


def describe(path):
    with open(path, "rb") as f:
        pe = PE(f.read())
    info = {
        "machine": MACHINES.get(pe.machine, hex(pe.machine)),
        "format": "PE32" if pe.magic == 0x10B else "PE32+",
        "dll": bool(pe.characteristics & 0x2000),
        "exports": pe.exports(),
        "imports": pe.imports(),
        "delay_imports": pe.delay_imports(),
        "import_references": None,
        "image_base": pe.image_base,
        "image_size": pe.image_size,
        "resources": [],
        "version": None,
        "sections": pe.section_names,
        "stripped": pe.symtab == 0 and pe.nsyms == 0 and
                    not any(n.startswith((".debug", ".zdebug")) for n in pe.section_names),
    }
    checked, stray = pe.stray_import_references()
    info["import_references"] = {
        "relocations": bool(pe.directory(5)), "checked": checked,
        "stray": ["code %#x reads %#x" % (pe.image_base + a, pe.image_base + b) for a, b in stray]}
    for rtype, name, data in pe.resources():
        rtype = RESOURCE_TYPES.get(rtype, rtype)
        res = {"type": rtype, "name": name, "size": len(data), "magic": data[:4].decode("latin-1")}
        if rtype == "TYPELIB" and data[:4] == b"MSFT" and len(data) >= 24:
            # The low nibble of the MSFT header's flags word is the SYSKIND.
            kind = struct.unpack_from("<I", data, 20)[0] & 0xF
            res["syskind"] = {0: "win16", 1: "win32", 2: "mac", 3: "win64"}.get(kind, kind)
        if rtype == "MANIFEST":
            res["text"] = data.decode("utf-8", "replace")
        info["resources"].append(res)
        if rtype == "VERSIONINFO":
            info["version"] = version_info(data)
    return info


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        print(json.dumps(describe(sys.argv[1]), indent=1))
    except (OSError, ValueError, struct.error) as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
