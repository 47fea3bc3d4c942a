"""One stack check per frame that needs one, in the assembly of a whole DOS
program.

Each object's functions get their check when the object is compiled, after
the inlining within the object. The link's own inlining across objects then
carries a callee's check into its caller's body, where it checks a frame
that the caller's check at entry has already covered: the caller's frame is
made whole before its first instruction after the prologue. Those copies are
removed here. So is the check of a function that calls nothing: its frame
and pushes are all it takes below its caller's check, a bound the link's
stack measure (stack_measure.py) adds to the caller's like that of any
function without the check; the measure counts only a check at a
function's entry.

A check is a function's entry check when it comes before any label, jump,
call or return of the function: then it runs on every path, before anything
else can take stack. Every other call of it is one of the copies.

A check kept is called near (callw, 3 bytes where the compiler's calll
takes 6): the code segment lies within 64 KiB, and the check returns to a
16-bit return address (crt0.S). The link's stack measure refuses any other
call of it."""
import itertools
import re

STACK_CHECK = "__cyg_profile_func_enter_bare"

_FUNCTION_TYPE = re.compile(r"^\s*\.type\s+([^,\s]+)\s*,\s*@function\s*$")
_LABEL = re.compile(r"^\s*([^\s:#]+):")
_ENDS_ENTRY = re.compile(r"^(call|j|ret|iret|loop|lcall|ljmp)")
# What makes a function call another: a call, or a jump, conditional or not,
# out of its own code (to a symbol, or through a register or memory other
# than its own table of jumps).
_CALLS = re.compile(r"^(call|lcall|ljmp)|^j[a-z]*\s+([^.*\s]|\*(?!\.LJTI))")


def _is_check(words):
    return words == ["calll", STACK_CHECK]


def _is_tail_check(words):
    """The check called last: a jump to it in place of the call and the
    return, conditional where only one path ends so (a copy inlined under
    a condition)."""
    return len(words) == 2 and words[0].startswith("j") and words[1] == STACK_CHECK


def _instruction(line):
    text = line.split("#", 1)[0].strip()
    if not text or text.startswith(".") or _LABEL.match(text):
        return None
    return text


def _body(lines, returns):
    """The lines of one function kept: its entry check unless it calls
    nothing, and no other check; and how many were removed. A conditional
    jump to a check removed goes to a return of its own, labelled with the
    next number from `returns`."""
    instructions = [t for t in map(_instruction, lines) if t is not None]
    leaf = not any(_CALLS.match(t) for t in instructions if not _is_check(t.split()) and not _is_tail_check(t.split()))
    kept, removed, at_entry, returns_taken = [], 0, True, []
    for line in lines:
        text = line.split("#", 1)[0].strip()
        if _LABEL.match(text):
            at_entry = False
        elif _instruction(line) is not None:
            words = text.split()
            if _is_tail_check(words):
                indent = line[: len(line) - len(line.lstrip())]
                if words[0] not in ("jmp", "jmpl"):
                    returns_taken.append(f".Lcheck_copy_return{next(returns)}")
                    kept.append(f"{indent}{words[0]}\t{returns_taken[-1]}")
                    removed += 1
                    at_entry = False
                    continue
                if at_entry and not leaf:
                    kept.append(f"{indent}callw\t{STACK_CHECK}")
                else:
                    removed += 1
                kept.append(f"{indent}retl")
                at_entry = False
                continue
            if _is_check(words):
                if at_entry and not leaf:
                    kept.append(line.replace("calll", "callw", 1))
                else:
                    removed += 1
                at_entry = False
                continue
            if _ENDS_ENTRY.match(words[0]):
                at_entry = False
        kept.append(line)
    for label in returns_taken:
        kept += [f"{label}:", "\tretl"]
    return kept, removed


def keep_entry_checks(lines):
    """The lines of an assembly file with only the checks that a frame
    needs, and how many were removed."""
    kept, removed = [], 0
    returns = itertools.count()
    declared = set()
    body = None
    for line in lines:
        typed = _FUNCTION_TYPE.match(line)
        if typed:
            declared.add(typed.group(1))
        label = _LABEL.match(line.split("#", 1)[0].strip())
        name = label.group(1) if label else None
        if body is not None and (typed or (name and name.startswith(".Lfunc_end"))):
            body_kept, body_removed = _body(body, returns)
            kept += body_kept
            removed += body_removed
            body = None
        if body is None and name in declared:
            declared.discard(name)
            kept.append(line)
            body = []
            continue
        if body is not None:
            body.append(line)
        else:
            kept.append(line)
    if body is not None:
        body_kept, body_removed = _body(body, returns)
        kept += body_kept
        removed += body_removed
    return kept, removed
