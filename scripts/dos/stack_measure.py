"""The measure of the stack that functions without the stack check take
below a check, in a linked DOS program."""
import re
import subprocess
import sys

# The check at a function's entry (crt0.S) and the most stack that functions
# without it may take below the last check; the rest of the room the check
# keeps below the stack's end is for the BIOS and interrupt handlers.
STACK_CHECK = "__cyg_profile_func_enter_bare"
UNCHECKED_STACK_BOUND = 512


def unchecked_stack(elf):
    """The most stack taken below a check before the next one, the chain of
    functions that takes it, and what keeps the bound from being known (a
    call through a pointer without the check, a recursion without it, a
    stack pointer set in a way this does not follow), each as a line.

    A checked function calls the check first, its frame made; below that
    check it takes the pushes for its calls and what each callee takes (a
    call through a pointer: the most of any function it may reach). A
    callee with the check writes its return address and what it pushes
    before its own check (its frame is only written once the check has
    passed it); one without takes its return address, its frame, its pushes
    and the most of its callees. Below a check, pops and releases are
    followed; in a function without one they are not, every push counting to
    its end, which is never less than the truth. The start-up code's
    routines that compiled code calls are read the same way, up to their
    return."""
    sizes = {}
    out = subprocess.run(["nm", "-S", "--defined-only", elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            sizes[int(parts[0], 16)] = int(parts[1], 16)
    dump = subprocess.run(["objdump", "-d", "-m", "i8086", "--no-show-raw-insn", "-j", ".text", elf], check=True,
                          capture_output=True, text=True).stdout
    bodies, names, start = {}, {}, None
    for line in dump.splitlines():
        label = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if label:
            start = int(label.group(1), 16)
            names[start] = label.group(2)
            bodies[start] = []
            continue
        fields = line.split("\t")
        if start is not None and len(fields) == 2 and fields[0].strip().endswith(":"):
            bodies[start].append((int(fields[0].strip()[:-1], 16), " ".join(fields[1].split())))
    check = next((a for a, n in names.items() if n == STACK_CHECK), None)
    # What a call through a pointer may reach: every function whose address
    # stands in the data (vtables) or in an instruction. Code and data both
    # start at 0, so a number that only looks like one counts too.
    words = set()
    dump = subprocess.run(["objdump", "-s", "-j", ".data", elf], capture_output=True, text=True).stdout
    image = bytearray()
    for line in dump.splitlines():
        fields = line.split()
        if len(fields) >= 2 and re.fullmatch(r"[0-9a-f]{4,}", fields[0]) and re.fullmatch(r"[0-9a-f]{2,8}", fields[1]):
            image += bytes.fromhex("".join(f for f in fields[1:5] if re.fullmatch(r"[0-9a-f]{2,8}", f)))
    words.update(int.from_bytes(image[i:i + 4], "little") for i in range(0, len(image) - 3))
    for body in bodies.values():
        for _, text in body:
            words.update(int(n, 16) for n in re.findall(r"\$0x([0-9a-f]+)", text))
    pointed_at = [a for a in sizes if a in words and a in bodies and names[a] != STACK_CHECK]

    def read(address):
        """(checked, bytes written before the check or taken in all,
        [(bytes taken at a call, callee or None)], problems)"""
        body = bodies[address]
        if address not in sizes:
            ends = [i for i, (_, text) in enumerate(body) if text.startswith(("ret", "ljmp", "iret"))]
            body = body[: ends[0] + 1] if ends else body
        # Where a jump stays within the function.
        end = address + sizes[address] if address in sizes else body[-1][0] + 1 if body else address
        checked, pushed, written, calls, problems = False, 0, 0, [], []

        def release(count):
            return max(pushed - count, 0) if checked else pushed

        for at, text in body:
            op = text.split(" ", 1)[0]
            # A jump out of the function, conditional or not, is a tail call.
            target = re.match(r"^(?:call[lw]?|j[a-z]+) ([0-9a-f]+) <", text)
            if op.startswith("call") or target:
                callee = int(target.group(1), 16) if target else None
                if op.startswith("j") and address <= callee < end:
                    continue
                if callee == check and check is not None:
                    # The check returns to a 16-bit return address.
                    if op != "call":
                        problems.append(f"{names[address]} calls the stack check other than near at {at:#06x}: {text}")
                    if not calls and not checked:
                        checked, pushed = True, 0
                    continue
                calls.append((pushed, callee))
            elif op.startswith("jmp") and "*" in text:
                # A switch's table of jumps within the function.
                if not re.match(r"^jmp[lw]? \*0x[0-9a-f]+\(,%e\w+,4\)$", text):
                    calls.append((pushed, None))
            elif op.startswith("push"):
                operand = text.split(" ", 1)[1] if " " in text else ""
                pushed += 4 if op == "pushl" or operand.startswith("%e") else 2
                if not checked:
                    written += 4 if op == "pushl" or operand.startswith("%e") else 2
            elif op.startswith("pop"):
                operand = text.split(" ", 1)[1] if " " in text else ""
                pushed = release(4 if op == "popl" or operand.startswith("%e") else 2)
            elif re.match(r"^sub[lw]? \$0x[0-9a-f]+,%e?sp$", text):
                pushed += int(text.split("$")[1].split(",")[0], 16)
            elif re.match(r"^add[lw]? \$0x[0-9a-f]+,%e?sp$", text):
                pushed = release(int(text.split("$")[1].split(",")[0], 16))
            elif re.match(r"^and[lw]? \$0xfffffff[0-9a-f],%esp$", text):
                pushed += 16 - int(text[-6], 16)
            elif re.match(r"^(mov|lea)[lw]? .*%ebp\)?,%esp$", text):
                pushed = release(pushed)
            elif re.search(r",%e?sp$", text):
                problems.append(f"{names[address]} sets the stack pointer at {at:#06x}: {text}")
        return checked, written if checked else pushed, calls, problems

    functions = {a: read(a) for a in bodies if a in sizes and names[a] != STACK_CHECK}
    problems, memo = [], {}
    for _, _, _, own in functions.values():
        problems.extend(own)

    def below(address, chain):
        """Bytes below the caller's stack pointer that a call of `address`
        takes, and the chain of functions that takes them."""
        if address not in functions:
            if address not in bodies:
                problems.append(f"a call of {address:#06x}, where no function starts")
                return 0, []
            functions[address] = read(address)
            problems.extend(functions[address][3])
        checked, pushed, calls, _ = functions[address]
        if checked:
            return 4 + pushed, [names[address]]
        if address in chain:
            problems.append("a recursion without the check: " + " > ".join(names[a] for a in chain + (address,)))
            return 0, []
        if address not in memo:
            worst, worst_chain = pushed, []
            for at, callee in calls:
                taken, callee_chain = through(callee, chain + (address,))
                if at + taken > worst:
                    worst, worst_chain = at + taken, callee_chain
            memo[address] = (4 + worst, [names[address]] + worst_chain)
        return memo[address]

    def through(callee, chain):
        if callee is not None:
            return below(callee, chain)
        return max((below(a, chain) for a in pointed_at), key=lambda taken: taken[0], default=(0, []))

    worst, worst_chain = 0, []
    for address, (checked, _, calls, _) in list(functions.items()):
        if not checked:
            continue
        for at, callee in calls:
            taken, chain = through(callee, ())
            if at + taken > worst:
                worst, worst_chain = at + taken, [names[address]] + chain
    return worst, worst_chain, sorted(set(problems))


def report_unchecked_stack(elf):
    worst, chain, problems = unchecked_stack(elf)
    print(f"stack below a check: {worst} bytes at most, of {UNCHECKED_STACK_BOUND}")
    if problems:
        print("dos link: how deep functions without the stack check go is not known:", file=sys.stderr)
        for line in problems:
            print(f"    {line}", file=sys.stderr)
    if worst > UNCHECKED_STACK_BOUND:
        print(f"dos link: functions without the stack check take {worst} bytes below a check, more than"
              f" {UNCHECKED_STACK_BOUND}: {' > '.join(chain)}", file=sys.stderr)
    return not problems and worst <= UNCHECKED_STACK_BOUND
