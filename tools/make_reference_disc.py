#!/usr/bin/env python3
"""Builds the synthetic reference disc that the launcher's default build accepts.

The real disc's sizes and digests are not ours to ship, so the default identity
documents describe this generated disc instead. Everything here is written from
the published formats (ISO 9660, ELF32, raw DEFLATE) and the CORE.KZ7 container
layout, independently of the launcher's own readers, so the two check each other.

    make_reference_disc.py OUT_DIR            reference disc, documents, variants
    make_reference_disc.py --bench PATH SIZE  one large image the default build
                                              accepts (other version, pinned CORE)
"""

import hashlib
import json
import random
import struct
import sys
import zlib
from pathlib import Path

SECTOR = 2048
ENTRY_ADDRESS = 0x00100008
VOLUME_ID = "TRACKFIRE"
# Large enough that a copy spans several 4 MiB chunks.
PADDING_BYTES = 9 * 1024 * 1024 + 12345
# Variants whose length does not matter stay small.
SMALL_PADDING = 100000


def sha(data):
    return hashlib.sha256(data).hexdigest()


def pseudo_random(seed, size):
    """Deterministic bytes; every other 16-byte block is zero so they compress a little."""
    data = bytearray(random.Random(seed).randbytes(size))
    for start in range(16, size, 32):
        data[start:start + 16] = bytes(min(16, size - start))
    return bytes(data)


# ---------------------------------------------------------------- main program

# (target address, payload size, p_type, p_offset, p_memsz extra, p_flags, p_align)
# Listed in the order CORE.KZ7 holds them; file offsets deliberately differ from
# that order so the program header table must be sorted.
SEGMENTS = [
    (0x00200000, 0x3000, 1, 0x12000, 0x800, 6, 0x1000),
    (0x00100000, 0x11000, 1, 0x1000, 0, 5, 0x1000),
    (0x00300000, 0x700, 1, 0x15000, 0x100, 4, 0x10),
]
ELF_SIZE = 0x15000 + 0x700 + 0x40  # a little tail after the last segment


def segment_payloads():
    return [pseudo_random(f"seg{i}", s[1]) for i, s in enumerate(SEGMENTS)]


def core_payload(payloads, count=None, entry=ENTRY_ADDRESS, trailing=b""):
    first = b"KZ7 core container\x00"
    second = b"build 2.00 ntsc\x00\x00\x00"
    out = bytearray()
    out += struct.pack("<H", len(first)) + first
    out += struct.pack("<H", len(second)) + second
    out += struct.pack("<II", len(SEGMENTS) if count is None else count, entry)
    offsets = []
    for seg, data in zip(SEGMENTS, payloads):
        out += struct.pack("<II", seg[0], len(data))
        offsets.append(len(out))
        out += data
    return bytes(out) + trailing, offsets


def deflate_raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return c.compress(data) + c.flush()


def pack_core(payload, declared=None, stream=None):
    stream = deflate_raw(payload) if stream is None else stream
    size = len(payload) if declared is None else declared
    return b"KZ" + struct.pack("<I", size) + stream


def program_header(seg):
    target, size, p_type, offset, extra, flags, align = seg
    return {
        "type": p_type,
        "file_offset": offset,
        "virtual_address": target,
        "physical_address": target,
        "file_size": size,
        "memory_size": size + extra,
        "flags": flags,
        "alignment": align,
    }


def build_elf(payloads):
    order = sorted(range(len(SEGMENTS)), key=lambda i: SEGMENTS[i][3])
    elf = bytearray(ELF_SIZE)
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header = ident + struct.pack(
        "<HHIIIIIHHHHHH", 2, 8, 1, ENTRY_ADDRESS, 52, 0, 0x20924001, 52, 32, len(SEGMENTS), 0, 0, 0
    )
    elf[0:52] = header
    for slot, i in enumerate(order):
        ph = program_header(SEGMENTS[i])
        fields = [ph[k] for k in ("type", "file_offset", "virtual_address", "physical_address",
                                  "file_size", "memory_size", "flags", "alignment")]
        elf[52 + 32 * slot:52 + 32 * (slot + 1)] = struct.pack("<8I", *fields)
        elf[ph["file_offset"]:ph["file_offset"] + ph["file_size"]] = payloads[i]
    return bytes(elf)


# ---------------------------------------------------------------- ISO 9660

def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def dir_record(name, extent, size, is_dir=False):
    ident = name if isinstance(name, bytes) else name.encode()
    length = 33 + len(ident)
    length += length % 2
    rec = bytearray(length)
    rec[0] = length
    rec[2:10] = both32(extent)
    rec[10:18] = both32(size)
    rec[18:25] = bytes([126, 1, 1, 0, 0, 0, 0])
    rec[25] = 2 if is_dir else 0
    rec[28:32] = both16(1)
    rec[32] = len(ident)
    rec[33:33 + len(ident)] = ident
    return bytes(rec)


def build_iso(files, volume_id=VOLUME_ID, block_size=SECTOR, root_sectors=1, subdir_files=None,
              root_record=None):
    """files: list of (ISO name with ;1, bytes) in the root directory."""
    root_lba = 18
    next_lba = root_lba + root_sectors
    sub_lba = None
    if subdir_files:
        sub_lba = next_lba
        next_lba += 1
    placed = []
    for name, data in files + (subdir_files or []):
        placed.append((name, next_lba, data))
        next_lba += max(1, (len(data) + SECTOR - 1) // SECTOR)
    total = next_lba

    root = bytearray(SECTOR * root_sectors)
    pos = 0
    entries = [dir_record(b"\x00", root_lba, len(root), True), dir_record(b"\x01", root_lba, len(root), True)]
    if subdir_files:
        entries.append(dir_record("GAME", sub_lba, SECTOR, True))
    entries += [dir_record(n, lba, len(d)) for n, lba, d in placed[:len(files)]]
    for i, rec in enumerate(entries):
        # With two root sectors, the files go to the second one after a zero byte.
        if root_sectors > 1 and i == 2:
            pos = SECTOR
        root[pos:pos + len(rec)] = rec
        pos += len(rec)

    image = bytearray(total * SECTOR)
    pvd = bytearray(SECTOR)
    pvd[0] = 1
    pvd[1:6] = b"CD001"
    pvd[6] = 1
    pvd[8:40] = b"PLAYSTATION".ljust(32)
    pvd[40:72] = volume_id.encode().ljust(32)
    pvd[80:88] = both32(total)
    pvd[120:124] = both16(1)
    pvd[124:128] = both16(1)
    pvd[128:132] = both16(block_size)
    pvd[156:190] = root_record or dir_record(b"\x00", root_lba, len(root), True)
    pvd[881] = 1
    image[16 * SECTOR:17 * SECTOR] = pvd
    image[17 * SECTOR:17 * SECTOR + 7] = b"\xffCD001\x01"
    image[root_lba * SECTOR:root_lba * SECTOR + len(root)] = root
    if subdir_files:
        sub = b"".join([dir_record(b"\x00", sub_lba, SECTOR, True), dir_record(b"\x01", root_lba, len(root), True)]
                       + [dir_record(n, lba, len(d)) for n, lba, d in placed[len(files):]])
        image[sub_lba * SECTOR:sub_lba * SECTOR + len(sub)] = sub
    for name, lba, data in placed:
        image[lba * SECTOR:lba * SECTOR + len(data)] = data
    return bytes(image)


def raw_2352(image):
    """The same disc as a raw CD image: sync, header and error data around each sector."""
    out = bytearray()
    for lba in range(len(image) // SECTOR):
        out += b"\x00" + b"\xff" * 10 + b"\x00" + bytes([0, 2, lba % 75, 2])
        out += image[lba * SECTOR:(lba + 1) * SECTOR] + bytes(288)
    return bytes(out)


def system_cnf(boot="cdrom0:\\SCUS_900.00;1", ver="2.00", vmode="NTSC"):
    return f"BOOT2 = {boot}\r\nVER = {ver}\r\nVMODE = {vmode}\r\n".encode()


BOOT_PROGRAM = b"\x7fELF" + pseudo_random("boot", 60000)


def disc_files(cnf=None, core=None, padding=SMALL_PADDING, extra=()):
    files = []
    if cnf is not False:
        files.append(("SYSTEM.CNF;1", system_cnf() if cnf is None else cnf))
    files.append(("SCUS_900.00;1", BOOT_PROGRAM))
    files.append(("CORE.KZ7;1", core))
    files += list(extra)
    files.append(("DATA.BIN;1", pseudo_random("padding", padding) if padding else b""))
    return files


# ---------------------------------------------------------------- documents

def documents(iso, cnf, core, elf, payloads, offsets):
    files = {
        "/CORE.KZ7;1": {"size_bytes": len(core), "sha256": sha(core)},
        "/SCUS_900.00;1": {"size_bytes": len(BOOT_PROGRAM), "sha256": sha(BOOT_PROGRAM)},
        "/SYSTEM.CNF;1": {"size_bytes": len(cnf), "sha256": sha(cnf)},
    }
    disc = {
        "schema_version": 1,
        "disc": {"size_bytes": len(iso), "sha256": sha(iso)},
        "files": files,
        "system": {"boot_path": "/SCUS_900.00;1", "serial": "SCUS-90000", "version": "2.00", "video_mode": "NTSC"},
    }
    records = []
    for i, (seg, data, off) in enumerate(zip(SEGMENTS, payloads, offsets)):
        records.append({
            "record_index": i,
            "core_target_address": seg[0],
            "size_bytes": len(data),
            "inflated_payload_offset": off,
            "payload_sha256": sha(data),
            "address_delta": 0,
            "all_payload_bytes_match": True,
            "reference_program_header": program_header(seg),
        })
    zero_fill = [{"start": s[0] + s[1], "end_exclusive": s[0] + s[1] + s[4], "evidence": "bss"}
                 for s in SEGMENTS if s[4]]
    native = {
        "native_elf_size": len(elf),
        "native_elf_sha256": sha(elf),
        "entry_address": ENTRY_ADDRESS,
        "records": records,
        "reference_elf_sha256": sha(elf),
        "payload_records_matched": len(records),
        "loaded_layout_matches_reference_policy": True,
        "native_alignment_valid": True,
        "zero_fill_ranges": zero_fill,
    }
    return disc, native


def core_variants(payloads):
    """CORE.KZ7 files that each break one rule of the container or the records."""
    good, _ = core_payload(payloads)
    changed = [bytearray(p) for p in payloads]
    changed[0][100] ^= 0x01
    variants = {
        "short-header": b"KZ\x00\x00\x00",
        "too-large": b"KZ" + struct.pack("<I", 8 * 1024 * 1024 + 1) + deflate_raw(b"x"),
        "one-byte-more": pack_core(b"y" * 101, declared=100),
        "two-bytes-more": pack_core(b"y" * 102, declared=100),
        "cut-short": pack_core(good)[:-40],
        "extra-byte": pack_core(good) + b"\x00",
        "count-0": pack_core(core_payload(payloads, count=0)[0]),
        "count-17": pack_core(core_payload(payloads, count=17)[0]),
        "count-2": pack_core(core_payload(payloads, count=2)[0]),
        "wrong-entry": pack_core(core_payload(payloads, entry=ENTRY_ADDRESS + 4)[0]),
        "changed-payload": pack_core(core_payload([bytes(p) for p in changed])[0]),
        "trailing-payload": pack_core(core_payload(payloads, trailing=b"\x00\x00")[0]),
        "ends-in-last-record": pack_core(good[:-10]),
        "limit-size": b"KZ" + struct.pack("<I", 8 * 1024 * 1024) + deflate_raw(bytes(8 * 1024 * 1024)),
    }
    return variants


def write_json(path, doc):
    path.write_text(json.dumps(doc, indent=2) + "\n")


def generate(out):
    out.mkdir(parents=True, exist_ok=True)
    payloads = segment_payloads()
    payload, offsets = core_payload(payloads)
    core = pack_core(payload)
    elf = build_elf(payloads)
    cnf = system_cnf()
    iso = build_iso(disc_files(core=core, padding=PADDING_BYTES))
    disc_doc, native_doc = documents(iso, cnf, core, elf, payloads, offsets)
    write_json(out / "usa-v2.00.json", disc_doc)
    write_json(out / "usa-v2.00-native.json", native_doc)
    (out / "reference.iso").write_bytes(iso)
    (out / "reference.elf").write_bytes(elf)
    (out / "CORE.KZ7").write_bytes(core)

    other_core = pack_core(core_payload([pseudo_random(f"other{i}", s[1]) for i, s in enumerate(SEGMENTS)])[0])
    changed_core = bytearray(core)
    changed_core[-1] ^= 0x01
    changed_padding = bytearray(iso)
    changed_padding[-5] ^= 0x01
    bad_root = bytearray(dir_record(b"\x00", 18, SECTOR, True))
    bad_root[32] = 2
    variants = {
        "region-sles": build_iso(disc_files(cnf=system_cnf(boot="cdrom0:\\SLES_123.45;1"), core=core)),
        "online-edition": build_iso(disc_files(cnf=system_cnf(boot="cdrom0:\\SCUS_900.01;1"), core=core)),
        "redux": build_iso(disc_files(cnf=system_cnf(boot="cdrom0:\\SLUS_212.34;1"), core=core),
                           volume_id="Trackfire ReDux"),
        "other-disc": build_iso(disc_files(cnf=system_cnf(boot="cdrom0:\\SLUS_200.00;1"), core=core)),
        "other-version-other-core": build_iso(disc_files(cnf=system_cnf(ver="1.00"), core=other_core)),
        "other-version-pinned-core": build_iso(disc_files(cnf=system_cnf(ver="1.00"), core=core,
                                                          padding=PADDING_BYTES - 70000)),
        "changed-core-byte": build_iso(disc_files(core=bytes(changed_core), padding=PADDING_BYTES)),
        "changed-padding-byte": bytes(changed_padding),
        "truncated": iso[:-SECTOR],
        "no-descriptor": iso[:34815],
        "block-size-512": build_iso(disc_files(core=core), block_size=512),
        "raw-2352": raw_2352(iso),
        "no-system-cnf": build_iso(disc_files(cnf=False, core=core)),
        "system-cnf-in-subfolder": build_iso(disc_files(cnf=False, core=core),
                                             subdir_files=[("SYSTEM.CNF;1", cnf)]),
        "system-cnf-4097": build_iso(disc_files(cnf=cnf + b" " * (4097 - len(cnf)), core=core)),
        "system-cnf-no-equals": build_iso(disc_files(cnf=cnf + b"# a comment\r\n", core=core)),
        "no-core": build_iso([f for f in disc_files(core=core) if f[0] != "CORE.KZ7;1"]),
        "root-two-sectors": build_iso(disc_files(core=core), root_sectors=2),
        "bad-root-record": build_iso(disc_files(core=core), root_record=bytes(bad_root)),
        "core-past-end": iso[:(len(iso) - PADDING_BYTES) - 2 * SECTOR],
    }
    vdir = out / "variants"
    vdir.mkdir(exist_ok=True)
    for name, data in variants.items():
        (vdir / f"{name}.iso").write_bytes(data)
    cdir = out / "core"
    cdir.mkdir(exist_ok=True)
    for name, data in core_variants(payloads).items():
        (cdir / f"{name}.kz7").write_bytes(data)


def bench_image(path, size):
    """An image the default build prepares in full: another version with the pinned CORE."""
    core = pack_core(core_payload(segment_payloads())[0])
    head = build_iso(disc_files(cnf=system_cnf(ver="1.01"), core=core, padding=0))
    # The volume size covers the whole file, so the image is complete as declared.
    total = (size + SECTOR - 1) // SECTOR
    head = bytearray(head)
    head[16 * SECTOR + 80:16 * SECTOR + 88] = both32(total)
    with open(path, "wb") as f:
        f.write(head)
        chunk = pseudo_random("bench", 8 * 1024 * 1024)
        left = total * SECTOR - len(head)
        while left > 0:
            f.write(chunk[:left])
            left -= min(left, len(chunk))


def main(argv):
    if len(argv) == 4 and argv[1] == "--bench":
        bench_image(Path(argv[2]), int(argv[3]))
    elif len(argv) == 2:
        generate(Path(argv[1]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
