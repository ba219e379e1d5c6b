# Run inside gdb (gdb -batch -nx -x probe.py). Boots a virtual machine with
# the patched firmware under QEMU's gdb stub, stops at the module's entry, at
# its memory-discovered callback and around its main sequence, and writes
# what it read from the machine's memory to a JSON file. Parameters come from
# the environment:
#   PROBE_QEMU, PROBE_CODE, PROBE_VARS, PROBE_PORT, PROBE_OUT, PROBE_SERIAL
#   PROBE_BREAKS   "name=0xADDR,name=0xADDR": entry, memory, main
#   PROBE_IMAGE    "0xBASE:0xSIZE" of the module's image in memory
#   PROBE_TIMEOUT  seconds (plus PROBE_SHELL) before the machine is stopped
#                  whatever happened
#   PROBE_SHELL    seconds to wait for the shell prompt on the serial port
#                  after the main sequence (0: do not wait)
#   PROBE_READS    "m32:0xADDR,io16:0xPORT,...": reads the processor makes
#                  after the main sequence, to learn what the machine answers
#                  where the module's hardware is absent (m8/m16/m32,
#                  io8/io16/io32)
#   PROBE_SCRATCH  address of unused RAM where those reads' code runs
import json
import os
import struct
import subprocess
import threading
import time

import gdb

env = os.environ
out = {"stops": [], "error": None, "shell": False, "main_status": None, "entry_status": None,
       "reads": []}
PRIVATE_BEFORE = 0x40
PRIVATE_AFTER = 0x4000
HOB_LIST_MAX = 0x100000
PHIT_TYPE, PHIT_LENGTH = 0x0001, 0x38


def hexdump(data):
    return bytes(data).hex()


def read(address, length):
    return bytes(gdb.selected_inferior().read_memory(address, length))


def r32(address):
    return struct.unpack("<I", read(address, 4))[0]


def idt_base():
    regs = gdb.execute("monitor info registers", to_string=True)
    for line in regs.splitlines():
        if line.startswith("IDT="):
            return int(line.split()[1], 16)
    raise RuntimeError("no IDT in the register dump")


def find_handoff(private, services):
    # A word of the Foundation's data pointing at a handoff HOB whose end of
    # list lies past it; one whose memory holds the Foundation's data first:
    # a handoff HOB left in temporary memory after the move to permanent
    # memory describes the old range (before the move, the Foundation's data
    # may lie outside the range the handoff HOB describes).
    found = []
    for off in range(0, len(private) - 3, 4):
        p = struct.unpack_from("<I", private, off)[0]
        try:
            head = read(p, 0x38)
        except gdb.MemoryError:
            continue
        kind, length = struct.unpack_from("<HH", head, 0)
        top, bottom = struct.unpack_from("<QQ", head, 0x10)
        end = struct.unpack_from("<Q", head, 0x30)[0]
        if kind == PHIT_TYPE and length == PHIT_LENGTH and p < end < p + HOB_LIST_MAX:
            if bottom <= services < top:
                return p, end
            found.append((p, end))
    return found[0] if found else (None, None)


def snapshot(name):
    pc = int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFF
    esp = int(gdb.parse_and_eval("$esp")) & 0xFFFFFFFF
    eax = int(gdb.parse_and_eval("$eax")) & 0xFFFFFFFF
    idt = idt_base()
    services = r32(idt - 4)
    stop = {"name": name, "pc": pc, "esp": esp, "eax": eax, "idt": idt,
            "services": services, "chunks": []}
    private_base = services - PRIVATE_BEFORE
    private = read(private_base, PRIVATE_BEFORE + PRIVATE_AFTER)
    stop["chunks"].append({"what": "private", "address": private_base, "data": hexdump(private)})
    stop["chunks"].append({"what": "stack", "address": esp, "data": hexdump(read(esp, 0x40))})
    phit, end = find_handoff(private[PRIVATE_BEFORE:], services)
    if phit is not None:
        stop["chunks"].append({"what": "hobs", "address": phit,
                               "data": hexdump(read(phit, end - phit + 8))})
    base, size = (int(x, 16) for x in env["PROBE_IMAGE"].split(":"))
    stop["chunks"].append({"what": "image", "address": base, "data": hexdump(read(base, size))})
    out["stops"].append(stop)
    return stop


# Instruction bytes that load eax with one access of the width, then spin.
def read_code(kind, address):
    a32 = struct.pack("<I", address)
    a16 = struct.pack("<H", address & 0xFFFF)
    body = {
        "m8": b"\x31\xc0\xa0" + a32,            # xor eax,eax; mov al,[a]
        "m16": b"\x31\xc0\x66\xa1" + a32,      # xor eax,eax; mov ax,[a]
        "m32": b"\xa1" + a32,                    # mov eax,[a]
        "io8": b"\x31\xc0\x66\xba" + a16 + b"\xec",        # in al,dx
        "io16": b"\x31\xc0\x66\xba" + a16 + b"\x66\xed",  # in ax,dx
        "io32": b"\x31\xc0\x66\xba" + a16 + b"\xed",       # in eax,dx
    }[kind]
    return body, len(body)


def cpu_reads(spec, scratch):
    results = []
    inf = gdb.selected_inferior()
    saved = {r: int(gdb.parse_and_eval("$" + r)) & 0xFFFFFFFF for r in ("eax", "edx", "eip")}
    saved_bytes = read(scratch, 32)
    gdb.execute("delete", to_string=True)
    try:
        for item in spec.split(","):
            kind, address = item.split(":")
            code, end = read_code(kind, int(address, 16))
            inf.write_memory(scratch, code + b"\xeb\xfe")  # jmp $
            gdb.execute("set $eip = 0x%x" % scratch, to_string=True)
            gdb.execute("hbreak *0x%x" % (scratch + end), to_string=True)
            gdb.execute("continue", to_string=True)
            gdb.execute("delete", to_string=True)
            value = int(gdb.parse_and_eval("$eax")) & 0xFFFFFFFF
            results.append({"kind": kind, "address": int(address, 16), "value": value})
    finally:
        inf.write_memory(scratch, saved_bytes)
        for r, v in saved.items():
            gdb.execute("set $%s = 0x%x" % (r, v), to_string=True)
    return results


def wait_for_shell(seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open(env["PROBE_SERIAL"], "rb") as f:
                if b"Shell>" in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def main():
    port = int(env["PROBE_PORT"])
    qemu = subprocess.Popen([
        env.get("PROBE_QEMU", "qemu-system-i386"), "-machine", "q35,smm=on",
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + env["PROBE_CODE"],
        "-drive", "if=pflash,format=raw,unit=1,file=" + env["PROBE_VARS"],
        "-m", "1024", "-display", "none", "-nodefaults", "-no-reboot",
        "-serial", "file:" + env["PROBE_SERIAL"],
        "-gdb", "tcp:127.0.0.1:%d" % port, "-S"],
        stdin=subprocess.DEVNULL)
    watchdog = threading.Timer(
        float(env.get("PROBE_TIMEOUT", "60")) + float(env.get("PROBE_SHELL", "0")), qemu.kill)
    watchdog.start()
    try:
        gdb.execute("set architecture i386")
        gdb.execute("set pagination off")
        for attempt in range(50):
            try:
                gdb.execute("target remote 127.0.0.1:%d" % port)
                break
            except gdb.error:
                if qemu.poll() is not None:
                    raise RuntimeError("QEMU exited with %d" % qemu.returncode)
                time.sleep(0.1)
        else:
            raise RuntimeError("could not reach QEMU's gdb stub")
        # Four hardware breakpoints at most: the entry's and the main
        # sequence's are replaced by their return addresses when they hit.
        names = {}
        points = {}
        for item in env["PROBE_BREAKS"].split(","):
            name, address = item.split("=")
            names[int(address, 16)] = name
            points[name] = gdb.Breakpoint("*" + address, type=gdb.BP_HARDWARE_BREAKPOINT,
                                          internal=True)
        returns = {}
        while "main_return" not in [s["name"] for s in out["stops"]]:
            gdb.execute("continue", to_string=True)
            pc = int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFF
            esp = int(gdb.parse_and_eval("$esp")) & 0xFFFFFFFF
            if pc in returns and returns[pc][1] != esp:
                # The same return site, reached by a callback that the
                # Foundation ran from inside this call (nested notification).
                continue
            if pc in returns:
                name = returns.pop(pc)[0]
                stop = snapshot(name + "_return")
                out[name + "_status"] = stop["eax"]
                points.pop(name + "_return").delete()
                continue
            name = names.get(pc, "unknown")
            snapshot(name)
            if name in ("entry", "main"):
                esp = int(gdb.parse_and_eval("$esp")) & 0xFFFFFFFF
                back = r32(esp)
                points.pop(name).delete()
                returns[back] = (name, esp + 4)  # the stack once it has returned
                points[name + "_return"] = gdb.Breakpoint(
                    "*0x%x" % back, type=gdb.BP_HARDWARE_BREAKPOINT, internal=True)
        gdb.execute("delete", to_string=True)
        if env.get("PROBE_READS"):
            out["reads"] = cpu_reads(env["PROBE_READS"], int(env["PROBE_SCRATCH"], 16))
        shell_wait = float(env.get("PROBE_SHELL", "0"))
        if shell_wait > 0:
            gdb.execute("detach", to_string=True)
            out["shell"] = wait_for_shell(shell_wait)
    except Exception as e:  # reported to the test, which fails with it
        out["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        watchdog.cancel()
        qemu.kill()
        qemu.wait()
        with open(env["PROBE_OUT"], "w") as f:
            json.dump(out, f)


main()
